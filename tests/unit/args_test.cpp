/*
 * Checks the readers that take one key from a command's JSON arguments and return either the value
 * or an error text naming the key and command. The rejection test compares whole texts, so any
 * wording change must be made here too. The acceptance test probes the edge of each numeric range.
 */
#include "app/args.h"

#include <gtest/gtest.h>

namespace quillow {
namespace {

using nlohmann::json;

// A missing key, a non-object argument and a key differing only in case all read as missing, so
// lookup is exact. Null counts as a wrong type, not as missing. Floats are refused for integers
// even when whole, like 2.0.
TEST(ArgumentDecoding, RejectionTexts) {
  struct Case {
    const char* args;
    const char* key;
    int kind;  // 0 text, 1 u8, 2 i32, 3 flag, 4 u32
    const char* text;
  } cases[] = {
      {R"({})", "input", 0,
       "invalid args `input` for command `cmd`: command cmd missing required key input"},
      {R"([1])", "input", 0,
       "invalid args `input` for command `cmd`: command cmd missing required key input"},
      {R"({"input":null})", "input", 0, "invalid args `input` for command `cmd`: invalid type: null, expected a string"},
      {R"({"input":7})", "input", 0, "invalid args `input` for command `cmd`: invalid value: integer `7`, expected a string"},
      {R"({"scale":256})", "scale", 1, "invalid args `scale` for command `cmd`: invalid value: integer `256`, expected u8"},
      {R"({"scale":-1})", "scale", 1, "invalid args `scale` for command `cmd`: invalid value: integer `-1`, expected u8"},
      {R"({"scale":2.0})", "scale", 1, "invalid args `scale` for command `cmd`: invalid type: floating point `2.0`, expected u8"},
      {R"({"gpu":2.5})", "gpu", 2, "invalid args `gpu` for command `cmd`: invalid type: floating point `2.5`, expected i32"},
      {R"({"gpu":2147483648})", "gpu", 2, "invalid args `gpu` for command `cmd`: invalid value: integer `2147483648`, expected i32"},
      {R"({"stabilize":"true"})", "stabilize", 3,
       "invalid args `stabilize` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {R"({"smooth":[30]})", "smooth", 4, "invalid args `smooth` for command `cmd`: invalid type: sequence, expected u32"},
      {R"({"Input":"x"})", "input", 0,
       "invalid args `input` for command `cmd`: command cmd missing required key input"},
  };
  for (const auto& c : cases) {
    const json a = json::parse(c.args);
    std::string error;
    switch (c.kind) {
      case 0: error = arg_text(a, "cmd", c.key).error(); break;
      case 1: error = arg_u8(a, "cmd", c.key).error(); break;
      case 2: error = arg_i32(a, "cmd", c.key).error(); break;
      case 3: error = arg_flag(a, "cmd", c.key).error(); break;
      case 4: error = arg_u32(a, "cmd", c.key).error(); break;
    }
    EXPECT_EQ(error, c.text) << c.args;
  }
}

// Each reader is tried at its limit: empty text, 255, the smallest i32, the largest u32, and
// false. The extra null key is ignored.
TEST(ArgumentDecoding, AcceptsTheTypesRanges) {
  const json a = json::parse(R"({"s":"","u8":255,"i32":-2147483648,"u32":4294967295,"f":false,"extra":null})");
  EXPECT_EQ(arg_text(a, "c", "s").value(), "");
  EXPECT_EQ(arg_u8(a, "c", "u8").value(), 255);
  // The minimum is written this way because 2147483648 does not fit an int, so negating that
  // literal would not yield an int.
  EXPECT_EQ(arg_i32(a, "c", "i32").value(), -2147483647 - 1);
  EXPECT_EQ(arg_u32(a, "c", "u32").value(), 4294967295u);
  EXPECT_FALSE(arg_flag(a, "c", "f").value());
}

}  // namespace
}  // namespace quillow
