/*
 * Classifies drive items into kinds and search type groups and picks folder colours. fileKind
 * tries its rules in a fixed order and returns the first match, checking the lowercased MIME type
 * and the extension after the last dot. The kind and group tables hold names, Portuguese labels
 * and colours and are indexed by enum value. folderColour prefers an explicit colour, then a role
 * colour, then a palette entry chosen from a 32-bit hash of the name, so the same name gives the
 * same colour everywhere.
 */
#include "engine/model/file_kind.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace vantor::engine {
namespace {

// Lowers ASCII letters only; bytes of other UTF-8 characters pass through unchanged.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool containsAny(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view p) { return value.find(p) != std::string_view::npos; });
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

struct KindInfo {
  FileKind kind;
  std::string_view name;
  std::string_view label;
  std::string_view colour;
};

// info() indexes this table by the FileKind value, so its rows must stay in the enum's order.
// Folder has no colour.
constexpr std::array<KindInfo, 12> kKinds{{
    {FileKind::Folder, "folder", "Pasta", ""},
    {FileKind::Image, "image", "Imagem", "#c0563f"},
    {FileKind::Video, "video", "Vídeo", "#b4577f"},
    {FileKind::Audio, "audio", "Áudio", "#7a63b0"},
    {FileKind::Pdf, "pdf", "PDF", "#b42332"},
    {FileKind::Sheet, "sheet", "Planilha", "#2f7d55"},
    {FileKind::Slides, "slides", "Apresentação", "#c98a1e"},
    {FileKind::Doc, "doc", "Documento", "#3b6ea8"},
    {FileKind::Zip, "zip", "Arquivo compactado", "#7a756c"},
    {FileKind::Code, "code", "Código", "#2f7480"},
    {FileKind::Text, "text", "Texto", "#7a756c"},
    {FileKind::Other, "other", "Arquivo", "#7a756c"},
}};

const KindInfo& info(FileKind kind) { return kKinds[static_cast<size_t>(kind)]; }

struct GroupInfo {
  TypeGroup group;
  std::string_view name;
  std::string_view label;
};

// Indexed by TypeGroup value, so rows follow the enum's order; groupsInPanelOrder copies this
// order for the filter panel.
constexpr std::array<GroupInfo, 10> kGroups{{
    {TypeGroup::Folder, "folder", "Pastas"},
    {TypeGroup::Doc, "doc", "Documentos"},
    {TypeGroup::Pdf, "pdf", "PDFs"},
    {TypeGroup::Sheet, "sheet", "Planilhas"},
    {TypeGroup::Slides, "slides", "Apresentações"},
    {TypeGroup::Image, "image", "Fotos"},
    {TypeGroup::Video, "video", "Vídeos"},
    {TypeGroup::Audio, "audio", "Músicas"},
    {TypeGroup::Zip, "zip", "Compactados"},
    {TypeGroup::Other, "other", "Outros"},
}};

}  // namespace

FileKind fileKind(bool isFolder, std::string_view name, std::string_view mimeType) {
  if (isFolder) return FileKind::Folder;
  // Both MIME type and extension are compared lowercased, so "a.HEIC" and "IMAGE/PNG" match the
  // image rule.
  const std::string mime = asciiLower(mimeType);
  // rfind takes the last dot, so "backup.tar.gz" yields "gz", and a trailing dot yields an empty
  // extension.
  const size_t dot = name.rfind('.');
  // A name without a dot has no extension (a file called "pdf" is not a PDF).
  const std::string ext = dot == std::string_view::npos ? std::string() : asciiLower(name.substr(dot + 1));
  // Rule order settles overlaps: "text/csv" hits the sheet rule before the text rule, and
  // "page.html" with text/html is code because the code rule comes first. mp4 has no extension
  // entry, so it needs a video/ MIME type.
  if (startsWith(mime, "image/") || oneOf(ext, {"heic", "webp", "jpg", "jpeg", "png", "gif"})) return FileKind::Image;
  if (startsWith(mime, "video/") || oneOf(ext, {"mkv", "mov", "avi"})) return FileKind::Video;
  if (startsWith(mime, "audio/") || oneOf(ext, {"mp3", "ogg", "opus", "m4a", "wav"})) return FileKind::Audio;
  if (mime == "application/pdf" || ext == "pdf") return FileKind::Pdf;
  // MIME checks here are substring matches, so "application/vnd.ms-excel" counts as a sheet
  // through "excel".
  if (containsAny(mime, {"spreadsheet", "excel", "csv"}) || oneOf(ext, {"xls", "xlsx", "csv", "ods"}))
    return FileKind::Sheet;
  if (containsAny(mime, {"presentation", "powerpoint"}) || oneOf(ext, {"ppt", "pptx", "odp"})) return FileKind::Slides;
  if (containsAny(mime, {"word", "opendocument.text", "rtf"}) || oneOf(ext, {"doc", "docx", "odt", "rtf"}))
    return FileKind::Doc;
  if (containsAny(mime, {"zip", "rar", "7z", "tar", "gzip", "compressed"}) ||
      oneOf(ext, {"zip", "rar", "7z", "tar", "gz"}))
    return FileKind::Zip;
  if (oneOf(ext, {"js", "ts", "py", "json", "html", "css", "sql", "xml", "java", "c", "cpp", "sh"}))
    return FileKind::Code;
  if (startsWith(mime, "text/") || oneOf(ext, {"txt", "md", "log"})) return FileKind::Text;
  return FileKind::Other;
}

