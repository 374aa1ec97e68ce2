/*
 * Checks the resolved access table and the file-drop helpers. The table's keys have the form
 * "plugin:<module>|<command>", and each entry carries a list of grants. The tests check how many
 * commands each module holds, which key, window and page combinations the table allows, the text
 * given for a refusal, and how a dropped uri-list becomes file paths and a JSON payload.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/acl_table.h"
#include "shell/file_drop.h"

namespace {

TEST(ResolvedAcl, HoldsTheGrantedModuleCommands) {
  const auto table = quillow::resolved_acl_table();
  std::map<std::string, int> per_module;
  for (const auto& e : table.entries()) {
    ASSERT_TRUE(e.key.starts_with("plugin:")) << e.key;
    // The module is the text between the 7-character "plugin:" prefix and the '|'. For
    // "plugin:dialog|save" the '|' is at 13, so substr(7, 6) gives "dialog".
    per_module[e.key.substr(7, e.key.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {{"app", 8},   {"dialog", 3}, {"event", 4},     {"image", 5},
                                               {"menu", 22}, {"path", 8},   {"resources", 1}, {"tray", 12},
                                               {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_module, expected);
  // The total equals the sum of the per-module counts: 8+3+4+5+22+8+1+12+4+28 = 95.
  EXPECT_EQ(table.entries().size(), 95u);
  EXPECT_EQ(table.find("plugin:event|listen")->grants.size(), 2u);
  EXPECT_EQ(table.find("plugin:dialog|save")->grants.size(), 2u);
  EXPECT_EQ(table.find("plugin:dialog|message")->grants.size(), 1u);
}

TEST(ResolvedAcl, ChecksWindowAndPage) {
  const auto table = quillow::resolved_acl_table();
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:dialog|open", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|close", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:dialog|open", "main", false, false},   // a remote page gets nothing
      {"plugin:dialog|open", "other", true, false},   // nor another window
      {"plugin:dialog|Open", "main", true, false},
      {"cmd_list_models", "main", true, false},       // the program's own commands are not in it
  };
  // Per these cases, a key is allowed only when it is granted, the window is "main" and the page
  // is local, and lookup is case-sensitive, so "Open" is refused.
  for (const Case& c : cases) EXPECT_EQ(table.allows(c.key, c.window, c.local), c.allowed) << c.key;
  EXPECT_EQ(quillow::shell::acl_rejection_text("plugin:window|set_title"),
            "Command plugin:window|set_title not allowed by ACL");
}

TEST(FileDrop, PathsOfTheUriList) {
  const auto paths = quillow::shell::paths_from_uri_list(
      "# comment\r\nfile:///home/u/%E7%B4%A0%E6%9D%90%20a/v.mp4\r\nhttps://example.org/x.mp4\r\nfile:///tmp/b.mkv\r\n");
  // The comment line and the https URI are dropped without counting as refused, and the
  // percent-escapes are decoded as UTF-8 bytes, so "%20" becomes a space.
  EXPECT_EQ(paths.usable, (std::vector<std::string>{"/home/u/素材 a/v.mp4", "/tmp/b.mkv"}));
  EXPECT_TRUE(paths.refused.empty());
  EXPECT_TRUE(quillow::shell::paths_from_uri_list("").empty());
  // Quotes inside a path come out escaped in the JSON payload.
  EXPECT_EQ(quillow::shell::drop_payload({"/a \"b\".mp4", "/c"}), R"({"paths":["/a \"b\".mp4","/c"]})");
}

}  // namespace
