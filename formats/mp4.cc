// MP4/M4A: the iTunes-style item list under moov/udta/meta/ilst and the
// movie header's duration.
#include <algorithm>

#include "formats/audio_tags.h"
#include "formats/audio_tags_internal.h"

namespace vantor::formats::detail {
namespace {

// When moov is not wholly in the buffer, at most 3 MiB of it is requested.
constexpr uint64_t kMoovFetchLimit = 3 * 1024 * 1024;
// After skipping an incomplete non-moov box, 256 KiB from its end is requested.
constexpr uint64_t kAfterBoxFetch = 262'144;
// Deeper nesting than any real file has; bounds the recursion on crafted input.
constexpr int kMaxDepth = 12;

// `end` can lie beyond the buffer, so readers check availability before touching the payload.
struct Box {
  uint64_t start = 0;
  uint64_t end = 0;      // may lie beyond the buffer
  uint64_t payload = 0;  // after the header
  char type[4] = {0, 0, 0, 0};
  bool is(const char* t) const { return std::equal(type, type + 4, t); }
};

// The box at `pos` inside a parent ending at `parentEnd`, or nothing when its
// header is unreadable or its size is impossible.
std::optional<Box> boxAt(const Source& src, uint64_t pos, uint64_t parentEnd) {
  // A header is a 32-bit big-endian size followed by a 4-character type.
  if (pos + 8 > parentEnd || !src.available(pos, 8)) return std::nullopt;
  Box b;
  b.start = pos;
  for (int i = 0; i < 4; ++i) b.type[i] = char(src.u8(pos + 4 + uint64_t(i)));
  uint64_t size = src.u32be(pos);
  uint64_t header = 8;
  // Size 1 means a 64-bit size follows and the header is 16 bytes. Size 0 means the box runs to
  // its parent's end.
  if (size == 1) {
    if (!src.available(pos + 8, 8)) return std::nullopt;
    size = src.u64be(pos + 8) & 0xFFFFFFFFu;
    header = 16;
  } else if (size == 0) {
    size = parentEnd - pos;
  }
  // Rejecting sizes smaller than the header makes each box end after its start, so walks always
  // move forward.
  if (size < 8 || size < header) return std::nullopt;
  b.payload = pos + header;
  b.end = pos + size;
  return b;
}

class Mp4Reader {
 public:
  explicit Mp4Reader(const Source& src) : m_src(src) {}

  // Walks top-level boxes. An incomplete moov sets `need` and `next` but is still visited for what
  // is present. Other incomplete boxes are skipped, and only the first of them asks for data.
  TagRecord read() {
    uint64_t pos = 0;
    uint64_t fileEnd = std::max<uint64_t>(m_src.fileSize, m_src.bytes.size());
    while (auto box = boxAt(m_src, pos, fileEnd)) {
      bool whole = m_src.available(box->start, box->end - box->start);
      if (!whole) {
        if (box->is("moov")) {
          m_r.need = box->end + 1024;
          m_r.next = ByteRange{box->start, std::min(box->end - box->start, kMoovFetchLimit)};
        } else if (!m_r.next) {
          m_r.next = ByteRange{box->end, kAfterBoxFetch};
          pos = box->end;
          continue;
        } else {
          pos = box->end;
          continue;
        }
      }
      visit(*box, 0, false);
      pos = box->end;
    }
    return std::move(m_r);
  }

 private:
  // Stops at the first box that overruns its parent, and beyond kMaxDepth.
  void children(uint64_t pos, uint64_t end, int depth, bool inIlst) {
    if (depth > kMaxDepth) return;
    while (auto box = boxAt(m_src, pos, end)) {
      if (box->end > end) return;
      visit(*box, depth, inIlst);
      pos = box->end;
    }
  }

  // ilst children are items. meta carries 4 bytes of version and flags before its children, hence
  // the + 4.
  void visit(const Box& box, int depth, bool inIlst) {
    if (inIlst) {
      item(box);
    } else if (box.is("moov") || box.is("udta") || box.is("trak") || box.is("mdia")) {
      children(box.payload, box.end, depth + 1, false);
    } else if (box.is("ilst")) {
      children(box.payload, box.end, depth + 1, true);
    } else if (box.is("meta")) {
      children(box.payload + 4, box.end, depth + 1, false);
    } else if (box.is("mvhd")) {
      movieHeader(box);
    }
  }

  // Version 0 reads a 32-bit scale and duration at offsets 20 and 24 from the box start. Version 1
  // widens the earlier fields, moving them to 28 and 32. A scale of 44100 and a duration of
  // 7938000 give 180 s; a scale of 0 sets nothing.
  void movieHeader(const Box& box) {
    if (!m_src.available(box.start, box.end - box.start)) return;
    int version = m_src.u8(box.payload);
    uint64_t scale, duration;
    if (version == 1) {
      if (!m_src.has(box.start + 40, 0) || box.start + 40 > box.end) return;
      scale = m_src.u32be(box.start + 28);
      duration = m_src.u64be(box.start + 32);
    } else {
      if (box.start + 28 > box.end) return;
      scale = m_src.u32be(box.start + 20);
      duration = m_src.u32be(box.start + 24);
    }
    if (scale) m_r.duration = double(duration) / double(scale);
  }

  // Uses the first data child. Its value starts 16 bytes into the data box, and byte 11 of that
  // box set to 14 marks a PNG cover.
  void item(const Box& box) {
    std::optional<Box> data;
    uint64_t pos = box.payload;
    while (auto child = boxAt(m_src, pos, box.end)) {
      if (child->end > box.end) break;
      if (child->is("data")) {
        data = child;
        break;
      }
      pos = child->end;
    }
    if (!data || !m_src.available(data->start, data->end - data->start) || data->start + 16 > data->end)
      return;
    uint64_t payload = data->start + 16;
    auto bytes = m_src.slice(payload, data->end - payload);
    auto text = [&] { return trimText(decodeUtf8(bytes)); };
    auto set = [](std::optional<std::string>& field, std::string v) {
      if (!v.empty()) field = std::move(v);
    };
    if (box.is("\xA9nam")) {
      set(m_r.title, text());
    } else if (box.is("\xA9"
                      "ART")) {
      set(m_r.artist, text());
    } else if (box.is("aART")) {
      set(m_r.albumArtist, text());
    } else if (box.is("\xA9"
                      "alb")) {
      set(m_r.album, text());
    } else if (box.is("\xA9"
                      "day")) {
      if (auto y = positiveInt(firstChars(text(), 4))) m_r.year = y;
    } else if (box.is("\xA9gen")) {
      set(m_r.genre, text());
    } else if (box.is("trkn") || box.is("disk")) {
      if (bytes.size() < 4) return;
      // The number is the 16-bit value at offset 2 of the payload. Zero leaves the field unset.
      int n = int(m_src.u16be(payload + 2));
      if (n > 0) (box.is("trkn") ? m_r.track : m_r.disc) = n;
    } else if (box.is("covr") && !m_r.cover && !bytes.empty()) {
      m_r.cover =
          Cover{m_src.u8(data->start + 11) == 14 ? "image/png" : "image/jpeg", {bytes.begin(), bytes.end()}};
    }
  }

  const Source& m_src;
  TagRecord m_r;
};

}  // namespace

// Each call reads with a fresh reader, so no record state carries over between calls.
TagRecord readMp4(const Source& src) { return Mp4Reader(src).read(); }

}  // namespace vantor::formats::detail
