// Thumbnails of videos: the frame at min(1 s, duration / 3) (a video that
// reports no duration is taken as 2 s long), shown as a player would show it
// (pixel aspect and rotation applied), made into a JPEG like a picture's
// (thumbnail.h), with the video's duration and displayed size.
//
// A video is read through its own reader, from a local file or from bytes
// in memory, never through FFmpeg's protocols: a file name is never taken
// as an address, and a container that names other files or addresses (a
// playlist, a concatenation list) gets nothing opened for it.
//
// Gives up (no thumbnail) once `timeout` has passed, and on any failure.
//
// Thread-safe: CPU-heavy, so callers run it on a worker pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/transfer/thumbnail.h"

namespace vantor::engine {

inline constexpr std::chrono::milliseconds kVideoThumbnailTimeout{8000};

// Whether this build can make video thumbnails.
bool videoThumbnailsAvailable();

std::optional<Thumbnail> videoThumbnailFile(const std::filesystem::path& path,
                                            std::chrono::milliseconds timeout = kVideoThumbnailTimeout);
std::optional<Thumbnail> videoThumbnail(std::string_view bytes,
                                        std::chrono::milliseconds timeout = kVideoThumbnailTimeout);

}  // namespace vantor::engine
