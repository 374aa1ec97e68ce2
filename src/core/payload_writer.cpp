/*
 * Formats a float progress value as JSON number text and writes it as the "percent" member.
 * format_percent takes the shortest scientific digits from to_chars, then strips the decimal point
 * and trailing zeros. It lays the digits out as a plain decimal for exponents from -6 to 12, and
 * keeps scientific form otherwise.
 */
#include "core/payload_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quillow {

std::size_t format_percent(float v, char* buf) {
  if (!std::isfinite(v)) {
    std::memcpy(buf, "null", 4);
    return 4;
  }
  std::size_t n = 0;
  // signbit is used so that -0.0 keeps its sign. NaN has already been handled above.
  if (std::signbit(v)) buf[n++] = '-';
  if (v == 0.0f) {
    std::memcpy(buf + n, "0.0", 3);
    return n + 3;
  }
  // Shortest round-trip digits (nearest, ties to even), in scientific form: d[.ddd]e[+-]XX.
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific);
  const char* end = res.ptr;
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', end - sci));
  char digits[16];
  std::size_t nd = 0;
  for (const char* p = sci; p < e; ++p)
    if (*p != '.') digits[nd++] = *p;
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exp);

  // The integer part has exp+1 digits. For 50.0f, "5" is padded to "50" and gets ".0". For 12.5f,
  // the digits "125" split into "12.5".
  if (exp >= 0 && exp <= 12) {
    const std::size_t int_digits = static_cast<std::size_t>(exp) + 1;
    if (nd <= int_digits) {
      std::memcpy(buf + n, digits, nd);
      n += nd;
      for (std::size_t k = nd; k < int_digits; ++k) buf[n++] = '0';
      buf[n++] = '.';
      buf[n++] = '0';
    } else {
      std::memcpy(buf + n, digits, int_digits);
      n += int_digits;
      buf[n++] = '.';
      std::memcpy(buf + n, digits + int_digits, nd - int_digits);
      n += nd - int_digits;
    }
  } else if (exp >= -6 && exp <= -1) {
    buf[n++] = '0';
    buf[n++] = '.';
    for (int k = 0; k < -exp - 1; ++k) buf[n++] = '0';
    std::memcpy(buf + n, digits, nd);
    n += nd;
  } else {
    buf[n++] = digits[0];
    if (nd > 1) {
      buf[n++] = '.';
      std::memcpy(buf + n, digits + 1, nd - 1);
      n += nd - 1;
    }
    // For example, 1e-7f is written as "1e-7". The exponent has no zero padding, and positive
    // exponents get "+".
    buf[n++] = 'e';
    buf[n++] = exp < 0 ? '-' : '+';
    auto r = std::to_chars(buf + n, buf + n + 8, exp < 0 ? -exp : exp);
    n = static_cast<std::size_t>(r.ptr - buf);
  }
  return n;
}

void write_percent(JsonObjectWriter& object, float value) {
  char buf[48];
  const std::size_t len = format_percent(value, buf);
  // key() writes the comma when this is not the first member, followed by the quoted key and the
  // colon.
  object.key("percent");
  object.out().append(buf, len);
}

}  // namespace quillow
