// SubRip (.srt) and WebVTT (.vtt) subtitles: decoding, parsing, the cue shown
// at a playback time, and ranking the subtitle files that lie next to a video.
//
// Subtitle files come from the user's drive or device: the parser accepts any
// bytes, skips what it cannot read and never throws. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantor::formats {

// Larger files are refused before decoding: no real subtitle comes close.
inline constexpr uint64_t kMaxSubtitleBytes = 5'242'880;

struct SubtitleCue {
  double start = 0;  // seconds
  double end = 0;    // seconds, after start
  std::string text;  // plain text, lines joined by "\n"
  bool operator==(const SubtitleCue&) const = default;
};

// UTF-8 when the bytes are valid UTF-8, else Windows-1252; a leading byte
// order mark is removed.
std::string decodeSubtitleText(std::span<const uint8_t> bytes);

// Cues of an SRT or WebVTT text, sorted by start. Unreadable blocks (headers,
// notes, bad times, empty text) are skipped.
std::vector<SubtitleCue> parseSubtitles(std::string_view text);

// Size check, decoding and parsing of a subtitle file. Fails with
// "Arquivo grande demais para ser legenda." over kMaxSubtitleBytes and with
// "Não encontrei falas nesse arquivo (use .srt ou .vtt)." without cues.
Result<std::vector<SubtitleCue>> loadSubtitles(std::span<const uint8_t> bytes);

// The cue to show at playback time `time` with the subtitle delayed by
// `delay` seconds (positive shows the text later); `cues` sorted by start.
// Points into `cues`, or is null when no cue shows.
const SubtitleCue* cueAt(const std::vector<SubtitleCue>& cues, double time, double delay = 0);

struct SubtitleCandidate {
  std::string name;
  int score = 0;
  bool operator==(const SubtitleCandidate&) const = default;
};

// The .srt and .vtt files among `siblingNames`, best match for the video
// first: same base name 100, base + "." 80, starting with the base 40, plus 10
// for a Portuguese language suffix; ties by name.
std::vector<SubtitleCandidate> subtitleCandidates(std::string_view videoName,
                                                  const std::vector<std::string>& siblingNames);

// The candidate to load by itself when the video opens: the best one whose
// base name starts with the video's. An index into `candidates`.
std::optional<size_t> automaticSubtitle(std::string_view videoName,
                                        const std::vector<SubtitleCandidate>& candidates);

}  // namespace vantor::formats
