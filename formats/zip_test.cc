#include "formats/zip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/json.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

uint32_t crcOf(std::string_view bytes) {
  return uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

uint16_t le16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }
uint64_t le64(std::string_view b, size_t at) { return le32(b, at) | uint64_t(le32(b, at + 4)) << 32; }

bool hasTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether the outside reader `name` can check an archive. scripts/bootstrap
// installs them, so under CI a missing one fails the test; elsewhere its
// check is left out with a loud line.
bool peer(const char* name) {
  if (hasTool(name)) return true;
  const char* ci = std::getenv("CI");
  if (ci && std::string_view(ci) == "true")
    ADD_FAILURE() << name << " is not installed (scripts/bootstrap installs it)";
  else
    std::fprintf(stderr, "SKIP: %s is not installed: this archive was NOT checked by it\n", name);
  return false;
}

int run(const std::string& command) { return std::system((command + " >&2").c_str()); }

// Debian's interpreter directly: a version-manager shim in PATH costs seconds per call.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string checker() { return std::string(VANTOR_FORMATS_TESTDATA) + "/../zip_check.py"; }

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Archive times are local times; pin the zone so the expected fields are
    // fixed, and give it back afterwards for the other tests of this binary.
    if (const char* tz = std::getenv("TZ")) m_tz = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    m_dir = fs::temp_directory_path() /
            ("zip_test_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    fs::remove_all(m_dir);
    if (m_tz)
      setenv("TZ", m_tz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  void save(const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }

  // Runs the Python zipfile check with `manifest`.
  void pythonCheck(const std::string& archive, const Json& manifest) {
    if (!peer(python().c_str())) return;
    std::ofstream(path("manifest.json")) << manifest.dump();
    EXPECT_EQ(run(python() + " " + checker() + " " + archive + " " + path("manifest.json")), 0);
  }

  fs::path m_dir;
  std::optional<std::string> m_tz;
};

Json entryJson(const std::string& name, uint64_t size, uint32_t crc, int extra, bool read) {
  return {{"name", name}, {"size", size}, {"crc", crc}, {"extra", extra}, {"read", read}};
}

TEST(ZipDosTime, FieldsAndLimits) {
  auto tmOf = [](int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
  };
  struct Case {
    std::tm when;
    uint16_t date, time;
  };
  const Case cases[] = {
      {tmOf(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
      {tmOf(2024, 2, 29, 13, 45, 59), uint16_t(44 << 9 | 2 << 5 | 29), uint16_t(13 << 11 | 45 << 5 | 29)},
      {tmOf(2024, 2, 29, 13, 45, 58), uint16_t(44 << 9 | 2 << 5 | 29), uint16_t(13 << 11 | 45 << 5 | 29)},
      {tmOf(2107, 12, 31, 23, 59, 58), uint16_t(127 << 9 | 12 << 5 | 31), uint16_t(23 << 11 | 59 << 5 | 29)},
      {tmOf(1979, 12, 31, 23, 59, 59), 0x0021, 0x0000},      // before the field's epoch
      {tmOf(2108, 1, 1, 0, 0, 0), uint16_t(127 << 9 | 12 << 5 | 31), uint16_t(23 << 11 | 59 << 5 | 29)},
      {tmOf(2000, 6, 15, 8, 5, 60), uint16_t(20 << 9 | 6 << 5 | 15), uint16_t(8 << 11 | 5 << 5 | 29)},  // leap second
  };
  for (const Case& c : cases) {
    uint32_t v = zipDosDateTime(c.when);
    EXPECT_EQ(v >> 16, c.date) << c.when.tm_year + 1900;
    EXPECT_EQ(v & 0xFFFF, c.time) << c.when.tm_year + 1900;
  }
}

TEST_F(ZipTest, StreamedArchiveIsReadByUnzipAndPython) {
  struct Input {
    std::string name;
    std::string bytes;
    size_t piece;  // how the bytes arrive
  };
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 255);
  const Input inputs[] = {
      {"leia-me.txt", "Olá, mundo!\n", 3},
      {"Fotos/Férias 2024/praia à noite — 日本.jpg", big, 65537},
      {"vazio.bin", "", 1},
      {"Fotos/outra.txt", std::string(100000, 'z'), 100000},
  };
  std::string archive;
  ZipWriter zip([&](std::string_view bytes) { archive.append(bytes); });
  const int64_t when = 1718454321000;  // 2024-06-15 12:25:21 UTC
  Json manifest = {{"zip64", false}, {"test_all", true}, {"entries", Json::array()}};
  std::vector<uint64_t> offsets;
  for (const Input& in : inputs) {
    offsets.push_back(zip.bytesWritten());
    ASSERT_TRUE(zip.beginEntry(in.name, when));
    for (size_t at = 0; at < in.bytes.size(); at += in.piece)
      ASSERT_TRUE(zip.write(std::string_view(in.bytes).substr(at, in.piece)));
    ASSERT_TRUE(zip.endEntry());
    manifest["entries"].push_back(entryJson(in.name, in.bytes.size(), crcOf(in.bytes), 0, true));
  }
  ASSERT_TRUE(zip.finish());
  EXPECT_EQ(zip.bytesWritten(), archive.size());
  EXPECT_EQ(zip.entryCount(), 4u);

  // Local headers: version 45, flags 0x0808, stored, zero CRC and sizes, no extra;
  // a 32-bit data descriptor follows each entry's bytes.
  for (size_t k = 0; k < std::size(inputs); ++k) {
    SCOPED_TRACE(inputs[k].name);
    size_t at = offsets[k];
    EXPECT_EQ(le32(archive, at), 0x04034b50u);
    EXPECT_EQ(le16(archive, at + 4), 45);
    EXPECT_EQ(le16(archive, at + 6), 0x0808);
    EXPECT_EQ(le16(archive, at + 8), 0);
    EXPECT_EQ(le16(archive, at + 10), 12 << 11 | 25 << 5 | 10);
    EXPECT_EQ(le16(archive, at + 12), 44 << 9 | 6 << 5 | 15);
    EXPECT_EQ(le32(archive, at + 14), 0u);
    EXPECT_EQ(le32(archive, at + 18), 0u);
    EXPECT_EQ(le32(archive, at + 22), 0u);
    EXPECT_EQ(le16(archive, at + 26), inputs[k].name.size());
    EXPECT_EQ(le16(archive, at + 28), 0);
    EXPECT_EQ(archive.substr(at + 30, inputs[k].name.size()), inputs[k].name);
    size_t desc = at + 30 + inputs[k].name.size() + inputs[k].bytes.size();
    EXPECT_EQ(le32(archive, desc), 0x08074b50u);
    EXPECT_EQ(le32(archive, desc + 4), crcOf(inputs[k].bytes));
    EXPECT_EQ(le32(archive, desc + 8), inputs[k].bytes.size());
    EXPECT_EQ(le32(archive, desc + 12), inputs[k].bytes.size());
    EXPECT_EQ(desc + 16, k + 1 < std::size(inputs) ? offsets[k + 1] : desc + 16);
  }
  EXPECT_EQ(le32(archive, archive.size() - 22), 0x06054b50u);
  EXPECT_EQ(archive.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_EQ(le32(archive, 0x00) , 0x04034b50u);
  // The empty file is CRC 0 and size 0.
  EXPECT_EQ(crcOf(""), 0u);

  save("a.zip", archive);
  if (peer("unzip")) {
    EXPECT_EQ(run("unzip -tqq " + path("a.zip")), 0);
    // unzip extracts the UTF-8 name as such.
    EXPECT_EQ(run("cd " + m_dir.string() + " && unzip -qq a.zip -d out"), 0);
    std::ifstream extracted(m_dir / "out" / inputs[1].name, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(extracted)), {});
    EXPECT_EQ(back, big);
  }
  pythonCheck(path("a.zip"), manifest);
}

TEST_F(ZipTest, MisuseIsRefused) {
  std::string out;
  ZipWriter zip([&](std::string_view b) { out.append(b); });
  EXPECT_FALSE(zip.write("x"));
  EXPECT_FALSE(zip.endEntry());
  EXPECT_FALSE(zip.beginEntry("", 0));
  EXPECT_FALSE(zip.beginEntry(std::string(65536, 'n'), 0));
  ASSERT_TRUE(zip.beginEntry(std::string(65535, 'n'), 0));
  EXPECT_FALSE(zip.beginEntry("b", 0)) << "an entry is open";
  EXPECT_FALSE(zip.finish()) << "an entry is open";
  ASSERT_TRUE(zip.endEntry());
  ASSERT_TRUE(zip.finish());
  EXPECT_FALSE(zip.beginEntry("c", 0));
  EXPECT_FALSE(zip.finish());
}

// Entry counts: the classic end record holds up to 65,534 entries; from
// 65,535 on (0xFFFF marks "see Zip64") the Zip64 end records carry the count.
TEST_F(ZipTest, Zip64OnlyWhenTheEntryCountNeedsIt) {
  for (size_t count : {size_t(65534), size_t(65535)}) {
    SCOPED_TRACE(count);
    std::string archive;
    ZipWriter zip([&](std::string_view b) { archive.append(b); });
    Json entries = Json::array();
    for (size_t i = 0; i < count; ++i) {
      std::string name = "d/" + std::to_string(i);
      ASSERT_TRUE(zip.beginEntry(name, 1718454321000));
      if (i % 1000 == 0) ASSERT_TRUE(zip.write(name));
      ASSERT_TRUE(zip.endEntry());
      entries.push_back(entryJson(name, i % 1000 == 0 ? name.size() : 0,
                                  i % 1000 == 0 ? crcOf(name) : 0, 0, i % 1000 == 0));
    }
    ASSERT_TRUE(zip.finish());
    bool zip64 = count >= 65535;
    size_t eocd = archive.size() - 22;
    EXPECT_EQ(le16(archive, eocd + 8), std::min<size_t>(count, 0xFFFF));
    EXPECT_EQ(le16(archive, eocd + 10), std::min<size_t>(count, 0xFFFF));
    ASSERT_EQ(le32(archive, eocd - 20) == 0x07064b50u, zip64);
    if (zip64) {
      size_t record = le64(archive, eocd - 20 + 8);
      EXPECT_EQ(le32(archive, record), 0x06064b50u);
      EXPECT_EQ(le64(archive, record + 4), 44u);
      EXPECT_EQ(le64(archive, record + 24), count);
      EXPECT_EQ(le64(archive, record + 32), count);
      EXPECT_EQ(le64(archive, record + 48), le32(archive, eocd + 16));  // directory offset
      EXPECT_EQ(le32(archive, eocd - 20 + 16), 1u);                      // disks
      save("many.zip", archive);
      if (peer("unzip")) EXPECT_EQ(run("unzip -tqq " + path("many.zip")), 0);
      pythonCheck(path("many.zip"), {{"zip64", true}, {"test_all", false}, {"entries", entries}});
    } else {
      EXPECT_EQ(archive.find(std::string("PK\x06\x06", 4)), std::string::npos);
    }
  }
}

// CRC-32 of `n` zero bytes without touching n bytes.
uint32_t crcOfZeros(uint64_t n) {
  static const std::string mib(1 << 20, '\0');
  uint32_t crcMib = crcOf(mib);
  uint32_t crc = 0;
  for (uint64_t whole = n >> 20; whole > 0; --whole)
    crc = uint32_t(crc32_combine64(crc, crcMib, 1 << 20));
  return uint32_t(crc32_combine64(crc, crcOf(std::string(n & ((1 << 20) - 1), '\0')), n & ((1 << 20) - 1)));
}

// Writes a small entry, one entry of zeros per size in `sizes`, then another
// small entry, to a sparse file: the zeros are holes on disk, so nothing near
// the gigabytes involved is stored. Returns each entry's local header offset.
class BigArchive {
 public:
  explicit BigArchive(const std::string& file) {
    m_fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
  }
  ~BigArchive() { ::close(m_fd); }

  std::vector<uint64_t> write(const std::vector<uint64_t>& sizes) {
    static const std::string zeros(8 << 20, '\0');
    ZipWriter zip([&](std::string_view b) {
      if (b.data() == zeros.data()) {
        ASSERT_GE(::lseek(m_fd, off_t(b.size()), SEEK_CUR), 0);  // leave a hole
      } else {
        ASSERT_EQ(::write(m_fd, b.data(), b.size()), ssize_t(b.size()));
      }
    });
    std::vector<uint64_t> offsets;
    auto entry = [&](const std::string& name, std::string_view bytes, uint64_t zeroCount) {
      offsets.push_back(zip.bytesWritten());
      ASSERT_TRUE(zip.beginEntry(name, 0));
      ASSERT_TRUE(zip.write(bytes));
      for (uint64_t n = zeroCount; n > 0;) {
        size_t piece = size_t(std::min<uint64_t>(n, zeros.size()));
        ASSERT_TRUE(zip.write(std::string_view(zeros).substr(0, piece)));
        n -= piece;
      }
      ASSERT_TRUE(zip.endEntry());
    };
    entry("primeiro.txt", "primeiro", 0);
    for (size_t k = 0; k < sizes.size(); ++k) entry("zeros-" + std::to_string(k) + ".bin", "", sizes[k]);
    entry("depois.txt", "depois dos 4 GiB", 0);
    EXPECT_TRUE(zip.finish());
    EXPECT_EQ(uint64_t(::lseek(m_fd, 0, SEEK_CUR)), zip.bytesWritten());
    offsets.push_back(zip.bytesWritten());
    return offsets;
  }

  std::string readAt(uint64_t at, size_t n) const {
    std::string b(n, '\0');
    EXPECT_EQ(::pread(m_fd, b.data(), n, off_t(at)), ssize_t(n));
    return b;
  }

  // The data descriptor of the entry at `offset` named `name` with `size` bytes.
  std::string descriptor(uint64_t offset, const std::string& name, uint64_t size) const {
    return readAt(offset + 30 + name.size() + size, size >= 0xFFFFFFFFull ? 24 : 16);
  }

 private:
  int m_fd = -1;
};

TEST_F(ZipTest, Zip64ForSizesAndOffsetsWithoutStoringGigabytes) {
  const uint64_t below = 0xFFFFFFFEull;  // the largest size the classic fields hold
  const uint64_t above = 0x100000000ull;
  BigArchive big(path("big.zip"));
  std::vector<uint64_t> offsets = big.write({below, above});

  std::string d1 = big.descriptor(offsets[1], "zeros-0.bin", below);
  EXPECT_EQ(le32(d1, 0), 0x08074b50u);
  EXPECT_EQ(le32(d1, 4), crcOfZeros(below));
  EXPECT_EQ(le32(d1, 8), below);
  EXPECT_EQ(le32(d1, 12), below);
  EXPECT_EQ(offsets[1] + 30 + 11 + below + 16, offsets[2]);
  std::string d2 = big.descriptor(offsets[2], "zeros-1.bin", above);
  EXPECT_EQ(le32(d2, 4), crcOfZeros(above));
  EXPECT_EQ(le64(d2, 8), above);
  EXPECT_EQ(le64(d2, 16), above);
  EXPECT_EQ(offsets[2] + 30 + 11 + above + 24, offsets[3]);
  EXPECT_GT(offsets[3], 0xFFFFFFFFull);

  const std::string first = "primeiro", last = "depois dos 4 GiB";
  Json manifest = {{"zip64", true},
                   {"test_all", false},
                   {"entries",
                    {entryJson("primeiro.txt", first.size(), crcOf(first), 0, true),
                     entryJson("zeros-0.bin", below, crcOfZeros(below), 0, false),
                     entryJson("zeros-1.bin", above, crcOfZeros(above), 28, false),
                     entryJson("depois.txt", last.size(), crcOf(last), 12, true)}}};
  pythonCheck(path("big.zip"), manifest);
  if (peer("unzip"))  // only the small entries: testing gigabytes of zeros adds nothing
    EXPECT_EQ(run("unzip -tqq " + path("big.zip") + " primeiro.txt depois.txt"), 0);
}

// A size announced at the start lets the local header say "Zip64" before
// the bytes pass, so a reader streaming through the archive reads the
// 64-bit descriptor correctly even though only a few bytes were written.
TEST_F(ZipTest, AnnouncedBigEntryCarriesZip64InItsLocalHeader) {
  std::string out;
  ZipWriter zip([&](std::string_view b) { out += b; });
  const std::string body = "abc", other = "pequeno";
  ASSERT_TRUE(zip.beginEntry("anunciado.bin", 0, int64_t(5) << 30));
  ASSERT_TRUE(zip.write(body));
  ASSERT_TRUE(zip.endEntry());
  const size_t second = out.size();
  ASSERT_TRUE(zip.beginEntry("pequeno.txt", 0, int64_t(other.size())));
  ASSERT_TRUE(zip.write(other));
  ASSERT_TRUE(zip.endEntry());
  ASSERT_TRUE(zip.finish());

  EXPECT_EQ(le32(out, 18), 0xFFFFFFFFu);  // sizes: see the Zip64 extra field
  EXPECT_EQ(le32(out, 22), 0xFFFFFFFFu);
  EXPECT_EQ(le16(out, 28), 20);
  const size_t extra = 30 + std::string("anunciado.bin").size();
  EXPECT_EQ(le16(out, extra), 0x0001);
  EXPECT_EQ(le16(out, extra + 2), 16);
  const size_t descriptor = extra + 20 + body.size();
  EXPECT_EQ(le32(out, descriptor), 0x08074b50u);
  EXPECT_EQ(le64(out, descriptor + 8), body.size());
  EXPECT_EQ(le64(out, descriptor + 16), body.size());
  EXPECT_EQ(descriptor + 24, second);
  // An ordinary announced size keeps the classic header.
  EXPECT_EQ(le16(out, second + 28), 0);
  EXPECT_EQ(le32(out, second + 18), 0u);

  save("announced.zip", out);
  pythonCheck(path("announced.zip"),
              {{"zip64", true},
               {"test_all", true},
               {"entries",
                {entryJson("anunciado.bin", body.size(), crcOf(body), 28, true),
                 entryJson("pequeno.txt", other.size(), crcOf(other), 0, true)}}});
  if (peer("unzip")) EXPECT_EQ(run("unzip -tqq " + path("announced.zip")), 0);
}

// The exact boundary: a file of 0xFFFFFFFF bytes no longer fits (the value
// means "see Zip64"), so it gets the 64-bit descriptor and extra field.
// Info-ZIP's unzip misreads the entries that follow such a file (it keeps the
// previous entry's 0xFFFFFFFF when parsing the next extra field), so only
// Python's reader judges this archive.
TEST_F(ZipTest, FileOfExactlyFourGiBMinusOneUsesZip64) {
  const uint64_t limit = 0xFFFFFFFFull;
  BigArchive big(path("limit.zip"));
  std::vector<uint64_t> offsets = big.write({limit});
  std::string d = big.descriptor(offsets[1], "zeros-0.bin", limit);
  EXPECT_EQ(le32(d, 0), 0x08074b50u);
  EXPECT_EQ(le64(d, 8), limit);
  EXPECT_EQ(le64(d, 16), limit);
  const std::string first = "primeiro", last = "depois dos 4 GiB";
  pythonCheck(path("limit.zip"),
              {{"zip64", true},
               {"test_all", false},
               {"entries",
                {entryJson("primeiro.txt", first.size(), crcOf(first), 0, true),
                 entryJson("zeros-0.bin", limit, crcOfZeros(limit), 28, false),
                 entryJson("depois.txt", last.size(), crcOf(last), 12, true)}}});
}

}  // namespace
}  // namespace vantor
