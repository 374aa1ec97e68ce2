#pragma once
// Full Unicode upper-casing (one character may become several), from a table generated out of
// the Unicode Character Database by scripts/gen_upper_case_table.py.
#include <string>
#include <string_view>

namespace quillow {

// The whole text upper-cased; text that is not valid UTF-8 is read as by utf8_lossy first.
std::string to_upper_full(std::string_view text);

}  // namespace quillow
