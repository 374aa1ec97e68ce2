/*
 * Scans in order; the pointer returned points into `models`, which must outlive its use.
 */
#include "video/model_lookup.h"

#include <string>

namespace quillow {

Result<const ModelInfo*> find_model(const std::vector<ModelInfo>& models, std::string_view name) {
  for (const auto& m : models)
    if (m.name == name) return &m;
  return fail("未找到模型: " + std::string(name));
}

}  // namespace quillow
