/*
 * Upper-cases UTF-8 text one code point at a time, after utf8_lossy has made the input valid.
 * ASCII letters are shifted in place. Any other code point goes to append_upper, which looks first
 * in the table of multi-character forms, then in the table of runs, and otherwise copies the code
 * point unchanged. Both binary searches need their tables sorted by key.
 */
#include "gpu/unicode_upper.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/text.h"

namespace quillow {
namespace {

struct UpperRun {
  char32_t first;
  std::uint16_t count;
  std::uint8_t stride;
  std::int32_t delta;
};

struct UpperMulti {
  char32_t from;
  char32_t to[3];
};

#include "gpu/upper_case_table.inc"

// Appends the upper-case form of one code point.
void append_upper(std::string& out, char32_t cp) {
  const auto* multi = std::lower_bound(std::begin(kUpperMulti), std::end(kUpperMulti), cp,
                                       [](const UpperMulti& m, char32_t c) { return m.from < c; });
  if (multi != std::end(kUpperMulti) && multi->from == cp) {
    // Unused trailing entries of `to` are zero, so expansions shorter than three code points write
    // only their real characters.
    for (char32_t up : multi->to)
      if (up != 0) append_utf8(out, up);
    return;
  }
  // The last run that starts at or before cp.
  const auto* run = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                                     [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (run != std::begin(kUpperRuns)) {
    --run;
    const char32_t offset = cp - run->first;
    // A run covers first, first+stride, … up to count entries, e.g. first 0x100, stride 2, count 3
    // covers 0x100, 0x102 and 0x104, and 0x103 (offset 3) falls through.
    if (offset % run->stride == 0 && offset / run->stride < run->count) {
      // Widening to 64 bits lets a negative delta subtract instead of wrapping the unsigned
      // char32_t.
      append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta));
      return;
    }
  }
  append_utf8(out, cp);
}

}  // namespace

std::string to_upper_full(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(valid, pos);
    if (cp < 0x80) {
      // 'a' (97) minus 32 gives 'A' (65); every other ASCII byte is copied from the input
      // unchanged.
      out.push_back(cp >= 'a' && cp <= 'z' ? static_cast<char>(cp - 32) : valid[start]);
    } else {
      append_upper(out, cp);
    }
  }
  return out;
}

}  // namespace quillow
