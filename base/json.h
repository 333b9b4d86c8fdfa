// JSON for the whole project: nlohmann::json, plus ordered_json where the
// order of keys is part of a format (captions and documents other devices
// read byte for byte).
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantor {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses `text`; a malformed document gives std::nullopt rather than throwing,
// because every caller reads bytes that came from outside.
std::optional<Json> parseJson(std::string_view text);
std::optional<OrderedJson> parseOrderedJson(std::string_view text);
}  // namespace vantor
