/*
 * Compares the embedded front-end page with the index.html in the source tree. The page must be
 * stored compressed, smaller than the page and without its plain text, and served decompressed as
 * text/html under "/index.html", "/" and "". Unknown keys, a key without a leading slash, an
 * undecodable stream and a stream whose decoded length differs from the recorded size must all
 * fail to serve.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/app_context.h"
#include "shell/asset_table.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, PageIsStoredCompressedAndServedAsHtml) {
  const std::string page = read_file(QUILLOW_FRONTEND_DIR "/index.html");
  ASSERT_FALSE(page.empty());
  const auto& table = quillow::frontend_assets();
  const quillow::shell::Asset* asset = table.find("/index.html");
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->size, page.size());
  // Stored as a Brotli stream, not as the page's bytes.
  const std::string stored(reinterpret_cast<const char*>(asset->stored.data()), asset->stored.size());
  EXPECT_LT(stored.size(), page.size());
  EXPECT_EQ(stored.find("<!DOCTYPE"), std::string::npos);

  // "/" and "" both resolve to the index page.
  for (const char* path : {"/index.html", "/", ""}) {
    auto served = table.serve(path);
    ASSERT_TRUE(served) << path << ": " << served.error();
    EXPECT_TRUE(served->body == page) << path << ": served " << served->body.size() << " bytes of " << page.size();
    EXPECT_EQ(served->mime_type, "text/html") << path;
  }
  EXPECT_TRUE(quillow::app_context().assets == &table);
}

TEST(EmbeddedAssets, UnknownKeysAndDamagedStreamsFail) {
  const auto& table = quillow::frontend_assets();
  EXPECT_FALSE(table.serve("/missing.html"));
  EXPECT_FALSE(table.serve("index.html"));  // keys start with "/"

  static const unsigned char garbage[] = {0x1b, 0x03, 0x00, 0xf8, 0xa5, 0x12, 0x34};
  const quillow::shell::Asset damaged{"/x.html", garbage, 40};
  EXPECT_FALSE(quillow::shell::decompress(damaged));
  // A stream that decodes to fewer bytes than the table claims is damaged too.
  const quillow::shell::Asset* real = table.find("/index.html");
  ASSERT_NE(real, nullptr);
  // The stream is the real one, so only the one-byte mismatch in the recorded size can make this
  // decompression fail.
  const quillow::shell::Asset wrong_size{"/index.html", real->stored, real->size + 1};
  EXPECT_FALSE(quillow::shell::decompress(wrong_size));
}

}  // namespace