FileKind fileKind(const DriveItem& item) { return fileKind(item.isFolder(), item.name, item.mime); }

std::string_view fileKindName(FileKind kind) { return info(kind).name; }

std::optional<FileKind> fileKindFromName(std::string_view name) {
  for (const auto& k : kKinds)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

std::string_view kindLabel(FileKind kind) { return info(kind).label; }
std::string_view kindColour(FileKind kind) { return info(kind).colour; }

TypeGroup typeGroup(FileKind kind) {
  switch (kind) {
    case FileKind::Folder: return TypeGroup::Folder;
    case FileKind::Doc:
    case FileKind::Text:
    case FileKind::Code: return TypeGroup::Doc;
    case FileKind::Pdf: return TypeGroup::Pdf;
    case FileKind::Sheet: return TypeGroup::Sheet;
    case FileKind::Slides: return TypeGroup::Slides;
    case FileKind::Image: return TypeGroup::Image;
    case FileKind::Video: return TypeGroup::Video;
    case FileKind::Audio: return TypeGroup::Audio;
    case FileKind::Zip: return TypeGroup::Zip;
    case FileKind::Other: return TypeGroup::Other;
  }
  // Reached only for a value outside the enum, since the switch covers every kind.
  return TypeGroup::Other;
}

std::string_view groupName(TypeGroup group) { return kGroups[static_cast<size_t>(group)].name; }

std::optional<TypeGroup> groupFromName(std::string_view name) {
  for (const auto& g : kGroups)
    if (g.name == name) return g.group;
  return std::nullopt;
}

std::string_view groupLabel(TypeGroup group) { return kGroups[static_cast<size_t>(group)].label; }

const std::vector<TypeGroup>& groupsInPanelOrder() {
  static const std::vector<TypeGroup> order = [] {
    std::vector<TypeGroup> v;
    for (const auto& g : kGroups) v.push_back(g.group);
    return v;
  }();
  return order;
}

std::string folderColour(std::optional<std::string_view> color, std::optional<std::string_view> role,
                         std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kLegacy{{
      {"#ef4444", "#c0563f"}, {"#f59e0b", "#d9a65b"}, {"#eab308", "#b8962e"},
      {"#10b981", "#397b60"}, {"#0ea5e9", "#3b7ea1"}, {"#6366f1", "#5b6fb5"},
      {"#a855f7", "#66529a"}, {"#ec4899", "#b4577f"}, {"#78716c", "#7a756c"},
  }};
  static constexpr std::array<std::string_view, 8> kAuto{
      "#6c8cff", "#4aa8e8", "#5cb8a7", "#7cc36a", "#f2a93b", "#ff8f7a", "#f06f9a", "#9b7bff"};
  // An empty colour counts as absent. The legacy lookup uses the lowercased value, but an
  // unmatched colour is returned with its original case.
  if (color && !color->empty()) {
    const std::string lower = asciiLower(*color);
    for (const auto& [legacy, now] : kLegacy)
      if (lower == legacy) return std::string(now);
    return std::string(*color);
  }
  // Role colours reuse palette entries, and any other role falls through to the name hash.
  if (role) {
    if (*role == kRoleBackupRoot || *role == kRoleBackupBucket) return "#5cb8a7";
    if (*role == kRolePcRoot || *role == kRolePcFolder) return "#4aa8e8";
    if (*role == kRoleVault) return "#9b7bff";
  }
  // h = h × 31 + (first UTF-16 unit of each code point), kept to a signed
  // 32-bit integer, so every device derives the same colour.
  int32_t h = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  // U8_NEXT advances i over one code point. An invalid sequence gives a negative c, which counts
  // as U+FFFD. Characters above U+FFFF add only their lead surrogate.
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    const uint32_t unit = c > 0xFFFF ? U16_LEAD(c) : static_cast<uint32_t>(c);
    // Multiplying as uint32_t wraps modulo 2^32 instead of overflowing a signed int, then the bits
    // are read back as int32_t.
    h = static_cast<int32_t>(static_cast<uint32_t>(h) * 31u + unit);
  }
  // The absolute value is taken in 64 bits because -INT32_MIN does not fit in int32_t. Example:
  // "b" gives h = 98, and 98 mod 8 = 2, so "#5cb8a7".
  const int64_t magnitude = h < 0 ? -static_cast<int64_t>(h) : h;
  return std::string(kAuto[static_cast<size_t>(magnitude % 8)]);
}

std::string folderColour(const DriveItem& folder) {
  // Using effectiveRole means a top-level folder named "Pastas do computador" without special
  // still gets the pc colour. The views point into folder and role, which outlive the call.
  std::optional<std::string> role = effectiveRole(folder);
  return folderColour(folder.color ? std::optional<std::string_view>(*folder.color) : std::nullopt,
                      role ? std::optional<std::string_view>(*role) : std::nullopt, folder.name);
}

}  // namespace vantor::engine
