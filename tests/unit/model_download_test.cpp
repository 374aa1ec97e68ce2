// Catalogue requests and model downloads against the tests' own server on 127.0.0.1.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "models/catalogue.h"
#include "models/download.h"
#include "models/store.h"
#include "support/loopback_catalogue.h"
#include "support/recording_app.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LoopbackCatalogue;
using testing::read_file;
using testing::RecordingApp;
using testing::TempFolder;
using testing::write_file;

// One server for the whole program: starting Python per test would dominate the run time.
LoopbackCatalogue& server() {
  // Function-local static: it is built on the first call and kept for the rest of the run, so
  // tests share its files and must keep their paths apart (see prefix).
  static LoopbackCatalogue s(20);
  return s;
}

// Builds one progress payload with the field order and spelling the download code emits, so
// expectations compare as plain strings. The percent is passed as text to pin its exact
// formatting, for example "33.333336".
std::string event(std::string_view percent, std::string_view message, bool done = false, bool error = false) {
  return std::string(R"({"model":"m","percent":)") + std::string(percent) + R"(,"message":")" + std::string(message) +
         R"(","done":)" + (done ? "true" : "false") + R"(,"error":)" + (error ? "true" : "false") + "}";
}

// Each test gets a fresh temporary folder as application data and points the catalogue address at
// the shared server; models land under appdata/models.
class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test here needs the shared server, and failing here stops the test before any call is
    // made.
    ASSERT_TRUE(server().running());
    app.data_dir = tmp.path() / "appdata";
    app.api = server().api();
  }

  fs::path models() const { return tmp.path() / "appdata" / "models"; }

  // Every recorded event must be a model-download event; only their payloads are returned, in the
  // order they were sent.
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      EXPECT_EQ(e.name, "model-download");
      out.push_back(e.payload);
    }
    return out;
  }

  // A file served at files/<prefix>/<rel> and expected at models/<rel>.
  ModelFile served(const std::string& rel, std::string_view data, std::string route = "") {
    // The per-test prefix keeps files of different tests apart on the one shared server, while the
    // local path stays rel.
    const std::string served_rel = prefix + "/" + rel;
    ModelFile f = server().add_file(served_rel, data);
    f.file = rel;
    // A route such as chunked/1 or redirect/3 changes how the server delivers the same file;
    // without a route the plain file address is used.
    f.urls = {route.empty() ? server().file_url(served_rel) : server().url(route + "/" + served_rel)};
    return f;
  }

  ModelInfo model(std::vector<ModelFile> files, std::uint64_t total_size = 0) {
    ModelInfo m;
    m.name = "m";
    m.title = "M";
    m.total_size = total_size;
    m.files = std::move(files);
    return m;
  }

  TempFolder tmp;
  RecordingApp app;
  // The temporary folder's name differs per test, so it serves as the per-test path prefix on the
  // shared server.
  const std::string prefix = tmp.path().filename().string();
};

TEST_F(ModelDownload, DownloadsWithTheExactEventSequenceThenReportsReady) {
  // Two files through one part path (m/a.part), the first arriving one byte per chunk.
  ModelInfo info = model({served("m/a.param", "abc", "chunked/1"), served("m/a.bin", "defgh", "chunked/5")});

  auto folder = ensure_model(app, info);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, models() / "m");
  // Both files total 8 bytes. Each byte of a.param adds 12.5 (1/8); then a.bin arrives in one
  // 5-byte chunk reaching 8/8, which is shown as 99 until the final event. The message percent
  // rounds ties to even, so 12.5 gives 12 and 37.5 gives 38. A single source gets the last-source
  // label.
  EXPECT_EQ(payloads(), (std::vector<std::string>{
                            event("0.0", "开始下载模型…"),
                            event("0.0", "从备用站下载…"),
                            event("12.5", "从备用站下载中 12%"),  // ties go to the even neighbour
                            event("25.0", "从备用站下载中 25%"),
                            event("37.5", "从备用站下载中 38%"),
                            event("37.5", "从备用站下载…"),
                            event("99.0", "从备用站下载中 99%"),  // 100 is kept for the end
                            event("100.0", "模型下载完成", true),
                        }));
  EXPECT_EQ(read_file(models() / "m/a.param"), "abc");
  EXPECT_EQ(read_file(models() / "m/a.bin"), "defgh");
  // Both files share the part path m/a.part, so it must be gone after the second rename as well.
  EXPECT_FALSE(fs::exists(models() / "m/a.part"));

  // A second call with a fresh recorder finds everything cached and sends only the ready event.
  RecordingApp again;
  again.data_dir = app.data_dir;
  ASSERT_TRUE(ensure_model(again, info));
  ASSERT_EQ(again.events().size(), 1u);
  EXPECT_EQ(again.events()[0].payload, event("100.0", "模型已就绪", true));
}

