// The block source of media streams over the drive's file reader: block
// reads of a stream become range reads across the file's pieces.
//
// Threads: as FileReader and StreamCache, the engine's loop. `reader` must
// outlive the cache the source is given to.
#pragma once

#include "engine/transfer/file_reader.h"
#include "engine/transfer/stream_cache.h"

namespace vantor::engine {

inline BlockSource blockSourceOf(FileReader& reader) {
  return [&reader](const DriveItem& item, uint64_t offset, uint64_t length, CancelSignal signal) {
    return reader.readRange(item, static_cast<int64_t>(offset), static_cast<int64_t>(offset + length),
                            std::move(signal));
  };
}

}  // namespace vantor::engine
