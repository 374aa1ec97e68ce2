// Fuzzes the catalogue reader. Besides crashes and sanitizer reports it checks that whatever the
// reader accepts is valid JSON, and that an accepted reply written back out, in object form and in
// positional form, reads back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/catalogue.h"

namespace {

using nlohmann::json;
using quillow::ManifestResp;
using quillow::ModelFile;
using quillow::ModelInfo;

json as_object(const ManifestResp& m) {
  json models = json::array();
  for (const ModelInfo& i : m.models) {
    json files = json::array();
    for (const ModelFile& f : i.files) {
      files.push_back({{"sha256", f.sha256}, {"size", f.size}, {"url", f.url}, {"urls", f.urls}, {"file", f.file}});
    }
    models.push_back({{"files", files}, {"total_size", i.total_size}, {"scale", i.scale}, {"title", i.title},
                      {"name", i.name}});
  }
  return {{"models", models}, {"ok", m.ok}};
}

json as_array(const ManifestResp& m) {
  json models = json::array();
  for (const ModelInfo& i : m.models) {
    json files = json::array();
    for (const ModelFile& f : i.files) files.push_back(json::array({f.file, f.urls, f.url, f.size, f.sha256}));
    models.push_back(json::array({i.name, i.title, i.scale, i.total_size, files}));
  }
  return json::array({m.ok, models});
}

bool same(const ManifestResp& a, const ManifestResp& b) {
  if (a.ok != b.ok || a.models.size() != b.models.size()) return false;
  for (std::size_t i = 0; i < a.models.size(); ++i) {
    const ModelInfo &x = a.models[i], &y = b.models[i];
    if (x.name != y.name || x.title != y.title || x.scale != y.scale || x.total_size != y.total_size ||
        x.files.size() != y.files.size())
      return false;
    for (std::size_t k = 0; k < x.files.size(); ++k) {
      const ModelFile &f = x.files[k], &g = y.files[k];
      if (f.file != g.file || f.urls != g.urls || f.url != g.url || f.size != g.size || f.sha256 != g.sha256)
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto parsed = quillow::parse_manifest(body);
  if (!parsed) return 0;
  if (!json::accept(body)) std::abort();  // accepted something that is not JSON
  for (const json& form : {as_object(*parsed), as_array(*parsed)}) {
    const auto again = quillow::parse_manifest(form.dump());
    if (!again || !same(*parsed, *again)) std::abort();
  }
  return 0;
}
