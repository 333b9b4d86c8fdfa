// A streaming ZIP writer for downloads packed while they arrive.
//
// Entries are stored uncompressed; because neither the size nor the CRC-32 of
// an entry is known before its last byte has passed, each local header
// carries zeros and a data descriptor follows the bytes (flag bit 3). Names
// are UTF-8 (flag bit 11). Zip64 fields and end records appear only when a
// size, an offset, the directory or the entry count outgrows the classic
// fields, so ordinary archives stay readable by the oldest tools.
//
// Memory is constant in the entry sizes: the writer keeps, per finished
// entry, its name, CRC, size, offset and time for the central directory, and
// never buffers entry bytes — write() hands the caller's bytes straight to
// the sink.
//
// Usage: beginEntry, write (any number of times), endEntry, … , finish. The
// sink receives every output byte in order; an exception thrown by the sink
// propagates and leaves the writer unusable. Not thread-safe: one writer is
// driven by one thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantor {

using ZipSink = std::function<void(std::string_view bytes)>;

// MS-DOS time (low 16 bits) and date (high 16 bits) of a local calendar time,
// two-second resolution; years before 1980 give 1980-01-01 00:00:00 and years
// after 2107 give 2107-12-31 23:59:58, the limits of the field.
uint32_t zipDosDateTime(const std::tm& local);
// The same for epoch milliseconds, in the machine's local time zone.
uint32_t zipDosDateTime(int64_t epochMs);

class ZipWriter {
 public:
  explicit ZipWriter(ZipSink sink);

  // Starts an entry named `path` (UTF-8, "/" between folders) modified at
  // `modifiedMs`. Fails if an entry is open, after finish(), or when the name
  // is empty or longer than 65,535 bytes.
  //
  // `expectedSize` (negative: unknown) announces the entry's size: from
  // 4 GiB - 1 on, the local header carries a Zip64 extra field and the
  // entry's descriptor 64-bit sizes, so readers that stream through the
  // archive without its central directory know how long the descriptor is.
  Result<void> beginEntry(std::string_view path, int64_t modifiedMs, int64_t expectedSize = -1);
  // Passes the next bytes of the open entry to the sink.
  Result<void> write(std::string_view bytes);
  // Closes the open entry with its data descriptor.
  Result<void> endEntry();
  // Writes the central directory and the end records. No call may follow.
  Result<void> finish();

  uint64_t bytesWritten() const { return m_offset; }
  size_t entryCount() const { return m_entries.size(); }

 private:
  struct Entry {
    std::string name;
    uint32_t dosTime = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    bool zip64Header = false;  // the local header announced Zip64
  };

  void emit(std::string_view bytes);

  ZipSink m_sink;
  std::vector<Entry> m_entries;
  Entry m_current;
  bool m_open = false;
  bool m_finished = false;
  uint64_t m_offset = 0;
};

}  // namespace vantor
