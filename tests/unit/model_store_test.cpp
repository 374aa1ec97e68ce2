// The local models folder: path rule, hashing and the cached test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "models/download.h"
#include "models/store.h"
#include "platform/process.h"
#include "support/loopback_catalogue.h"
#include "support/recording_app.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {

namespace fs = std::filesystem;
using testing::RecordingApp;
using testing::TempFolder;
using testing::write_file;

// Either slash splits the value, and empty and . segments are dropped. Any .. segment, rooted path
// or drive prefix is refused, while .. inside a name is kept.
TEST(CataloguePath, KeepsRelativePathsAndRefusesEverythingThatCouldLeave) {
  struct Case {
    const char* value;
    const char* path;  // nullptr: refused
  };
  const Case cases[] = {
      {"m/x.bin", "m/x.bin"},
      {"m\\sub\\x.bin", "m/sub/x.bin"},
      {"m//./x", "m/x"},
      {"realesr-animevideov3", "realesr-animevideov3"},
      {"a..b/..c", "a..b/..c"},
      {"", nullptr},
      {".", nullptr},
      {"./", nullptr},
      {"..", nullptr},
      {"m/../x", nullptr},
      {"m\\..\\..\\x", nullptr},
      {"m/..", nullptr},
      {"/etc/passwd", nullptr},
      {"\\Windows\\x", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"C:x", nullptr},
      {"c:\\x", nullptr},
      {"Z:/x", nullptr},
  };
  for (const Case& c : cases) {
    const auto p = catalogue_path(c.value);
    if (c.path) {
      ASSERT_TRUE(p) << c.value;
      EXPECT_EQ(p->generic_string(), c.path) << c.value;
    } else {
      EXPECT_FALSE(p) << c.value << " -> " << p->string();
    }
  }
  // The NUL does not end the value early; the .. after it still leads to refusal rather than m/x.
  EXPECT_FALSE(catalogue_path(std::string("m/x\0/../../y", 12)));
}

TEST(ModelStore, ModelsRootFallsBackToTheCurrentFolder) {
  RecordingApp app;
  app.data_dir = "/data/app";
  EXPECT_EQ(models_root(app), fs::path("/data/app/models"));
  app.data_dir.reset();
  // With no data folder the root is the relative ./models, so it follows the current folder.
  EXPECT_EQ(models_root(app), fs::path("./models"));
}

