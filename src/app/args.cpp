/*
 * Decodes single named arguments from a command's JSON argument value. Each reader first looks the
 * key up, so a missing key or an argument value that is not an object gives the missing-key text.
 * It then checks the JSON type and builds the rejection from invalid() and describe_mismatch().
 * The integer readers share one template that range-checks against the target type before
 * narrowing.
 */
#include "app/args.h"

#include <limits>

namespace quillow {
namespace {

// The reason follows the prefix as given. The missing-key reason repeats the command and key
// inside it.
std::string invalid(const char* command, const char* key, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}

// The value of `key`, or the missing-key rejection. JSON null counts as a value here and is
// rejected by the type check.
Result<const nlohmann::json*> lookup(const nlohmann::json& args, const char* command, const char* key) {
  // A value that is not an object (array, null, string) has no keys, so every key is reported as
  // missing.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  return fail(invalid(command, key, std::string("command ") + command + " missing required key " + key));
}

// Int is the target type and type_name is the word that appears after "expected" in the rejection.
template <class Int>
Result<Int> integer(const nlohmann::json& args, const char* command, const char* key, const char* type_name) {
  auto v = lookup(args, command, key);
  if (!v) return fail(v.error());
  const nlohmann::json& j = **v;
  // Only numbers written without fraction or exponent are integers to the reader.
  if (j.is_number_unsigned()) {
    // Unsigned JSON numbers only need the upper bound. For example, 256 read as u8 exceeds 255 and
    // falls through to "invalid value: integer `256`, expected u8".
    const auto u = j.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(u);
  } else if (j.is_number_integer()) {
    // Negative numbers are checked against both bounds. For example, -1 is below 0 for u8 and is
    // rejected, but it passes for i32.
    const auto s = j.get<std::int64_t>();
    if (s >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        s <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(s);
  }
  // Floats, strings, booleans and out-of-range integers all end here. A float such as 3.0 is
  // rejected even though it is whole.
  return fail(invalid(command, key, describe_mismatch(j, type_name)));
}

}  // namespace

// Picks the wording by JSON type. Integers of any sign read "invalid value", and every other type
// reads "invalid type". The expected-type text is appended last.
std::string describe_mismatch(const nlohmann::json& j, const char* expected) {
  using V = nlohmann::json::value_t;
  std::string what;
  switch (j.type()) {
    case V::null: what = "invalid type: null"; break;
    case V::boolean: what = std::string("invalid type: boolean `") + (j.get<bool>() ? "true" : "false") + "`"; break;
    // The string is dumped compact and with quotes, non-ASCII is kept, and invalid UTF-8 is
    // replaced by U+FFFD instead of throwing.
    case V::string: what = "invalid type: string " + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); break;
    case V::array: what = "invalid type: sequence"; break;
    case V::object: what = "invalid type: map"; break;
    case V::number_float: what = "invalid type: floating point `" + j.dump() + "`"; break;
    case V::number_integer:
    case V::number_unsigned: what = "invalid value: integer `" + j.dump() + "`"; break;
    default: what = "invalid type: value"; break;
  }
  return what + ", expected " + expected;
}

Result<std::string> arg_text(const nlohmann::json& args, const char* command, const char* key) {
  auto v = lookup(args, command, key);
  if (!v) return fail(v.error());
  // Only JSON strings are accepted. For example, 5 gives "invalid value: integer `5`, expected a
  // string".
  if (!(*v)->is_string()) return fail(invalid(command, key, describe_mismatch(**v, "a string")));
  return (*v)->get<std::string>();
}

Result<bool> arg_flag(const nlohmann::json& args, const char* command, const char* key) {
  auto v = lookup(args, command, key);
  if (!v) return fail(v.error());
  if (!(*v)->is_boolean()) return fail(invalid(command, key, describe_mismatch(**v, "a boolean")));
  return (*v)->get<bool>();
}

// Each one-liner only fixes the target type and its name for the mismatch text.
Result<std::uint8_t> arg_u8(const nlohmann::json& a, const char* c, const char* k) { return integer<std::uint8_t>(a, c, k, "u8"); }
Result<std::uint32_t> arg_u32(const nlohmann::json& a, const char* c, const char* k) { return integer<std::uint32_t>(a, c, k, "u32"); }
Result<std::int32_t> arg_i32(const nlohmann::json& a, const char* c, const char* k) { return integer<std::int32_t>(a, c, k, "i32"); }

}  // namespace quillow
