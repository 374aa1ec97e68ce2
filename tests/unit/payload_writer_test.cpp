/*
 * Checks write_percent against a table of float-to-text cases, and append_json_string's escaping.
 * In the table, whole numbers gain ".0", digits are the shortest that round-trip, and plain
 * notation runs from 0.000001 to 1e12 with exponent form beyond. NaN and infinities give null.
 */
#include "core/payload_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillow {
namespace {

struct PercentCase {
  float value;
  const char* text;
};

TEST(WritePercent, NumberTextFollowsTheLayoutTable) {
  const PercentCase cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {100.0f, "100.0"},
      {12.5f, "12.5"},
      {100.0f / 3.0f, "33.333332"},
      {200.0f / 3.0f, "66.666664"},
      {0.1f, "0.1"},
      {99.99f, "99.99"},
      {0.000001f, "0.000001"},
      {0.00000099f, "9.9e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {1.5e13f, "1.5e+13"},
      {1e-7f, "1e-7"},
      {50.0f, "50.0"},
      {-12.5f, "-12.5"},
      {std::nanf(""), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  // The "stage" member is written first so the percent member is preceded by a comma.
  for (const auto& c : cases) {
    std::string out;
    JsonObjectWriter w(out);
    w.text("stage", "x");
    write_percent(w, c.value);
    EXPECT_EQ(out, std::string("{\"stage\":\"x\",\"percent\":") + c.text) << c.text;
  }
}

TEST(WritePercent, FirstMemberHasNoSeparator) {
  std::string out;
  JsonObjectWriter w(out);
  write_percent(w, 12.5f);
  w.flag("done", true);
  w.finish();
  EXPECT_EQ(out, R"({"percent":12.5,"done":true})");
}

TEST(JsonString, EscapesQuotesControlsAndKeepsUnicode) {
  std::string out;
  append_json_string(out, "a\"b\\c\b\t\n\f\r\x01\x1f\x7f 中文");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f 中文\"");
}

}  // namespace
}  // namespace quillow
