/*
 * Checks the pieces the shell uses to serve local files to its embedded page. These are
 * Range-header parsing, decoding a request target into an absolute path, recognising the page
 * origin, glob matching, allow and deny scope checks, and MIME lookup by extension. Each is a free
 * function checked against a table or a list of expectations, so a new case needs only another
 * row.
 */
#include <gtest/gtest.h>

#include "shell/byte_range.h"
#include "shell/config.h"
#include "shell/glob.h"
#include "shell/local_file_server.h"
#include "shell/mime_types.h"
#include "shell/origins.h"

namespace {

using quillow::shell::ByteRange;
using Kind = ByteRange::Kind;

// A suffix takes the last N bytes, so bytes=-5 on 100 bytes gives 95 to 99. A start at or past the
// size, a zero suffix, or an empty file is unsatisfiable. Reversed, non-numeric, multi-range or
// other-unit headers fall back to the whole file. Numbers past 64 bits saturate: a huge end clamps
// to the last byte, and a huge start is unsatisfiable unless its end is smaller, which is
// malformed.
TEST(ByteRange, ReadsRangeHeaders) {
  struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"", 100, Kind::whole, 0, 0},
      {"bytes=0-9", 100, Kind::partial, 0, 9},
      {"bytes=10-", 100, Kind::partial, 10, 99},
      {"bytes=90-500", 100, Kind::partial, 90, 99},  // end clamped to the file
      {"bytes=-5", 100, Kind::partial, 95, 99},
      {"bytes=-500", 100, Kind::partial, 0, 99},
      {"bytes=99-99", 100, Kind::partial, 99, 99},
      {" bytes=1-2 ", 100, Kind::partial, 1, 2},
      {"bytes=100-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=5-1", 100, Kind::whole, 0, 0},  // malformed ranges are ignored
      {"bytes=a-b", 100, Kind::whole, 0, 0},
      {"bytes=0-1,5-6", 100, Kind::whole, 0, 0},
      {"items=0-1", 100, Kind::whole, 0, 0},
      {"Bytes=0-1", 100, Kind::partial, 0, 1},  // the unit is case-blind
      {"BYTES=-5", 100, Kind::partial, 95, 99},
      {"bytes=5-99999999999999999999", 100, Kind::partial, 5, 99},  // past 64 bits: to the end
      {"bytes=0-18446744073709551615", 100, Kind::partial, 0, 99},
      {"bytes=-99999999999999999999", 100, Kind::partial, 0, 99},
      {"bytes=99999999999999999999-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999-99999999999999999999", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=18446744073709551615-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999-5", 100, Kind::whole, 0, 0},
  };
  for (const Case& c : cases) {
    const ByteRange r = quillow::shell::parse_byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // The first and last bytes are compared only for partial results, since the zeros in other
    // rows carry no meaning.
    if (r.kind == Kind::partial) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

// The target must be a slash, exactly this secret, a slash and one percent-encoded absolute path.
// Query and fragment are cut before decoding, so an encoded ? or # survives literally. Bad or
// truncated escapes, an encoded NUL, a relative or empty path and a different secret of the same
// length all give an empty result.
TEST(LocalFileUrl, DecodesTheAbsolutePathBehindTheSecret) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string target;
    const char* path;  // nullptr: rejected
  } cases[] = {
      {"/" + secret + "/%2Fhome%2Fu%2F%E7%B4%A0%E6%9D%90%20a%20b%2Fv.mp4", "/home/u/素材 a b/v.mp4"},
      {"/" + secret + "/%2Ftmp%2Fx.mp4?t=1#frag", "/tmp/x.mp4"},
      {"/" + secret + "/%2Fa%25b%3F%23", "/a%b?#"},
      {"/" + secret + "/%2Fbad%zz", nullptr},
      {"/" + secret + "/%2Ftrunc%2", nullptr},
      {"/" + secret + "/%2Fnul%00x", nullptr},
      {"/" + secret + "/relative.mp4", nullptr},
      {"/" + secret + "/", nullptr},
      {"/" + secret, nullptr},
      {"/" + std::string(32, '0') + "/%2Ftmp%2Fx.mp4", nullptr},  // another secret
      {"/" + secret.substr(1) + "x/%2Ftmp%2Fx.mp4", nullptr},
      {"/%2Ftmp%2Fx.mp4", nullptr},
  };
  for (const Case& c : cases) {
    auto p = quillow::shell::path_of_target(c.target, secret);
    if (c.path) {
      ASSERT_TRUE(p) << c.target;
      EXPECT_EQ(p->string(), c.path);
    } else {
      EXPECT_FALSE(p) << c.target;
    }
  }
}

// Only the exact host with no port under this scheme is local. A longer host starting with it, a
// port, or the same host over http or https is not. asset_path drops the query.
TEST(LocalFileUrl, OnlyTheEmbeddedOriginIsLocal) {
  using quillow::shell::is_local_page_url;
  EXPECT_TRUE(is_local_page_url("quillow://localhost/index.html"));
  EXPECT_TRUE(is_local_page_url("quillow://localhost"));
  EXPECT_TRUE(is_local_page_url("quillow://localhost/index.html?x#y"));
  EXPECT_FALSE(is_local_page_url("quillow://localhost.evil.com/index.html"));
  EXPECT_FALSE(is_local_page_url("quillow://localhost:8080/"));
  EXPECT_FALSE(is_local_page_url("https://localhost/index.html"));
  EXPECT_FALSE(is_local_page_url("http://127.0.0.1:80/"));
  EXPECT_FALSE(is_local_page_url("about:blank"));
  EXPECT_EQ(quillow::shell::asset_path("quillow://localhost/index.html?v=2").value(), "/index.html");
}

TEST(Glob, MatchesPathPatterns) {
  using quillow::shell::glob_match;
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"**", "/home/u/a b/视频.mp4", true}, {"**", "", true},
      {"**/*", "/home/u/v.mp4", true},      {"**/*", "v.mp4", false},
      {"*", "main", true},                  {"*", "a/b", false},
      {"main", "main", true},               {"main", "main2", false},
      {"/home/*/x", "/home/u/x", true},     {"/home/*/x", "/home/u/v/x", false},
      {"/home/**/x", "/home/u/v/x", true},  {"*.mp4", "clip.mp4", true},
      {"?ain", "main", true},               {"?", "/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// A matching deny pattern wins over the catch-all allow list, and the path is collapsed before
// matching.
TEST(LocalFileScope, AllowAndDenyLists) {
  quillow::shell::LocalFileScope scope{{"**", "**/*"}, {}};
  EXPECT_TRUE(scope.allows("/home/u/素材 a/v.mp4"));
  EXPECT_TRUE(scope.allows("/mnt/other drive/x"));
  scope.deny = {"/home/*/secret/**"};
  EXPECT_FALSE(scope.allows("/home/u/secret/k.txt"));
  EXPECT_FALSE(scope.allows("/home/u/public/../secret/k.txt"));  // judged on the normal form
  EXPECT_TRUE(scope.allows("/home/u/public/k.txt"));
}

// Extensions match regardless of case, and a missing or unknown one gives the generic binary type.
TEST(MimeTypes, ByExtension) {
  using quillow::shell::mime_type_for;
  EXPECT_EQ(mime_type_for("/a/clip.MP4"), "video/mp4");
  EXPECT_EQ(mime_type_for("/a/clip.webm"), "video/webm");
  EXPECT_EQ(mime_type_for("/a/clip.mkv"), "video/x-matroska");
  EXPECT_EQ(mime_type_for("/a/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/a/noext"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/a/x.unknown"), "application/octet-stream");
}

}  // namespace
