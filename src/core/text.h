#pragma once
// Text helpers shared by everything that reads a tool's output.
#include <string>
#include <string_view>
#include <vector>

namespace quillow {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// Decodes bytes as UTF-8, replacing each invalid sequence (maximal subpart) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at `pos`, or, negated, the length of
// the maximal invalid subpart found there (at least 1).
int utf8_sequence_length(std::string_view bytes, std::size_t pos);

// True when the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// True when the text holds a NUL. The system reads paths, arguments and URLs as C strings,
// which end at the first NUL, so such a text would name something shorter than it says.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// True for a code point with the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Trims Unicode White_Space at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Splits valid UTF-8 text at runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Splits at each '\n'; a '\r' that ends a line is dropped. A final empty piece after a
// trailing line feed is not returned.
std::vector<std::string_view> split_lines(std::string_view text);

// True when `text` equals `lower` (lower-case ASCII) with ASCII letters compared case-blind.
bool equals_ascii_ignoring_case(std::string_view text, std::string_view lower);

// Reads one code point from valid UTF-8 at `pos`, advancing it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quillow
