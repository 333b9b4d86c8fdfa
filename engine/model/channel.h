// The storage channel's identity: how the program recognises, creates and
// remembers the one private broadcast channel of the account that holds the
// drive. Every build of the product and every device looks for the same
// marks, so these values never change.
//
// Pure data and helpers; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::engine {

// Title given to a channel this program creates.
inline constexpr std::string_view kChannelTitle = "Vantor Drive";
// Titles accepted when looking for an existing storage channel.
inline constexpr std::array<std::string_view, 2> kChannelTitles = {"Vantor Drive", "Pelagon Drive"};
// About text of a created channel; it carries the marker.
inline constexpr std::string_view kChannelAbout =
    "Armazenamento do app Pelagon. Não apague nem saia deste canal. vantor-storage-v1";
// A channel is ours when its about text contains this.
inline constexpr std::string_view kChannelMarker = "vantor-storage-v1";
// Notifications of the channel are muted until this time (for ever).
inline constexpr int32_t kChannelMuteUntil = 2147483647;
// Platform name written as the origin (`o`) of what this program creates:
// the system it was built for, as users know it.
#ifdef _WIN32
inline constexpr std::string_view kPlatform = "Windows";
#else
inline constexpr std::string_view kPlatform = "Linux";
#endif

bool isChannelTitle(std::string_view title);
bool hasChannelMarker(std::string_view about);

// The channel remembered per account (prefs key `channel.<userId>`), as
// JSON {"id": decimal text, "hash": decimal text}.
struct RememberedChannel {
  int64_t id = 0;
  int64_t accessHash = 0;

  friend bool operator==(const RememberedChannel&, const RememberedChannel&) = default;
};

std::string channelPrefKey(int64_t userId);  // "channel.<userId>"
std::string rememberedChannelText(const RememberedChannel& channel);
// Nothing when the text is not that JSON (numbers are accepted for the
// fields too, as older writers may have stored them).
std::optional<RememberedChannel> parseRememberedChannel(std::string_view text);

}  // namespace vantor::engine
