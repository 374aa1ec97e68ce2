#pragma once
// Hand-written compact JSON text for records whose bytes are fixed: event payloads and replies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillow {

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r by name, other
// control characters as \u00XX (lower-case hex), everything else unchanged; each invalid UTF-8
// sequence (maximal subpart) becomes U+FFFD, so the result is always valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Appends the texts as a compact JSON array of strings.
void append_json_string_array(std::string& out, const std::vector<std::string>& items);

// Writes one compact JSON object member by member, in the order the caller gives.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out);
  JsonObjectWriter& text(std::string_view key, std::string_view value);
  JsonObjectWriter& flag(std::string_view key, bool value);
  JsonObjectWriter& unsigned_number(std::string_view key, std::uint64_t value);
  JsonObjectWriter& signed_number(std::string_view key, std::int64_t value);
  // A member whose value is already JSON text.
  JsonObjectWriter& raw(std::string_view key, std::string_view json);
  void finish();

  std::string& out() { return out_; }
  // Writes the separator and the key; true when it was the object's first member.
  void key(std::string_view key);

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace quillow
