/*
 * Catalogue functions that always fail with a fixed text; only manifest_url works, appending
 * "/models.php".
 */
#include "models/catalogue.h"

namespace quillow {

Result<ManifestResp> parse_manifest(std::string_view) { return fail("not built yet"); }
std::string manifest_url(std::string_view api_base) { return std::string(api_base) + "/models.php"; }
Result<std::vector<ModelInfo>> fetch_manifest(const AppHandle&) { return fail("fetch_manifest is not built yet"); }

}  // namespace quillow
