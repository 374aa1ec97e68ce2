/*
 * Serves embedded page files by key: the bare origin maps to /index.html, the asset is found by a
 * linear scan, Brotli-decompressed into a buffer of its recorded size, and paired with the MIME
 * type of the key's extension.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <filesystem>

#include "shell/mime_types.h"

namespace quillow::shell {

const Asset* AssetTable::find(std::string_view key) const {
  // An asset with an empty key never matches, not even an empty lookup.
  auto it = std::ranges::find_if(assets_, [&](const Asset& a) { return !a.key.empty() && a.key == key; });
  return it == assets_.end() ? nullptr : &*it;
}

Result<ServedAsset> AssetTable::serve(std::string_view path) const {
  const std::string_view key = (path.empty() || path == "/") ? std::string_view("/index.html") : path;
  const Asset* asset = find(key);
  if (!asset) return fail("asset not found: " + std::string(key));
  auto body = decompress(*asset);
  if (!body) return fail(body.error());
  return ServedAsset{std::move(*body), std::string(mime_type_for(std::filesystem::path(std::string(key))))};
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  const auto status = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  // A stream that decodes to fewer bytes than recorded, or needs more room than that, is reported
  // as damaged.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    return fail("damaged asset: " + std::string(asset.key));
  return out;
}

}  // namespace quillow::shell
