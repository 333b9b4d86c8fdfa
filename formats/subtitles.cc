/*
 * Turns subtitle file bytes into timed plain-text cues and picks subtitle files for a video.
 * decodeSubtitleText keeps valid UTF-8 as is and otherwise maps each byte through Windows-1252.
 * parseSubtitles normalises line ends, splits blocks on blank lines, reads the first arrow line as
 * the timing and strips markup from the lines after it; loadSubtitles chains the two behind a size
 * limit. cueAt searches the start-sorted cues that parseSubtitles returns, and subtitleCandidates
 * ranks sibling names by lower-cased base name, an order automaticSubtitle then relies on.
 */
#include "formats/subtitles.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "formats/audio_tags_internal.h"

namespace vantor::formats {
namespace {

// Code points for the bytes 0x80 to 0x9F, indexed by byte minus 0x80; every other byte maps to the
// code point of the same value.
constexpr std::array<uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes at most three bytes, enough for any code point below 0x10000, which covers the table and
// single bytes.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUtf8(std::span<const uint8_t> b) {
  size_t i = 0;
  while (i < b.size()) {
    uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF;
    // Lead bytes C0, C1 and F5 upwards fail; lo and hi narrow the second byte: E0 needs A0 or more
    // (no overlong form), ED at most 9F (no surrogates), F0 at least 90, F4 at most 8F (nothing
    // past U+10FFFF).
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The n continuation bytes must all lie inside the data, so a sequence cut at the end fails.
    if (i + n >= b.size()) return false;
    if (b[i + 1] < lo || b[i + 1] > hi) return false;
    for (size_t k = 2; k <= n; ++k)
      if (b[i + k] < 0x80 || b[i + k] > 0xBF) return false;
    i += n + 1;
  }
  return true;
}

// Example: "1:02.250" gives parts 1 and 2 with 250 ms, so 62.25 s; "1:2:3" gives 3723 s; a lone
// "1" has one part and fails.
std::optional<double> parseTime(std::string_view s) {
  // [hours:]minutes:seconds[(.|,)fraction of 1 to 3 digits]
  std::vector<long long> parts;
  size_t i = 0;
  while (true) {
    size_t start = i;
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Once a value reaches the cap it stops growing, so a long digit run cannot overflow.
      if (v < 100'000'000) v = v * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    parts.push_back(v);
    // A third colon is not consumed, so more than three parts leave text behind and fail.
    if (i < s.size() && s[i] == ':' && parts.size() < 3) {
      ++i;
      continue;
    }
    break;
  }
  if (parts.size() < 2) return std::nullopt;
  double ms = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    ++i;
    size_t start = i;
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4) v = v * 10 + (s[i++] - '0');
    size_t digits = i - start;
    if (digits < 1 || digits > 3) return std::nullopt;
    // Pads to milliseconds: "5" becomes 500 and "25" becomes 250.
    for (size_t k = digits; k < 3; ++k) v *= 10;
    ms = v;
  }
  // Anything after the time, including spaces, makes it invalid; callers trim first.
  if (i != s.size()) return std::nullopt;
  long long h = parts.size() == 3 ? parts[0] : 0;
  long long m = parts[parts.size() - 2];
  long long sec = parts.back();
  return double(h * 3600 + m * 60 + sec) + ms / 1000;
}

// ASCII white space only; it ends the end-time word so cue settings after it are dropped.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Trims white space as the subtitle files' other readers do: every Unicode
// space, no-break spaces and byte order marks included.
std::string trim(std::string_view s) { return detail::trimText(s); }

