#pragma once
// Decoding of a command's arguments by key, with the bridge's invalid-arguments texts.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace quillow {

// Each returns the value of `key` from the argument object of `command`, or the whole
// rejection text "invalid args `key` for command `command`: reason".
Result<std::string> arg_text(const nlohmann::json& args, const char* command, const char* key);
Result<bool> arg_flag(const nlohmann::json& args, const char* command, const char* key);
Result<std::uint8_t> arg_u8(const nlohmann::json& args, const char* command, const char* key);
Result<std::uint32_t> arg_u32(const nlohmann::json& args, const char* command, const char* key);
Result<std::int32_t> arg_i32(const nlohmann::json& args, const char* command, const char* key);

// The JSON reader's description of an unexpected value, e.g. "invalid type: string \"x\",
// expected u8" or "invalid value: integer `256`, expected u8".
std::string describe_mismatch(const nlohmann::json& value, const char* expected);

}  // namespace quillow
