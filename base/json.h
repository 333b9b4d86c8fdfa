// JSON for the whole project: nlohmann::json, plus ordered_json where the
// order of keys is part of a format (captions and documents other devices
// read byte for byte).
#pragma once

#include <cstdint>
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

// A JSON number as a 64-bit integer: fractions are cut, values beyond the
// int64 range are held at its ends (other builds write numbers through
// doubles, so huge values must not wrap into negative ones); nothing for
// NaN, infinities and non-numbers.
std::optional<int64_t> numberAsInt64(const OrderedJson& v);
std::optional<int64_t> numberAsInt64(const Json& v);
}  // namespace vantor
