/*
 * Writes JSON text by appending to a string that the caller owns. append_json_string copies bytes
 * that need no change in runs, and flushes a run only when an escape or a replacement is due. The
 * object writer only tracks whether a comma is needed; value text for raw members comes from the
 * caller. The object stays open until finish() is called, and duplicate keys are not checked.
 */
#include "core/json_text.h"

#include <charconv>

#include "core/text.h"

namespace quillow {
namespace {

template <class Int>
void append_integer(std::string& out, Int value) {
  // 24 characters hold any 64-bit integer with its sign, which is at most 20 digits plus '-', so
  // to_chars always fits.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Everything from run up to i still has to be copied verbatim.
  std::size_t run = 0;  // start of the stretch that is copied as it is
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Bytes from the system (paths, tool output) need not be UTF-8; what we write must be.
      const int len = utf8_sequence_length(text, i);
      // A positive length is a valid sequence, which stays in the run. Otherwise -len is the
      // number of bytes replaced by a single U+FFFD.
      if (len > 0) {
        i += static_cast<std::size_t>(len);
        continue;
      }
      out.append(text.substr(run, i - run));
      out.append(kUtf8Replacement);
      i += static_cast<std::size_t>(-len);
      run = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // The pending run is flushed before the escape, and the new run starts after the escaped byte.
    out.append(text.substr(run, i - run));
    run = ++i;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  // The run that is still pending at the end is copied before the closing quote.
  out.append(text.substr(run));
  out.push_back('"');
}

void append_json_string_array(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, items[i]);
  }
  out.push_back(']');
}

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

void JsonObjectWriter::key(std::string_view k) {
  // A comma goes only between members, never before the first one.
  if (!first_) out_.push_back(',');
  first_ = false;
  append_json_string(out_, k);
  out_.push_back(':');
}

JsonObjectWriter& JsonObjectWriter::text(std::string_view k, std::string_view value) {
  key(k);
  append_json_string(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::flag(std::string_view k, bool value) {
  key(k);
  out_.append(value ? "true" : "false");
  return *this;
}

JsonObjectWriter& JsonObjectWriter::unsigned_number(std::string_view k, std::uint64_t value) {
  key(k);
  append_integer(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::signed_number(std::string_view k, std::int64_t value) {
  key(k);
  append_integer(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::raw(std::string_view k, std::string_view json) {
  key(k);
  // The value text is appended unchecked, so the caller must supply valid JSON.
  out_.append(json);
  return *this;
}

void JsonObjectWriter::finish() { out_.push_back('}'); }

}  // namespace quillow