TEST_F(ModelDownload, ReadyModelsCreateNothing) {
  auto folder = ensure_model(app, model({}));
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, models() / "m");
  // An empty file list is already cached: the call returns where the model would live but does not
  // create the models folder.
  EXPECT_FALSE(fs::exists(models()));
  EXPECT_EQ(payloads(), std::vector<std::string>{event("100.0", "模型已就绪", true)});
}

TEST_F(ModelDownload, AFailedSourceGivesWayToTheNextFromTheFileStartPercent) {
  ModelFile first = served("m/a.bin", "abcd");
  write_file(models() / "m/a.bin", "abcd");  // verifies on disk: counted, not fetched
  ModelFile second = served("m/b.bin", "efgh", "chunked/4");
  second.urls.insert(second.urls.begin(), server().url("status/404/x"));
  // Port 1 refuses the connection; huggingface.co anywhere in the address is what gives this
  // source its label.
  second.urls.insert(second.urls.begin(), "http://127.0.0.1:1/huggingface.co/x");
  // c.bin is fetched from a.bin's address and must verify against a.bin's hash.
  ModelFile missing = first;
  missing.file = "m/c.bin";  // makes the quick check fail

  ASSERT_TRUE(ensure_model(app, model({first, second, missing}, 12)));
  // 12 bytes in all. a.bin is already valid on disk and counted at once, so b.bin starts at 4/12,
  // printed as the single-precision 33.333336. Both failed sources report at that same percent.
  // The third source delivers 4 bytes for 8/12, and c.bin then ends at 99 before the final event.
  EXPECT_EQ(payloads(), (std::vector<std::string>{
                            event("0.0", "开始下载模型…"),
                            event("33.333336", "从HuggingFace下载…"),
                            event("33.333336", "从源2下载…"),
                            event("33.333336", "从备用站下载…"),
                            event("66.66667", "从备用站下载中 67%"),
                            event("66.66667", "从备用站下载…"),
                            event("99.0", "从备用站下载中 99%"),
                            event("100.0", "模型下载完成", true),
                        }));
  EXPECT_EQ(read_file(models() / "m/b.bin"), "efgh");
  EXPECT_EQ(read_file(models() / "m/c.bin"), "abcd");
}

TEST_F(ModelDownload, EveryFailedAttemptEndsInItsTextAndLeavesNoPartFile) {
  const std::string data(300000, 'x');
  const ModelFile good = served("m/a.bin", data);
  const std::string rel = prefix + "/m/a.bin";
  const std::string refused = "http://127.0.0.1:1/x";
  // libcurl would read this as the good file's own address, which stands before the NUL.
  const std::string with_nul = good.urls[0] + std::string("\0junk", 5);
  struct Case {
    std::string url;
    std::string last_error;
  };
  const Case cases[] = {
      {server().url("status/404/x"), "HTTP 404 Not Found"},
      {server().url("status/500/x"), "HTTP 500 Internal Server Error"},
      {server().url("status/599/x"), "HTTP 599 <unknown status code>"},
      {server().url("status/304/x"), "HTTP 304 Not Modified"},
      {refused, "连接失败: error sending request for url (" + refused + ")"},
      {"not a url", "连接失败: error sending request for url (not a url)"},
      {with_nul, "连接失败: error sending request for url (" + good.urls[0] + "%00junk)"},
      {"127.0.0.1/x", "连接失败: error sending request for url (127.0.0.1/x)"},
      {"file:///etc/hostname", "连接失败: error sending request for url (file:///etc/hostname)"},
      {"ftp://127.0.0.1/x", "连接失败: error sending request for url (ftp://127.0.0.1/x)"},
      {server().url("redirect-loop/x"),
       "连接失败: error following redirect for url (" + server().url("redirect-loop/x") + ")"},
      {server().url("reset/1000/" + rel),
       "传输中断: request or response body error for url (" + server().url("reset/1000/" + rel) + ")"},
      {server().url("short/1000/" + rel),
       "传输中断: request or response body error for url (" + server().url("short/1000/" + rel) + ")"},
      {server().url("stall-body/1000/" + rel),
       "传输中断: request or response body error for url (" + server().url("stall-body/1000/" + rel) + ")"},
      {server().url("stall-head/x"), "连接失败: error sending request for url (" + server().url("stall-head/x") + ")"},
  };
  // Each case gets its own folder and recorder, so no leftovers or events carry from one case into
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TempFolder scratch;
    RecordingApp one;
    one.data_dir = scratch.path();
    const fs::path target = scratch.path() / "models/m/a.bin";
    write_file(target, "stale");  // present but invalid: fetched again, and kept on failure
    ModelFile f = good;
    f.urls = {c.url};
    // Only the last source's label and error appear in the final text; a single source gets the
    // last-source label.
    const std::string text = "所有下载源均失败(备用站: " + c.last_error + ")";
    auto r = ensure_model(one, model({f}), 1500ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
    const auto events = one.events();
    ASSERT_FALSE(events.empty());
    // The error event carries the same text, with percent 0 and done false.
    EXPECT_EQ(events.back().payload, event("0.0", text, false, true));
    // A failure removes the part file and never replaces the existing target with partial data.
    EXPECT_FALSE(fs::exists(scratch.path() / "models/m/a.part"));
    EXPECT_EQ(read_file(target), "stale");
  }
}

