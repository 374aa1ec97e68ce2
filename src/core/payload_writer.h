#pragma once
// Event payloads: compact JSON objects with a 32-bit float "percent" member.
#include <cstddef>
#include <string>

#include "core/json_text.h"

namespace quillow {

// Payload text buffers start with this much room; the events are sent often.
inline constexpr std::size_t kPayloadReserve = 128;

// Appends ',' unless the member is the object's first, then "percent":<number>.
void write_percent(JsonObjectWriter& object, float value);

// The number text of a 32-bit float: shortest round-trip digits in the layouts by exponent,
// "0.0"/"-0.0" for zeros, null for NaN and infinities. Writes into `buf` (at least 32 bytes)
// and returns the length.
std::size_t format_percent(float value, char* buf);

}  // namespace quillow
