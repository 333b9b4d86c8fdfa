// Files sent to the storage channel from a Telegram app: how they are named
// when adopted into the drive, the caption an adopted document gets, where
// they go, when the adoption pass runs and what the user is told.
//
// Pure functions (time and randomness passed in); thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/caption.h"
#include "engine/model/drive_item.h"

namespace vantor::engine {

// One pass examines what was collected; the look-back reads this many of
// the newest messages once per account and channel.
inline constexpr int kLookBackMessages = 500;
// Prefs key marking that the look-back ran ("1").
std::string lookBackPrefKey(const std::string& channelKey);  // "foreign.checked.<channelKey>"

// Delay before an adoption pass: 1500 ms plus `random01` × 2500 ms
// (`random01` in [0, 1)). Lets a burst of forwards go in one pass and makes
// two devices adopting the same message at once less likely.
int64_t adoptionDelayMs(double random01);

// A calendar time in the user's local time zone.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
LocalTime localTimeOf(int64_t ms);

// "<prefix> YYYY-MM-DD HH.MM.SS<ext>".
std::string nameFor(std::string_view prefix, const LocalTime& when, std::string_view ext);

// What naming needs to know of a received document.
struct ReceivedDocument {
  std::optional<std::string> fileName;  // the file-name attribute
  std::string mime;
  int64_t size = 0;
  bool voice = false;  // audio attribute with the voice flag
  bool video = false;  // video attribute
  bool audio = false;  // audio attribute (voice or not)
  std::string title, performer;  // from the audio attribute
};

// The drive name of an adopted document dated `when`: its own file name
// when it has one, else generated from its kind ("Áudio", "Vídeo",
// "Arquivo" in the interface language `language` — "pt", "en", "es" — or
// performer and title for songs) and an extension derived from its type.
std::string receivedDocumentName(const ReceivedDocument& doc, const LocalTime& when, std::string_view language = "pt");
// The name of an adopted photo: "Foto YYYY-MM-DD HH.MM.SS.jpg".
std::string receivedPhotoName(const LocalTime& when);

// The item caption meta of a re-sent document: a one-piece file in
// `folderId`, origin "Telegram", no fingerprint; the taken time `dateMs`
// only for images and videos.
CaptionMeta adoptedDocumentMeta(const std::string& id, const std::string& folderId, const std::string& name,
                                const ReceivedDocument& doc, int64_t dateMs, int64_t nowMs);

// The folder adopted files go to: a non-trashed top-level folder named
// exactly "Recebidos no Telegram"; nothing when it must be created.
std::optional<DriveItem> receivedFolder(const std::vector<DriveItem>& items);

// The notice after a pass that adopted `count` (> 0) files into `folderName`:
// template and arguments.
struct Notice {
  std::string text;
  std::vector<std::string> args;

  friend bool operator==(const Notice&, const Notice&) = default;
};
Notice adoptionNotice(int count, const std::string& folderName);

}  // namespace vantor::engine
