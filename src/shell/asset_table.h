#pragma once
// The page's files, stored Brotli-compressed in the executable at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillow::shell {

struct Asset {
  std::string_view key;                  // "/index.html"
  std::span<const unsigned char> stored;  // the Brotli stream
  std::size_t size;                      // bytes once decompressed
};

// What the embedded-asset scheme answers for one request.
struct ServedAsset {
  std::string body;
  std::string mime_type;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  std::span<const Asset> assets() const { return assets_; }
  const Asset* find(std::string_view key) const;
  // The asset of a request path, decompressed, with the content type of its extension; the
  // bare origin ("" or "/") serves the page "/index.html".
  Result<ServedAsset> serve(std::string_view path) const;

 private:
  std::span<const Asset> assets_;
};

Result<std::string> decompress(const Asset& asset);

}  // namespace quillow::shell
