/*
 * Answers the store queries with fixed results: every catalogue path refused, no hash, nothing
 * cached; models_root still joins the data folder with "models".
 */
#include "models/store.h"

namespace quillow {

std::filesystem::path models_root(const AppHandle& app) {
  return app.app_data_dir().value_or(std::filesystem::path(".")) / "models";
}
std::optional<std::filesystem::path> catalogue_path(std::string_view) { return std::nullopt; }
std::optional<std::string> sha256_file(const std::filesystem::path&) { return std::nullopt; }
bool is_cached(const AppHandle&, const std::vector<ModelFile>&) { return false; }

}  // namespace quillow
