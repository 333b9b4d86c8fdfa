/*
 * Decides whether a drive item is an MP3 the editor may rewrite and builds the file's new bytes
 * with a TagEdit written into its ID3v2 tag. It also runs the rewrite job, which checks sizes,
 * downloads through the hooks, reads the edit again, rebuilds the file, uploads it and reports
 * progress along the way.
 */
#include "media/music/rewrite.h"

#include <span>

#include "base/error.h"
#include "formats/audio_tags.h"

namespace vantor::media {

namespace {

bool endsWithMp3(std::string_view name) {
  if (name.size() < 4) return false;
  // Compares the last four characters with ".mp3", folding only ASCII capitals, so "A.MP3" matches
  // and "a.mp3.txt" does not.
  std::string_view end = name.substr(name.size() - 4);
  static constexpr char kExt[] = ".mp3";
  for (size_t i = 0; i < 4; ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

// Where the audio starts: after an ID3v2 tag (and its footer) when the file
// begins with one.
uint64_t audioStart(std::span<const uint8_t> b) {
  if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
  // Four 7-bit bytes: 00 00 02 01 gives 2×128 + 1 = 257, so without a footer (flag 0x10 of byte 5)
  // the audio starts at 10 + 257 = 267.
  const uint64_t size = (uint64_t(b[6] & 0x7f) << 21) | (uint64_t(b[7] & 0x7f) << 14) |
                        (uint64_t(b[8] & 0x7f) << 7) | uint64_t(b[9] & 0x7f);
  return 10 + size + ((b[5] & 0x10) ? 10 : 0);
}

}  // namespace

bool isMp3(const engine::DriveItem& item) {
  return item.isFile() && (endsWithMp3(item.name) || item.mime == "audio/mpeg");
}

formats::Id3Fields id3Fields(const TagEdit& edit) {
  formats::Id3Fields f;
  f.title = edit.title;
  f.artist = edit.artist;
  f.album = edit.album;
  f.albumArtist = edit.albumArtist;
  f.track = edit.track;
  f.disc = edit.disc;
  f.year = edit.year;
  f.genre = edit.genre;
  return f;
}

std::string rewrittenMp3(std::string_view mp3, const TagEdit& edit) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(mp3.data()), mp3.size());
  const uint64_t start = audioStart(bytes);
  // A tag that reaches or passes the end, or no MPEG frames from the start on, is refused before
  // anything is written.
  if (start >= bytes.size() || !formats::mpegDuration(bytes, start, bytes.size())) throw Error(std::string(kNotMp3));
  const std::vector<uint8_t> out = formats::writeId3(bytes, id3Fields(edit));
  return std::string(out.begin(), out.end());
}

Task<engine::DriveItem> rewriteMp3(engine::DriveItem item, RewriteHooks hooks, CancelSignal signal) {
  if (!isMp3(item)) throw Error(std::string(kNotMp3));
  if (item.size > kRewriteMaxBytes) throw Error(std::string(kTooBigToRewrite));
  const std::function<void(double)> report = hooks.progress ? hooks.progress : [](double) {};
  // The download fills the first half: its fraction, clamped to 0..1, is halved, so 0.5 received
  // reports 0.25.
  std::function<void(double)> received = [report](double f) { report(0.5 * std::clamp(f, 0.0, 1.0)); };
  std::string bytes = co_await hooks.download(item, std::move(received), signal);
  if (signal.cancelled()) throw Error::aborted();
  // The item's size was checked before the download; the bytes received are checked again because
  // they may differ from it.
  if (static_cast<int64_t>(bytes.size()) > kRewriteMaxBytes) throw Error(std::string(kTooBigToRewrite));
  report(0.5);
  // Asked only after the download, so an edit changed in the meantime is the one written.
  std::optional<TagEdit> edit = hooks.edit(item.id);
  if (!edit) co_return item;  // nothing to write
  std::string written = rewrittenMp3(bytes, *edit);
  // The downloaded copy is freed before the upload, so only the new bytes are held while replace
  // runs.
  bytes.clear();
  bytes.shrink_to_fit();
  report(0.6);
  engine::DriveItem updated = co_await hooks.replace(item, std::move(written), signal);
  report(1.0);
  co_return updated;
}

}  // namespace vantor::media