TEST(ModelStore, Sha256MatchesTheSystemToolAndFailsOnUnreadablePaths) {
  TempFolder tmp;
  EXPECT_EQ(sha256_file(tmp.path() / "missing"), std::nullopt);
  // A folder cannot be hashed and gives nullopt, as a missing file does.
  EXPECT_EQ(sha256_file(tmp.path()), std::nullopt);  // a folder

  write_file(tmp.path() / "empty", "");
  EXPECT_EQ(sha256_file(tmp.path() / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  write_file(tmp.path() / "abc", "abc");
  EXPECT_EQ(sha256_file(tmp.path() / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Larger than one read: several pieces must hash as one stream.
  std::string big;
  // The 17 extra bytes over 3 MiB leave a partial final piece that must still be hashed.
  for (unsigned i = 0; big.size() < (3u << 20) + 17; ++i) big += std::to_string(i * 7919u) + ",";
  write_file(tmp.path() / "big", big);
  auto out = Command("sha256sum").arg((tmp.path() / "big").string()).output();
  ASSERT_TRUE(out && out->status.success());
  // sha256sum prints the 64 hex digits first, so the first 64 bytes of its output are the digest.
  EXPECT_EQ(sha256_file(tmp.path() / "big"), out->stdout_bytes.substr(0, 64));
}

TEST(ModelStore, IsCachedChecksHashThenSizeThenPresence) {
  TempFolder tmp;
  RecordingApp app;
  app.data_dir = tmp.path();
  const fs::path models = tmp.path() / "models";
  write_file(models / "m/a.bin", "abc");
  const std::string abc_hash = testing::sha256_hex("abc");
  auto file = [](std::string path, std::uint64_t size, std::string sha) {
    ModelFile f;
    f.file = std::move(path);
    f.size = size;
    f.sha256 = std::move(sha);
    return f;
  };
  struct Case {
    std::vector<ModelFile> files;
    bool cached;
  };
  // A given hash alone decides, so a size of 999 is ignored. Without a hash, a non-zero size must
  // match. With neither, existence is enough, so a folder passes until a hash is asked for. An
  // upper-case digest does not match.
  const Case cases[] = {
      {{}, true},
      {{file("m/a.bin", 0, "")}, true},                      // present: no hash, no size
      {{file("m\\a.bin", 3, "")}, true},                     // either separator
      {{file("m/a.bin", 3, "")}, true},
      {{file("m/a.bin", 4, "")}, false},
      {{file("m/a.bin", 999, abc_hash)}, true},              // the hash decides, not the size
      {{file("m/a.bin", 3, testing::sha256_hex("abd"))}, false},
      {{file("m/a.bin", 3, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")}, false},
      {{file("m/a.bin", 0, ""), file("m/missing", 0, "")}, false},
      {{file("m", 0, "")}, true},                            // a folder exists too
      {{file("m", 0, abc_hash)}, false},                     // but cannot be hashed
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(is_cached(app, cases[i].files), cases[i].cached) << "case " << i;
  }

  // Files outside the models folder are never looked at, even when they would verify.
  write_file(tmp.path() / "outside", "abc");
  // Names that escape the models folder are refused before any file is read, even one that would
  // verify.
  EXPECT_FALSE(is_cached(app, {file("../outside", 3, abc_hash)}));
  EXPECT_FALSE(is_cached(app, {file("m/../../outside", 0, "")}));
  EXPECT_FALSE(is_cached(app, {file((tmp.path() / "outside").string(), 0, "")}));
}

TEST(ModelStore, WithoutAppDataTheModelsAreLookedForUnderTheCurrentFolder) {
  TempFolder tmp;
  write_file(tmp.path() / "models/m/a.bin", "abc");
  RecordingApp app;  // no application-data folder
  ModelFile f;
  f.file = "m/a.bin";
  f.size = 3;
  const fs::path before = fs::current_path();
  // The working folder changes for the whole process and is restored before any assertion, so a
  // failing expectation cannot leave it changed.
  fs::current_path(tmp.path());
  const bool cached = is_cached(app, {f});
  fs::current_path(before);
  EXPECT_TRUE(cached);
}

TEST(DownloadNames, PartPathsAndSourceLabels) {
  // Only the last extension is replaced, so a.param and a.bin share one part file. A name with no
  // extension, or only a leading dot, gets .part appended.
  EXPECT_EQ(part_path("m/x.bin"), fs::path("m/x.part"));
  EXPECT_EQ(part_path("m/x.tar.gz"), fs::path("m/x.tar.part"));
  EXPECT_EQ(part_path("m/weights"), fs::path("m/weights.part"));
  EXPECT_EQ(part_path("m/.cfg"), fs::path("m/.cfg.part"));
  EXPECT_EQ(part_path("m/a.param"), part_path("m/a.bin"));

  // huggingface.co anywhere in the address gives the HuggingFace label, even over GitHub, and the
  // match is case-sensitive. Other addresses get the GitHub label by host, or else the last source
  // gets the fallback label and the others their 1-based number.
  EXPECT_EQ(source_label("https://huggingface.co/x", 1, 3), "HuggingFace");
  EXPECT_EQ(source_label("https://example.com/x", 2, 3), "源2");
  EXPECT_EQ(source_label("https://example.com/x", 3, 3), "备用站");
  EXPECT_EQ(source_label("https://example.com/x", 1, 1), "备用站");
  EXPECT_EQ(source_label("https://github.com/huggingface.co/x", 1, 2), "HuggingFace");
  EXPECT_EQ(source_label("https://github.com/r/x", 1, 2), "GitHub");
  EXPECT_EQ(source_label("https://raw.githubusercontent.com/x", 2, 2), "GitHub");
  EXPECT_EQ(source_label("https://HuggingFace.co/x", 1, 2), "源1");  // case-sensitive
}

}  // namespace
}  // namespace quillow
