/*
 * Names, describes and places the files that a Telegram app sends to the channel when they are
 * adopted into the drive. It also sets the delay before an adoption pass and the notice text.
 * Generated names pass through prefixIn for the language and through nameFor, using a LocalTime
 * from localTimeOf.
 */
#include "engine/model/received.h"

#include <cstdio>
#include <ctime>

#include "engine/model/folder_roles.h"

namespace vantor::engine {
namespace {

// Substrings of the MIME type are tried in this order. "audio/mp4" gives ".m4a", and with the
// video flag "video/mp4" gives ".mp4"; an unmatched type gives no extension.
std::string extensionFor(const ReceivedDocument& doc) {
  const std::string& t = doc.mime;
  if (t.find("ogg") != std::string::npos) return ".ogg";
  if (t.find("mpeg") != std::string::npos) return ".mp3";
  if (t.find("mp4") != std::string::npos) return doc.video ? ".mp4" : ".m4a";
  if (t.find("jpeg") != std::string::npos) return ".jpg";
  return "";
}

}  // namespace

std::string lookBackPrefKey(const std::string& channelKey) { return "foreign.checked." + channelKey; }

int64_t adoptionDelayMs(double random01) {
  // The negated test also catches NaN and sends it to 0 along with negatives. Values of 1 or more
  // are held just below 1, so the result stays within 1500..3999; for example, 0.5 gives 2750.
  if (!(random01 >= 0)) random01 = 0;
  if (random01 >= 1) random01 = 0.999999;
  return 1500 + int64_t(random01 * 2500);
}

LocalTime localTimeOf(int64_t ms) {
  // Division truncates toward zero, so a negative time is floored by hand: -1500 ms gives quotient
  // -1 and remainder -500, which becomes -2 seconds.
  const std::time_t seconds = std::time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string nameFor(std::string_view prefix, const LocalTime& w, std::string_view ext) {
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d.%02d.%02d", w.year, w.month, w.day, w.hour, w.minute, w.second);
  return std::string(prefix) + " " + date + std::string(ext);
}

namespace {

// The generated names' prefixes as the interface's tables translate them.
std::string_view prefixIn(std::string_view portuguese, std::string_view language) {
  // Only the part before the first '-' or '_' counts, so "en-US" matches as "en". Any other
  // language, or a prefix missing from the table, keeps the Portuguese text.
  const std::string_view lang = language.substr(0, language.find_first_of("-_"));
  struct Entry {
    std::string_view pt, en, es;
  };
  static constexpr Entry kTable[] = {{"Áudio", "Audio", "Audio"}, {"Vídeo", "Video", "Vídeo"},
                                     {"Arquivo", "File", "Archivo"}};
  for (const Entry& e : kTable) {
    if (e.pt != portuguese) continue;
    if (lang == "en") return e.en;
    if (lang == "es") return e.es;
  }
  return portuguese;
}

}  // namespace

std::string receivedDocumentName(const ReceivedDocument& doc, const LocalTime& when, std::string_view language) {
  if (doc.fileName && !doc.fileName->empty()) return *doc.fileName;
  const std::string ext = extensionFor(doc);
  auto named = [&](std::string_view prefix, std::string_view extension) {
    return nameFor(prefixIn(prefix, language), when, extension);
  };
  if (doc.voice) return named("Áudio", ext.empty() ? ".ogg" : ext);
  if (doc.video) return named("Vídeo", ext.empty() ? ".mp4" : ext);
  // A song with a title is named after it, prefixed with "performer - " only when a performer is
  // set. It gets no date and no fallback extension.
  if (doc.audio && !doc.title.empty())
    return (doc.performer.empty() ? "" : doc.performer + " - ") + doc.title + ext;
  if (doc.audio) return named("Áudio", ext);
  return named("Arquivo", ext);
}

std::string receivedPhotoName(const LocalTime& when) { return nameFor("Foto", when, ".jpg"); }

CaptionMeta adoptedDocumentMeta(const std::string& id, const std::string& folderId, const std::string& name,
                                const ReceivedDocument& doc, int64_t dateMs, int64_t nowMs) {
  const std::string mime = doc.mime.empty() ? "application/octet-stream" : doc.mime;
  OrderedJson j = OrderedJson::object();
  j["v"] = 1;
  j["k"] = "f";
  j["id"] = id;
  j["p"] = folderId;
  j["n"] = name;
  j["s"] = doc.size;
  j["m"] = mime;
  j["c"] = nowMs;
  j["u"] = nowMs;
  j["np"] = 1;
  j["o"] = "Telegram";
  // Only image and video types get the taken time. A document without a MIME type becomes
  // application/octet-stream and so gets none.
  if (mime.starts_with("image/") || mime.starts_with("video/")) j["t"] = dateMs;
  return CaptionMeta{std::move(j)};
}

std::optional<DriveItem> receivedFolder(const std::vector<DriveItem>& items) {
  for (const DriveItem& i : items)
    if (i.isFolder() && !i.trashed() && i.parentId == kRootId && i.name == kReceivedFolderName) return i;
  return std::nullopt;
}

Notice adoptionNotice(int count, const std::string& folderName) {
  if (count == 1) return {"1 arquivo recebido pelo Telegram foi para “{0}”", {folderName}};
  return {"{0} arquivos recebidos pelo Telegram foram para “{1}”", {std::to_string(count), folderName}};
}

}  // namespace vantor::engine
