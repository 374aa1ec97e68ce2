/*
 * Checks the text helpers: lossy UTF-8 decoding that puts one U+FFFD per maximal invalid subpart,
 * trimming and word splitting on Unicode whitespace, and line splitting.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace quillow {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"中文", "中文"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one replacement, then the next character.
      {"\xE4\xB8" "A", "\xEF\xBF\xBD" "A"},
      // Surrogates and overlong forms are invalid byte by byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(UnicodeWhitespace, TrimsAndSplitsBeyondAscii) {
  EXPECT_EQ(trim_unicode("\u3000\t NVIDIA GeForce\u00a0\r\n"), "NVIDIA GeForce");
  EXPECT_EQ(trim_unicode(" \u2003 "), "");
  // U+2009 and U+0085 split words as ASCII spaces do, and the double space adds no empty word,
  // giving Intel(R), UHD, Graphics, 770.
  const auto words = split_unicode_whitespace("Intel(R)\u2009UHD  Graphics\u0085770");
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], "Intel(R)");
  EXPECT_EQ(words[3], "770");
}

TEST(SplitLines, DropsCarriageReturnsAtLineEnds) {
  // The blank line between two newlines is kept, and no empty line follows the final carriage
  // return, giving a, b, an empty line, then c.
  const auto lines = split_lines("a\r\nb\n\nc\r");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c");
}

}  // namespace
}  // namespace quillow
