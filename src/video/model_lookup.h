#pragma once
// Finding the model a command names in the catalogue.
#include <string_view>
#include <vector>

#include "core/result.h"
#include "models/catalogue.h"

namespace quillow {

// The first entry whose name equals `name` byte for byte, or "未找到模型: {name}".
Result<const ModelInfo*> find_model(const std::vector<ModelInfo>& models, std::string_view name);

}  // namespace quillow