TEST_F(ModelDownload, HashMismatchFailsAndRedirectsAreFollowed) {
  ModelFile f = served("m/a.bin", "abc");
  // The served file's hash is swapped for one of other data, so the body downloads in full but
  // cannot verify.
  f.sha256 = testing::sha256_hex("abd");
  auto r = ensure_model(app, model({f}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "所有下载源均失败(备用站: 文件校验失败)");
  // A failed hash check leaves neither the part file nor a target.
  EXPECT_FALSE(fs::exists(models() / "m/a.part"));
  EXPECT_FALSE(fs::exists(models() / "m/a.bin"));

  // An upper-case catalogue hash can never verify.
  ModelFile upper = served("m/a.bin", "abc");
  // Upper-cases the served file's correct digest; the test expects that form to fail verification.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ensure_model(app, model({upper})).error(), "所有下载源均失败(备用站: 文件校验失败)");

  ModelFile redirected = served("m/a.bin", "abc", "redirect/3");
  // Reached through the redirect route, the same file downloads and verifies under its own name.
  ASSERT_TRUE(ensure_model(app, model({redirected})));
  EXPECT_EQ(read_file(models() / "m/a.bin"), "abc");
}

TEST_F(ModelDownload, ADownloadWithoutHashMustHaveTheCatalogueLength) {
  // What the check of files on disk would refuse must not be reported complete: a short body
  // fails its source, and the next source with the whole file completes it for good.
  ModelFile f = served("m/a.bin", "abcd");
  f.sha256.clear();
  const ModelFile short_copy = served("m/short.bin", "abc");
  // The three-byte copy is tried first; with no hash, only the length check against the catalogue
  // size can reject it.
  f.urls.insert(f.urls.begin(), short_copy.urls.front());
  ASSERT_TRUE(ensure_model(app, model({f})));
  EXPECT_EQ(read_file(models() / "m/a.bin"), "abcd");
  // is_cached must agree with what the download accepted, which is the rule this test guards.
  EXPECT_TRUE(is_cached(app, {f}));

  // Only the short source remains, so the call must fail rather than keep three bytes.
  f.urls.erase(f.urls.begin() + 1);
  fs::remove(models() / "m/a.bin");
  auto r = ensure_model(app, model({f}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "所有下载源均失败(备用站: 文件校验失败)");
  EXPECT_FALSE(fs::exists(models() / "m/a.part"));
  EXPECT_FALSE(fs::exists(models() / "m/a.bin"));
}

TEST_F(ModelDownload, SizesOfZeroAndEmptyBodies) {
  // No total and no sizes: total is 1, so every received byte shows 99 until the end.
  ModelFile empty = served("m/empty", "", "chunked/1");
  empty.size = 0;
  empty.sha256.clear();
  ModelFile two = served("m/two", "xy", "chunked/1");
  two.size = 0;
  two.sha256.clear();
  write_file(models() / "m/two", "old");  // present without hash or size: fetched again
  ASSERT_TRUE(ensure_model(app, model({empty, two})));
  // The empty file sends only its source message. The two one-byte chunks of the second file each
  // send a 99 event, and repeated values are not merged.
  EXPECT_EQ(payloads(), (std::vector<std::string>{
                            event("0.0", "开始下载模型…"),
                            event("0.0", "从备用站下载…"),
                            event("0.0", "从备用站下载…"),
                            event("99.0", "从备用站下载中 99%"),
                            event("99.0", "从备用站下载中 99%"),
                            event("100.0", "模型下载完成", true),
                        }));
  // An empty body still produces an empty file rather than no file.
  EXPECT_EQ(read_file(models() / "m/empty"), "");
  EXPECT_EQ(read_file(models() / "m/two"), "xy");
}

TEST_F(ModelDownload, MissingSourcesAndUnsafePathsEndTheCall) {
  ModelFile done = served("m/a.bin", "abc");
  ModelFile bare;
  bare.file = "m/b.bin";
  // The first file completes before the sourceless second one ends the whole call with an error
  // event.
  auto r = ensure_model(app, model({done, bare}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "该文件未配置任何下载源");
  EXPECT_EQ(payloads().back(), event("0.0", "该文件未配置任何下载源", false, true));
  EXPECT_EQ(read_file(models() / "m/a.bin"), "abc");  // completed earlier, kept

  // Parent steps, absolute paths, drive and network forms and the empty name are all refused,
  // whether they appear as a file name or as the model name.
  for (const char* bad : {"../x", "m/../../x", "/tmp/x", "C:\\x", "\\\\host\\share\\x", ""}) {
    SCOPED_TRACE(bad);
    TempFolder scratch;
    RecordingApp one;
    one.data_dir = scratch.path() / "appdata";
    ModelFile f = done;
    f.file = bad;
    auto bad_file = ensure_model(one, model({f}));
    ASSERT_FALSE(bad_file);
    EXPECT_EQ(bad_file.error(), std::string("模型路径无效: ") + bad);
    ModelInfo bad_name = model({done});
    bad_name.name = bad;
    auto named = ensure_model(one, bad_name);
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error(), std::string("模型路径无效: ") + bad);
    // One error event per call, and nothing is created: neither the application folder nor
    // anything outside it.
    ASSERT_EQ(one.events().size(), 2u);
    EXPECT_NE(one.events()[0].payload.find(R"("error":true)"), std::string::npos);
    EXPECT_FALSE(fs::exists(scratch.path() / "appdata"));
    EXPECT_FALSE(fs::exists(scratch.path() / "x"));
  }
}

TEST_F(ModelDownload, AModelFolderThatCannotBeMadeEndsWithoutAnEvent) {
  write_file(tmp.path() / "appdata", "a file, not a folder");
  auto r = ensure_model(app, model({served("m/a.bin", "abc")}));
  ASSERT_FALSE(r);
  // The text is the operating system's message for ENOTDIR, and the call ends without sending any
  // event.
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(app.events().empty());
}

TEST_F(ModelDownload, AFailedRenameKeepsThePartFileForTheNextAttempt) {
  ModelFile f = served("m/a.bin", "abc");
  write_file(models() / "m/a.bin/keep", "x");  // the target is a folder that is not empty
  auto r = ensure_model(app, model({f}));
  ASSERT_FALSE(r);
  // The rename target is a non-empty folder, so the final step fails after the body has arrived,
  // and the part file keeps the full body.
  EXPECT_EQ(r.error(), "所有下载源均失败(写入本地失败)");
  EXPECT_EQ(read_file(models() / "m/a.part"), "abc");

  fs::remove_all(models() / "m/a.bin");
  // Leftover part content of a different length does not reach the target; the next call writes
  // the body afresh.
  write_file(models() / "m/a.part", "longer leftovers");
  ASSERT_TRUE(ensure_model(app, model({f})));
  EXPECT_EQ(read_file(models() / "m/a.bin"), "abc");
  EXPECT_FALSE(fs::exists(models() / "m/a.part"));
}

TEST_F(ModelDownload, ConcurrentCallsForOneModelDoNotCorruptEachOther) {
  std::string data;
  // About 2 MiB of distinct lines, so each file spans many 65536-byte chunks and the two calls
  // overlap while writing.
  for (int i = 0; data.size() < (2u << 20); ++i) data += std::to_string(i) + "\n";
  ModelInfo info = model({served("m/a.param", data.substr(0, 700000), "chunked/65536"),
                          served("m/a.bin", data, "chunked/65536")});
  auto run = [&] {
    RecordingApp own;
    own.data_dir = app.data_dir;
    return ensure_model(own, info);
  };
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  // Whichever call finished first, both files must match their hashes, and the shared part path
  // must be gone.
  EXPECT_EQ(sha256_file(models() / "m/a.bin"), info.files[1].sha256);
  EXPECT_EQ(sha256_file(models() / "m/a.param"), info.files[0].sha256);
  EXPECT_FALSE(fs::exists(models() / "m/a.part"));
}

class CatalogueFetch : public ModelDownload {
 protected:
  // Sets the server's catalogue body, then fetches it through the address set in SetUp.
  Result<std::vector<ModelInfo>> fetch(std::string_view body) {
    server().set_catalogue(body);
    return fetch_manifest(app);
  }
};

TEST_F(CatalogueFetch, RepliesAndTheirTexts) {
  auto models = fetch(R"({"ok":true,"models":[{"name":"a","title":"A","files":[{"file":"a/x"}]}]})");
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 1u);
  EXPECT_EQ((*models)[0].name, "a");
  // A model with no scale field is read with scale 4.
  EXPECT_EQ((*models)[0].scale, 4);

  // ok true with no models list gives an empty list, not an error.
  EXPECT_EQ(fetch(R"({"ok":true})")->size(), 0u);
  EXPECT_EQ(fetch(R"({"ok":false,"models":[{"name":"a","title":"A","files":[]}]})").error(), "服务器返回模型清单错误");
  // A missing ok, a repeated key and a non-JSON body are all reported as decoding errors.
  EXPECT_EQ(fetch(R"({"models":[]})").error(), "清单解析失败: error decoding response body");
  EXPECT_EQ(fetch(R"({"ok":true,"ok":true})").error(), "清单解析失败: error decoding response body");
  EXPECT_EQ(fetch("<html>oops</html>").error(), "清单解析失败: error decoding response body");
}

TEST_F(CatalogueFetch, TheStatusIsNotExaminedButTransportFailuresAre) {
  // A catalogue file served through the test routes: error status, redirects, resets.
  const std::string rel = prefix + "/api";
  // The array form of the catalogue, stored where the fetch appends /models.php, also parses; its
  // third field gives scale 2.
  write_file(server().files_dir() / rel / "models.php", R"([true,[["a","A",2,0,[]]]])");
  app.api = server().url("redirect/2/" + rel);
  auto redirected = fetch_manifest(app);
  ASSERT_TRUE(redirected) << redirected.error();
  EXPECT_EQ((*redirected)[0].scale, 2);

  // A 500 reply is still read as a body, so the fetch fails only at decoding.
  app.api = server().url("status/500");
  EXPECT_EQ(fetch_manifest(app).error(), "清单解析失败: error decoding response body");

  struct Case {
    std::string api;
    std::string text;
  };
  const std::string loop = server().url("redirect-loop/api");
  const std::string reset = server().url("reset/5/" + rel);
  // Connection and redirect failures get the fetch text, while a reset during the body counts as a
  // decoding failure. Each text shows the address with /models.php appended.
  const Case cases[] = {
      {"http://127.0.0.1:1/api", "获取模型清单失败: error sending request for url (http://127.0.0.1:1/api/models.php)"},
      {"127.0.0.1:1/api", "获取模型清单失败: error sending request for url (127.0.0.1:1/api/models.php)"},
      {loop, "获取模型清单失败: error following redirect for url (" + loop + "/models.php)"},
      {reset, "清单解析失败: request or response body error for url (" + reset + "/models.php)"},
  };
  for (const Case& c : cases) {
    app.api = c.api;
    EXPECT_EQ(fetch_manifest(app).error(), c.text);
  }
}

TEST_F(CatalogueFetch, AnAddressHoldingANulIsNeverFetchedCutShort) {
  server().set_catalogue(R"({"ok":true,"models":[]})");
  // What stands before the NUL is a working catalogue address (the rest becomes its query).
  const std::string before_nul = server().api() + "/models.php?";
  app.api = before_nul;
  ASSERT_TRUE(fetch_manifest(app));
  // The NUL is sent percent-encoded, so the address fails rather than being cut back to the
  // working one.
  app.api = before_nul + std::string("\0x", 2);
  EXPECT_EQ(fetch_manifest(app).error(),
            "获取模型清单失败: error sending request for url (" + before_nul + "%00x/models.php)");
}

TEST_F(CatalogueFetch, AnOversizedCatalogueIsRefused) {
  std::string huge = R"({"ok":true,"pad":")";
  // 17 MiB of padding in otherwise valid JSON is refused as a decoding error.
  huge.append(17u << 20, 'x');
  huge += R"("})";
  EXPECT_EQ(fetch(huge).error(), "清单解析失败: error decoding response body");
}

}  // namespace
}  // namespace quillow
