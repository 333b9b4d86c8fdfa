/*
 * Parses JSON so that malformed input yields std::nullopt instead of an exception. It also
 * converts any JSON number, from a plain or an ordered document, to int64 through one template
 * that clamps at the type's limits.
 */
#include "base/json.h"

#include <cmath>
#include <limits>

namespace vantor {

std::optional<Json> parseJson(std::string_view text) {
  // The null callback and allow_exceptions=false make a parse error return a discarded value,
  // which is then turned into nullopt.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<OrderedJson> parseOrderedJson(std::string_view text) {
  OrderedJson j = OrderedJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

namespace {
template <typename J> std::optional<int64_t> toInt64(const J& v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // is_number_integer() is also true for unsigned values: test those first.
  if (v.is_number_unsigned()) {
    uint64_t u = v.template get<uint64_t>();
    // Unsigned values above the int64 maximum, such as 9223372036854775808, clamp to the maximum
    // instead of wrapping to a negative number.
    return u > uint64_t(kMax) ? kMax : int64_t(u);
  }
  if (v.is_number_integer()) return v.template get<int64_t>();
  if (v.is_number_float()) {
    double d = v.template get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // 9.2e18 lies just under 2^63 (about 9.223e18), so every double beyond the int64 range is
    // clamped before the cast below.
    if (d >= 9.2e18) return kMax;
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    // The cast truncates toward zero, so 12.9 gives 12 and -12.9 gives -12.
    return int64_t(d);
  }
  return std::nullopt;
}
}  // namespace

std::optional<int64_t> numberAsInt64(const OrderedJson& v) { return toInt64(v); }
std::optional<int64_t> numberAsInt64(const Json& v) { return toInt64(v); }

}  // namespace vantor
