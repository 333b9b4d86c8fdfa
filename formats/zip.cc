/*
 * Writes a ZIP archive as a single forward stream. Every entry is stored uncompressed, its local
 * header goes out before the data, and its CRC-32 and sizes follow in a data descriptor, so
 * nothing already emitted is rewritten. ZipWriter keeps a running offset of all bytes passed to
 * the sink and a list of finished entries. finish() turns that list into the central directory and
 * end records, switching to Zip64 fields when a count, size or offset does not fit. Calls must go
 * beginEntry, any number of writes, then endEntry for each entry, and finally finish once.
 */
#include "formats/zip.h"

#include <zlib.h>

#include <algorithm>

namespace vantor {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;

constexpr uint16_t kVersion = 45;                   // Zip64-capable readers
constexpr uint16_t kMadeBy = (3 << 8) | kVersion;   // host 3: Unix
constexpr uint16_t kFlags = 0x0808;                 // data descriptor + UTF-8 names
constexpr uint32_t kUnixFileAttributes = 0100664u << 16;  // regular file, rw-rw-r--
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMax16 = 0xFFFF;

// Little-endian, as every ZIP field is; put32 and put64 are built from put16.
void put16(std::string& out, uint64_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

}  // namespace

uint32_t zipDosDateTime(const std::tm& t) {
  int year = t.tm_year + 1900;
  // DOS dates start in 1980, so earlier times become 1 January 1980 at 00:00:00.
  if (year < 1980) return (uint32_t(0 << 9 | 1 << 5 | 1) << 16);
  // The 7-bit year field ends at 1980 + 127 = 2107, so later times clamp to 31 December 2107 at
  // 23:59:58.
  if (year > 2107) return (uint32_t(127 << 9 | 12 << 5 | 31) << 16) | uint32_t(23 << 11 | 59 << 5 | 29);
  uint32_t date = uint32_t((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  // DOS time counts two-second steps; a leap second 60 is first capped at 59, which gives step 29.
  uint32_t time = uint32_t(t.tm_hour << 11 | t.tm_min << 5 | std::min(t.tm_sec, 59) / 2);
  return date << 16 | time;
}

uint32_t zipDosDateTime(int64_t epochMs) {
  // Floor division so that times before 1970 land on the right second.
  int64_t seconds = epochMs / 1000 - (epochMs % 1000 < 0 ? 1 : 0);
  std::time_t when = std::time_t(seconds);
  std::tm local{};
  // When the time cannot be converted, the empty tm reads as year 1900, which clamps to 1 January
  // 1980.
  if (!localtime_r(&when, &local)) return zipDosDateTime(std::tm{});
  return zipDosDateTime(local);
}

ZipWriter::ZipWriter(ZipSink sink) : m_sink(std::move(sink)) {}

// Empty writes are dropped. The offset counts every byte handed to the sink and becomes each
// entry's local header offset and the directory's position.
void ZipWriter::emit(std::string_view bytes) {
  if (bytes.empty()) return;
  m_sink(bytes);
  m_offset += bytes.size();
}

Result<void> ZipWriter::beginEntry(std::string_view path, int64_t modifiedMs, int64_t expectedSize) {
  if (m_open || m_finished) return Error("Arquivo ZIP em estado inválido.");
  // The name length must fit its 16-bit field.
  if (path.empty() || path.size() > kMax16) return Error("Nome inválido para o arquivo ZIP.");
  m_current = Entry{std::string(path), zipDosDateTime(modifiedMs), 0, 0, m_offset};
  // A size known to reach 0xFFFFFFFF marks the entry as Zip64 from its first header; a negative
  // size means the size is unknown.
  m_current.zip64Header = expectedSize >= 0 && uint64_t(expectedSize) >= kMax32;
  const uint32_t sizeField = m_current.zip64Header ? kMax32 : 0;
  std::string header;
  // 30 fixed header bytes, the name, and 20 bytes for a possible Zip64 extra field.
  header.reserve(30 + path.size() + 20);
  put32(header, kLocalSignature);
  put16(header, kVersion);
  put16(header, kFlags);
  put16(header, 0);  // stored
  put16(header, m_current.dosTime & 0xFFFF);
  put16(header, m_current.dosTime >> 16);
  // With flag bit 3 set, the CRC and sizes stay zero here; a Zip64 entry instead writes 0xFFFFFFFF
  // to send readers to its extra field.
  put32(header, 0);  // CRC-32, sizes: in the data descriptor
  put32(header, sizeField);
  put32(header, sizeField);
  put16(header, path.size());
  put16(header, m_current.zip64Header ? 20 : 0);
  header += path;
  if (m_current.zip64Header) {
    put16(header, 0x0001);  // Zip64 extra: the sizes follow in the descriptor
    put16(header, 16);
    put64(header, 0);
    put64(header, 0);
  }
  m_open = true;
  emit(header);
  return {};
}

Result<void> ZipWriter::write(std::string_view bytes) {
  if (!m_open) return Error("Arquivo ZIP em estado inválido.");
  // The CRC continues from earlier calls, so it covers all of the entry's bytes in order.
  m_current.crc = uint32_t(crc32_z(m_current.crc, reinterpret_cast<const Bytef*>(bytes.data()),
                                   bytes.size()));
  m_current.size += bytes.size();
  emit(bytes);
  return {};
}

Result<void> ZipWriter::endEntry() {
  if (!m_open) return Error("Arquivo ZIP em estado inválido.");
  std::string descriptor;
  put32(descriptor, kDescriptorSignature);
  put32(descriptor, m_current.crc);
  // The descriptor widens to 64-bit sizes when the data grew past 32 bits or the header announced
  // Zip64, so the two agree.
  if (m_current.size >= kMax32 || m_current.zip64Header) {
    put64(descriptor, m_current.size);  // compressed = uncompressed: stored
    put64(descriptor, m_current.size);
  } else {
    put32(descriptor, m_current.size);
    put32(descriptor, m_current.size);
  }
  m_open = false;
  m_entries.push_back(std::move(m_current));
  m_current = Entry{};
  emit(descriptor);
  return {};
}

Result<void> ZipWriter::finish() {
  // finish runs only once, and only when no entry is open.
  if (m_open || m_finished) return Error("Arquivo ZIP em estado inválido.");
  m_finished = true;
  uint64_t directoryOffset = m_offset;
  bool zip64 = false;
  std::string out;
  for (const Entry& e : m_entries) {
    // An entry announced as Zip64 keeps its sizes in the extra field here
    // too, matching its local header and descriptor.
    bool big = e.size >= kMax32 || e.zip64Header;
    bool far = e.offset >= kMax32;
    zip64 = zip64 || big || far;
    // A field holds 0xFFFFFFFF exactly when its value sits in the Zip64 extra
    // field, which is how readers know which values the extra carries.
    bool offsetInExtra = big || far;
    // The extra field holds a 4-byte tag and length, then 8 bytes per value: both sizes and the
    // offset (28), or the offset alone (12).
    uint16_t extra = big ? 28 : far ? 12 : 0;
    put32(out, kCentralSignature);
    put16(out, kMadeBy);
    put16(out, kVersion);
    put16(out, kFlags);
    put16(out, 0);
    put16(out, e.dosTime & 0xFFFF);
    put16(out, e.dosTime >> 16);
    put32(out, e.crc);
    put32(out, big ? kMax32 : e.size);
    put32(out, big ? kMax32 : e.size);
    put16(out, e.name.size());
    put16(out, extra);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, kUnixFileAttributes);
    put32(out, offsetInExtra ? kMax32 : e.offset);
    out += e.name;
    if (extra) {
      put16(out, 0x0001);
      put16(out, extra - 4);
      if (big) {
        put64(out, e.size);
        put64(out, e.size);
      }
      put64(out, e.offset);
    }
    // Hand the directory to the sink in pieces so a huge archive does not
    // build it whole in memory.
    if (out.size() >= (1 << 20)) {
      emit(out);
      out.clear();
    }
  }
  emit(out);
  out.clear();
  uint64_t directorySize = m_offset - directoryOffset;
  uint64_t count = m_entries.size();
  // The end record also needs Zip64 when the entry count fills 16 bits or the directory's size or
  // offset fills 32 bits.
  zip64 = zip64 || count >= kMax16 || directoryOffset >= kMax32 || directorySize >= kMax32;
  if (zip64) {
    uint64_t recordOffset = m_offset;
    put32(out, kZip64EndSignature);
    // 44 is the size of the record that follows its signature and this length field.
    put64(out, 44);
    put16(out, kVersion);
    put16(out, kVersion);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directorySize);
    put64(out, directoryOffset);
    put32(out, kZip64LocatorSignature);
    // The locator names disk 0, the Zip64 record's offset, and one disk in total.
    put32(out, 0);
    put64(out, recordOffset);
    put32(out, 1);
  }
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  // Fields that overflow hold their maximum value, which tells readers to use the Zip64 record.
  put16(out, std::min(count, kMax16));
  put16(out, std::min(count, kMax16));
  put32(out, std::min(directorySize, kMax32));
  put32(out, std::min(directoryOffset, kMax32));
  put16(out, 0);
  emit(out);
  return {};
}

}  // namespace vantor
