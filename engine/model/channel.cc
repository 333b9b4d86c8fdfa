/*
 * Recognises the storage channel by exact title or by a marker inside its about text. It also
 * stores the remembered channel per account as JSON text with decimal-string fields and reads it
 * back.
 */
#include "engine/model/channel.h"

#include <charconv>

#include "base/json.h"

namespace vantor::engine {
namespace {

// Accepts a JSON integer or a string made only of an optional minus sign and digits. Empty text,
// trailing characters and values beyond int64 all give nothing, because from_chars must succeed
// and consume the whole string.
std::optional<int64_t> decimal(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

}  // namespace

// Exact, case-sensitive comparison against the accepted titles.
bool isChannelTitle(std::string_view title) {
  for (std::string_view t : kChannelTitles)
    if (t == title) return true;
  return false;
}

bool hasChannelMarker(std::string_view about) { return about.find(kChannelMarker) != std::string_view::npos; }

std::string channelPrefKey(int64_t userId) { return "channel." + std::to_string(userId); }

std::string rememberedChannelText(const RememberedChannel& c) {
  OrderedJson j = {{"id", std::to_string(c.id)}, {"hash", std::to_string(c.accessHash)}};
  return j.dump();
}

std::optional<RememberedChannel> parseRememberedChannel(std::string_view text) {
  auto j = parseJson(text);
  if (!j || !j->is_object() || !j->contains("id") || !j->contains("hash")) return std::nullopt;
  auto id = decimal((*j)["id"]);
  auto hash = decimal((*j)["hash"]);
  // The hash may be zero or negative, but the id must be positive.
  if (!id || !hash || *id <= 0) return std::nullopt;
  return RememberedChannel{*id, *hash};
}

}  // namespace vantor::engine
