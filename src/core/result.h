#pragma once
// The result of anything that can fail: the value, or the error text the user sees.
#include <expected>
#include <string>

namespace quillow {

template <class T>
using Result = std::expected<T, std::string>;

// Success of a function whose success carries no value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace quillow
