// Writing a song's corrected information into the MP3 file itself, so that
// other players show it too: the whole file is downloaded, its ID3v2 tag is
// rebuilt with the user's edits (formats/id3.h) and the new bytes replace
// the item's content in Telegram. The item keeps its id, name and folder;
// a rewrite that fails anywhere leaves the stored file as it was (the
// engine's replaceContent edits the item only once the new content is
// whole) and the edits stay in the music document.
//
// Only MP3 files are rewritten: a name ending in ".mp3" (any case) or the
// type audio/mpeg. Bytes that hold no MPEG audio frame where the audio
// should start (a text or picture named .mp3) are refused rather than given
// a tag, and so is a file above kRewriteMaxBytes (it is held in memory).
//
// Threads: the coroutine runs on the engine loop; the hooks are called there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/asio.h"
#include "base/cancel.h"
#include "engine/model/drive_item.h"
#include "formats/id3.h"
#include "media/music/library.h"

namespace vantor::media {

inline constexpr int64_t kRewriteMaxBytes = 512LL * 1024 * 1024;

// The worded refusals of a rewrite.
inline constexpr std::string_view kNotMp3 = "Este arquivo não é um MP3 válido; as informações ficam só no Pelagon.";
inline constexpr std::string_view kTooBigToRewrite =
    "Arquivo grande demais para regravar as informações (máximo 512 MB).";

// Whether the item is an MP3 file the editor may rewrite.
bool isMp3(const engine::DriveItem& item);

// The ID3 fields of an edit: a present edit field is written (an empty text
// or a 0 removes the frame), an absent one leaves the file's frame alone.
formats::Id3Fields id3Fields(const TagEdit& edit);

// The new bytes of `mp3` with `edit` written in. Throws vantor::Error with
// kNotMp3 when no MPEG audio frame follows the old tag.
std::string rewrittenMp3(std::string_view mp3, const TagEdit& edit);

struct RewriteHooks {
  // The whole content of the item; `progress` gets the fraction received.
  std::function<Task<std::string>(const engine::DriveItem&, std::function<void(double)> progress, CancelSignal)>
      download;
  // The song's edit as the music document holds it when the bytes are in
  // (another device may have changed it meanwhile); nothing: no rewrite.
  std::function<std::optional<TagEdit>(const std::string& itemId)> edit;
  // Replaces the item's content with `bytes`; answers the updated item.
  std::function<Task<engine::DriveItem>(const engine::DriveItem&, std::string bytes, CancelSignal)> replace;
  // Fraction done: the download up to 0.5, 0.6 once the bytes are built,
  // 1 when replaced.
  std::function<void(double)> progress;
};

// The rewrite job of one song. Throws vantor::Error (kNotMp3,
// kTooBigToRewrite, or what the download or the upload threw).
Task<engine::DriveItem> rewriteMp3(engine::DriveItem item, RewriteHooks hooks, CancelSignal signal);

}  // namespace vantor::media
