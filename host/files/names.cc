/*
 * Turns arbitrary text into file names. sanitizeName decodes UTF-8 into code points, replaces
 * separator, wildcard and control characters, trims Unicode white space and trailing dots, caps
 * the length at 180 code points and prefixes reserved Windows device names. fitNameBytes then
 * shortens a name to a byte budget, keeping the extension when the stem can keep 16 bytes.
 * numberedName inserts " (n)" before the last extension. Working on code points keeps every cut in
 * sanitizeName on a character boundary; cutUtf8 gets the same result on bytes by stepping back
 * over continuation bytes.
 */
#include "host/files/names.h"

#include <vector>

namespace vantor::host {
namespace {

// Decodes UTF-8 (the text is valid: it comes from JSON) into code points.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    // The lead byte's high bits fix the sequence length (0xxxxxxx is 1 byte, 110xxxxx is 2,
    // 1110xxxx is 3, 11110xxx is 4), and its low bits start the code point.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1f;
      len = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0f;
      len = 3;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      len = 4;
    } else {
      // A continuation byte or other byte that cannot lead becomes U+FFFD, and only that one byte
      // is skipped, so decoding resumes right after it.
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    // A sequence cut short by the end of the text yields one U+FFFD and stops, so no byte past
    // s.size() is read.
    if (i + len > s.size()) {
      out.push_back(0xfffd);
      break;
    }
    // Each continuation byte adds six bits: for "é" (C3 A9), 0x03 << 6 | 0x29 gives 0xE9.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Writes code points [begin, end) back as UTF-8, choosing 1 to 4 bytes by the value's range, so
// characters that sanitizeName leaves alone come out as they went in.
std::string encode(const std::vector<char32_t>& cps, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    char32_t cp = cps[i];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

// Unicode White_Space.
bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Narrows [begin, end) in place; a range that is all white space ends empty, with begin == end.
void trim(const std::vector<char32_t>& cps, size_t& begin, size_t& end) {
  while (begin < end && isSpace(cps[begin])) ++begin;
  while (end > begin && isSpace(cps[end - 1])) --end;
}

// Only the part before the first dot counts, trimmed and with ASCII letters upper-cased, so "Con
// .log" tests "CON" and "lpt9.tar.gz" tests "LPT9"; any non-ASCII character means no match.
bool isReservedDevice(const std::vector<char32_t>& cps, size_t begin, size_t end) {
  size_t stop = begin;
  while (stop < end && cps[stop] != U'.') ++stop;
  size_t b = begin, e = stop;
  trim(cps, b, e);
  std::string head;
  for (size_t i = b; i < e; ++i) {
    char32_t c = cps[i];
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c >= 0x80) return false;
    head += static_cast<char>(c);
  }
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  // COM and LPT match only with exactly one digit after them: "COM1" is 4 characters and matches,
  // "COM10" is 5 and does not.
  return head.size() == 4 && (head.compare(0, 3, "COM") == 0 || head.compare(0, 3, "LPT") == 0) &&
         head[3] >= '0' && head[3] <= '9';
}

}  // namespace

std::string sanitizeName(std::string_view name) {
  std::vector<char32_t> cps = decode(name);
  for (auto& c : cps) {
    switch (c) {
      case U'\\':
      case U'/':
      case U':':
      case U'*':
      case U'?':
      case U'"':
      case U'<':
      case U'>':
      case U'|':
        c = U'_';
        break;
      default:
        // Characters are replaced rather than removed, and anything below 0x20 (tab, newline and
        // the other C0 controls) becomes "_" as well.
        if (c < 0x20) c = U'_';
    }
  }
  size_t begin = 0, end = cps.size();
  trim(cps, begin, end);
  // Dots and spaces both go from the end, until neither is left: Windows
  // drops them from a name silently, so "a. ." would be written as "a"
  // while the program kept calling it "a. ".
  while (end > begin && (cps[end - 1] == U'.' || isSpace(cps[end - 1]))) --end;
  // Reached for "", "   ", ".." and "..." alike, since trimming removed everything.
  if (begin == end) return "arquivo";
  // The cap counts code points, so 200 "é" keep 180 (360 bytes); keeping within a byte limit is
  // left to fitNameBytes.
  if (end - begin > 180) {
    end = begin + 180;
    while (end > begin && (cps[end - 1] == U'.' || isSpace(cps[end - 1]))) --end;  // the cut may end on one
  }
  std::string out = encode(cps, begin, end);
  // The device check runs on the range after the cut, and the "_" goes in front outside the 180
  // counted characters.
  if (isReservedDevice(cps, begin, end)) out.insert(0, "_");
  return out;
}

namespace {

// The longest prefix of `text` within `maxBytes` that ends at a character
// boundary.
std::string cutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte dropped. While it is a continuation byte (10xxxxxx), the cut would
  // split a character, so end moves back to that character's lead byte. For 100 "é" and 21 bytes,
  // byte 21 is a continuation byte, so 20 bytes are kept.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string fitNameBytes(const std::string& name, size_t maxBytes) {
  if (maxBytes == 0 || name.size() <= maxBytes) return name;
  size_t dot = name.rfind('.');
  // A stem of at least 16 bytes must remain beside the extension.
  if (dot != std::string::npos && dot != 0 && name.size() - dot + 16 <= maxBytes) {
    std::string ext = name.substr(dot);
    std::string stem = cutUtf8(name.substr(0, dot), maxBytes - ext.size());
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
    // A stem emptied by the trimming falls through to cutting the whole name.
    if (!stem.empty()) return stem + ext;
  }
  std::string cut = cutUtf8(name, maxBytes);
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '.')) cut.pop_back();
  // A cut that is all spaces and dots gets the same fallback name as sanitizeName.
  return cut.empty() ? "arquivo" : cut;
}

std::string numberedName(const std::string& name, unsigned n) {
  size_t dot = name.rfind('.');
  std::string stem = name, ext;
  // "arquivo.tar.gz" splits into "arquivo.tar" and ".gz"; for ".bashrc", whose only dot is at 0,
  // and for "LEIAME", which has no dot, the number goes at the end.
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  return stem + " (" + std::to_string(n) + ")" + ext;
}

}  // namespace vantor::host