// Markup removed: <tags>, {\override} groups; the four entities decoded.
std::string plainText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // A '<' without a later '>' is kept as text.
    if (s[i] == '<') {
      size_t close = s.find('>', i + 1);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    // Only a brace followed by a backslash starts an override group; other braces stay.
    if (s[i] == '{' && i + 1 < s.size() && s[i + 1] == '\\') {
      size_t close = s.find('}', i + 2);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    out += s[i++];
  }
  std::string decoded;
  decoded.reserve(out.size());
  // Entities are decoded after stripping, so "&lt;3&gt;" survives as "<3>"; &nbsp; becomes U+00A0,
  // which the final trim removes at either end.
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xC2\xA0"}};
  for (size_t i = 0; i < out.size();) {
    bool matched = false;
    if (out[i] == '&') {
      for (const auto& [entity, value] : kEntities) {
        if (std::string_view(out).substr(i, entity.size()) == entity) {
          decoded += value;
          i += entity.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) decoded += out[i++];
  }
  return trim(decoded);
}

// Lower-cases with ICU's root locale, so results do not depend on the device language.
std::string lowerCase(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Only the last extension goes: "Episode 02.pt-br.srt" becomes "episode 02.pt-br".
std::string baseName(std::string_view name) {
  size_t dot = name.rfind('.');
  return lowerCase(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// `suffix` must already be lower case; only the name's tail is lowered.
bool endsWithCI(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  std::string tail = lowerCase(name.substr(name.size() - suffix.size()));
  return tail == suffix;
}

// Example: base "episode 02.pt-br" against "episode 02" scores 80 for the dot, plus 10 as it ends
// in "pt-br" after a '.'.
int score(const std::string& base, const std::string& videoBase) {
  int s = 0;
  if (base == videoBase) {
    s = 100;
  } else if (base.starts_with(videoBase + ".")) {
    s = 80;
  } else if (base.starts_with(videoBase)) {
    s = 40;
  }
  static const char* const kPortuguese[] = {"pt", "por", "pt-br", "ptbr", "portugues", "português", "br"};
  for (const char* lang : kPortuguese) {
    std::string_view l = lang;
    // Requiring base to be longer leaves room for the separator character read next.
    if (base.size() > l.size() && base.ends_with(l)) {
      char sep = base[base.size() - l.size() - 1];
      if (sep == '.' || sep == '-' || sep == '_' || sep == ' ') {
        s += 10;
        break;
      }
    }
  }
  return s;
}

}  // namespace

std::string decodeSubtitleText(std::span<const uint8_t> bytes) {
  std::string text;
  if (isValidUtf8(bytes)) {
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    // Reserves extra room because bytes from 0x80 up take two or three bytes in UTF-8.
    text.reserve(bytes.size() + bytes.size() / 4);
    for (uint8_t b : bytes) appendUtf8(text, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b);
  }
  // Erases the three-byte UTF-8 byte order mark from the start of the decoded text.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::vector<SubtitleCue> parseSubtitles(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Lone CR and CRLF both become one LF, so block splitting sees only "\n\n".
    if (input[i] == '\r') {
      text += '\n';
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      text += input[i];
    }
  }

  std::vector<SubtitleCue> cues;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t blockEnd = text.find("\n\n", pos);
    if (blockEnd == std::string::npos) blockEnd = text.size();
    std::string_view block(text.data() + pos, blockEnd - pos);
    pos = blockEnd;
    while (pos < text.size() && text[pos] == '\n') ++pos;

    std::vector<std::string_view> lines;
    // The `<=` bound also yields the last line when the block has no trailing newline.
    for (size_t i = 0; i <= block.size();) {
      size_t nl = block.find('\n', i);
      if (nl == std::string_view::npos) nl = block.size();
      std::string_view line = block.substr(i, nl - i);
      // Lines that trim to nothing are dropped, so a cue body never holds a blank line.
      if (!trim(line).empty()) lines.push_back(line);
      i = nl + 1;
    }
    size_t timing = 0;
    while (timing < lines.size() && lines[timing].find("-->") == std::string_view::npos) ++timing;
    if (timing == lines.size()) continue;

    std::string_view t = lines[timing];
    size_t arrow = t.find("-->");
    auto start = parseTime(trim(t.substr(0, arrow)));
    std::string after = trim(t.substr(arrow + 3));
    size_t wordEnd = 0;
    while (wordEnd < after.size() && !isSpace(after[wordEnd])) ++wordEnd;
    auto end = parseTime(std::string_view(after).substr(0, wordEnd));
    // The cue is dropped if either time fails or it does not end after it starts.
    if (!start || !end || *end <= *start) continue;

    std::string body;
    for (size_t i = timing + 1; i < lines.size(); ++i) {
      if (i > timing + 1) body += '\n';
      body += lines[i];
    }
    std::string plain = plainText(body);
    if (plain.empty()) continue;
    cues.push_back({*start, *end, std::move(plain)});
  }
  // Stable sort keeps file order among cues with the same start.
  std::stable_sort(cues.begin(), cues.end(),
                   [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
  return cues;
}

Result<std::vector<SubtitleCue>> loadSubtitles(std::span<const uint8_t> bytes) {
  // A file of exactly kMaxSubtitleBytes is still accepted.
  if (bytes.size() > kMaxSubtitleBytes) return Error("Arquivo grande demais para ser legenda.");
  std::vector<SubtitleCue> cues = parseSubtitles(decodeSubtitleText(bytes));
  if (cues.empty()) return Error("Não encontrei falas nesse arquivo (use .srt ou .vtt).");
  return cues;
}

const SubtitleCue* cueAt(const std::vector<SubtitleCue>& cues, double time, double delay) {
  // A positive delay shifts the lookup earlier: at time 12.5 with delay 2 the cue at 10.5 is
  // searched.
  double t = time - delay;
  auto it = std::upper_bound(cues.begin(), cues.end(), t,
                             [](double v, const SubtitleCue& c) { return v < c.start; });
  if (it == cues.begin()) return nullptr;
  // `last` is the final cue starting at or before t; cues after it cannot show yet.
  size_t last = size_t(it - cues.begin()) - 1;
  // Overlapping cues: a short one may end while an earlier, longer one is
  // still on screen.
  for (size_t k = 0; k < 4 && k <= last; ++k) {
    const SubtitleCue& c = cues[last - k];
    if (c.start <= t && t < c.end) return &c;
  }
  return nullptr;
}

std::vector<SubtitleCandidate> subtitleCandidates(std::string_view videoName,
                                                  const std::vector<std::string>& siblingNames) {
  std::string videoBase = baseName(videoName);
  std::vector<SubtitleCandidate> out;
  for (const std::string& name : siblingNames) {
    // Extensions match in any case, so "Outro.SRT" counts.
    if (!endsWithCI(name, ".srt") && !endsWithCI(name, ".vtt")) continue;
    out.push_back({name, score(baseName(name), videoBase)});
  }
  // Higher score first; equal scores by name in byte order.
  std::stable_sort(out.begin(), out.end(), [](const SubtitleCandidate& a, const SubtitleCandidate& b) {
    return a.score != b.score ? a.score > b.score : a.name < b.name;
  });
  return out;
}

std::optional<size_t> automaticSubtitle(std::string_view videoName,
                                        const std::vector<SubtitleCandidate>& candidates) {
  std::string videoBase = baseName(videoName);
  // Relies on candidates being ranked, so the first match is the best one.
  for (size_t i = 0; i < candidates.size(); ++i)
    if (baseName(candidates[i].name).starts_with(videoBase)) return i;
  return std::nullopt;
}

}  // namespace vantor::formats
