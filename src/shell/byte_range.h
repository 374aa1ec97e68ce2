#pragma once
// The byte range of an HTTP Range request against a file of known size.
#include <cstdint>
#include <string_view>

namespace quillow::shell {

struct ByteRange {
  enum class Kind {
    whole,          // no usable Range header: answer 200 with the whole file
    partial,        // answer 206 with bytes first..last
    unsatisfiable,  // answer 416
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// Reads a header of the form "bytes=a-b", "bytes=a-" or "bytes=-n", the unit in any letter case.
// A header that is absent, malformed, of another unit or asks for several ranges is ignored (the
// whole file), as a server may; a range that starts beyond the end is unsatisfiable, and an end
// beyond it (even beyond 64 bits) means the end of the file.
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace quillow::shell
