/*
 * Tests append_json_string through a helper that returns one quoted JSON string. Valid UTF-8 must
 * pass through byte for byte inside the quotes. Each malformed sequence must become replacement
 * characters exactly as the cases below list, while escaping still applies to the characters that
 * follow.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace quillow {
namespace {

// Starts from an empty string, so each result is exactly the quoted text with nothing before it.
std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonString, ValidTextKeepsItsBytes) {
  const std::string cases[] = {
      "",
      "plain",
      "中文 路径/视频.mp4",
      "\xF0\x9F\x98\x80 emoji",
      "\xEF\xBF\xBD already a replacement",
      "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",  // edges of each length
  };
  for (const std::string& text : cases) EXPECT_EQ(json_string(text), "\"" + text + "\"") << text;
}

TEST(JsonString, EachInvalidSequenceBecomesOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/tmp/\xE9t\xE9/a.mp4", "\"/tmp/" + R + "t" + R + "/a.mp4\""},  // Latin-1
      {"\xFF", "\"" + R + "\""},
      {"\xE4\xB8", "\"" + R + "\""},                    // truncated at the end
      {"\xE4\xB8\"", "\"" + R + "\\\"\""},              // truncated before a character to escape
      {"\xE4\xB8\n", "\"" + R + "\\n\""},
      {"\xED\xA0\x80", "\"" + R + R + R + "\""},        // a surrogate
      {"\xC0\xAF", "\"" + R + R + "\""},                // overlong
      {"\xF4\x90\x80\x80", "\"" + R + R + R + R + "\""},  // beyond U+10FFFF
      {"\xF0\x9F\x98 \xF0\x9F\x98\x80", "\"" + R + " \xF0\x9F\x98\x80\""},
      {"a\x80\x80z", "\"a" + R + R + "z\""},
  };
  for (const auto& c : cases) {
    const std::string out = json_string(c.in);
    EXPECT_EQ(out, c.out);
    // Checked apart from the exact text, so any encoder output must decode as UTF-8 even where the
    // expected string is off.
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

}  // namespace
}  // namespace quillow
