#pragma once
// The maker's model catalogue: its records, the strict reader of its reply, and the request.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/result.h"

namespace quillow {

// One file of a model.
struct ModelFile {
  std::string file;               // path relative to the models folder
  std::vector<std::string> urls;  // sources, tried in order
  std::string url;                // the single source, used only when `urls` is empty
  std::uint64_t size = 0;         // expected length; 0 = not given
  std::string sha256;             // 64 lower-case hex characters; empty = not given
};

// One model with every file that makes it up.
struct ModelInfo {
  std::string name;
  std::string title;
  std::uint8_t scale = 4;
  std::uint64_t total_size = 0;  // 0 = not given
  std::vector<ModelFile> files;
};

// The catalogue reply.
struct ManifestResp {
  bool ok = false;
  std::vector<ModelInfo> models;
};

// Reads a catalogue reply body. Each record may be an object (keys in any order, unknown keys
// skipped, a declared key given twice rejected, missing keys defaulted or rejected) or an array of
// its fields in declared order. Wrong types, null, negative, fractional or out-of-range numbers
// and anything but JSON white space around the value reject the whole body. The error text is an
// account of the fault for tests and logs; users never see it.
Result<ManifestResp> parse_manifest(std::string_view body);

// The catalogue's address for an API base address.
std::string manifest_url(std::string_view api_base);

// Requests the catalogue at `app.api_base()` + "/models.php" and returns its models, or the
// user's error text.
Result<std::vector<ModelInfo>> fetch_manifest(const AppHandle& app);

}  // namespace quillow
