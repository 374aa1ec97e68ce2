/*
 * Turns a single-range Range header into first and last byte positions, and treats anything it
 * cannot read as a request for the whole file.
 */
#include "shell/byte_range.h"

#include <charconv>
#include <limits>
#include <optional>

#include "core/text.h"

namespace quillow::shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal position. One too large for 64 bits lies past the end of any file, so it reads as
// the largest value rather than as garbage.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size()) return std::nullopt;
  // For example, 99999999999999999999 overflows and reads as the maximum, so as a start it is
  // unsatisfiable and as an end it clamps to size - 1.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
  ByteRange whole;
  header = trim(header);
  const std::size_t eq = header.find('=');
  if (eq == std::string_view::npos || !equals_ascii_ignoring_case(header.substr(0, eq), "bytes")) return whole;
  const std::string_view spec = trim(header.substr(eq + 1));
  // Several ranges, as in bytes=0-1,5-6, fall back to the whole file rather than a multipart
  // answer.
  if (spec.find(',') != std::string_view::npos) return whole;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view a = trim(spec.substr(0, dash));
  const std::string_view b = trim(spec.substr(dash + 1));

  ByteRange r{ByteRange::Kind::partial, 0, 0};
  if (a.empty()) {  // the last n bytes
    auto n = number(b);
    if (!n) return whole;
    // bytes=-0 asks for nothing, and an empty file has no last bytes.
    if (*n == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    // With size 100, bytes=-30 gives 70..99 and bytes=-500 gives 0..99.
    r.first = *n >= size ? 0 : size - *n;
    r.last = size - 1;
    return r;
  }
  auto first = number(a);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = number(b);
    // A reversed range such as bytes=9-3 is ignored, not unsatisfiable.
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {ByteRange::Kind::unsatisfiable};
  r.first = *first;
  r.last = (last && *last < size) ? *last : size - 1;
  return r;
}

}  // namespace quillow::shell
