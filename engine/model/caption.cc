/*
 * Builds and reads the captions that carry each drive item's metadata on a channel message: a
 * title line, a newline, then the item tag and compact JSON. captionFor turns a CaptionMeta into
 * text, usually one built by metaFromItem and merged with the stored one through keepUnknownKeys,
 * and cuts the title against the JSON's UTF-16 length. parseCaption goes the other way: it finds
 * the last tag, trims whitespace, checks id and kind, and leaves itemFromMeta to map keys back
 * onto a DriveItem with defaults. Shared captions for the kinds in kShared use their own tags,
 * titles and file names from that one table.
 */
#include "engine/model/caption.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace vantor::engine {
namespace {

constexpr std::string_view kItemTag = "#vantor ";
constexpr size_t kCaptionLimit = 1000;  // UTF-16 units Telegram keeps of a caption
constexpr std::string_view kEllipsis = "…";

// Writes the JSON on one line with no added spaces (indent -1) and keeps non-ASCII characters as
// UTF-8 (ensure_ascii false). After each replacement the next search starts at the inserted
// backslash, so the loop ends once no unescaped "#vantor" is left.
std::string dumpCompact(const OrderedJson& json) {
  // Invalid UTF-8 cannot reach Telegram anyway; replacing it keeps the
  // writer from throwing on a name that came from a broken source.
  std::string text = json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  // Readers take the JSON after the LAST tag, so a name containing "#vantor "
  // would hide its own item. "#" can only occur inside JSON strings, where
  // the escape \u0023 reads back as the same character in every parser.
  for (size_t at = 0; (at = text.find("#vantor", at)) != std::string::npos;)
    text.replace(at, 1, "\\u0023");
  return text;
}

// Whitespace that JavaScript's String.prototype.trim removes, as UTF-8
// sequences; other builds trim with it before parsing.
bool startsWithSpace(std::string_view s, size_t& len) {
  // Every entry is two or three bytes long, which is why endsWithSpace looks back no more than
  // three bytes.
  static constexpr std::string_view kWide[] = {
      "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
  // On empty input `len` is left untouched.
  if (s.empty()) return false;
  char c = s[0];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
    len = 1;
    return true;
  }
  for (std::string_view w : kWide)
    if (s.starts_with(w)) {
      len = w.size();
      return true;
    }
  return false;
}

// Tries tails of 1, 2 and 3 bytes in turn. A tail counts only when one whole space sequence covers
// it exactly (l == n), so a trailing two-byte sequence is missed at n = 1, because its lone last
// byte matches no entry, and found at n = 2.
bool endsWithSpace(std::string_view s, size_t& len) {
  if (s.empty()) return false;
  // Look back over at most 3 bytes for the start of the last character.
  for (size_t n = 1; n <= std::min<size_t>(3, s.size()); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    size_t l = 0;
    if (startsWithSpace(tail, l) && l == n) {
      len = n;
      return true;
    }
  }
  return false;
}

// Strips leading sequences first, then trailing ones; text made only of spaces becomes empty.
std::string_view trim(std::string_view s) {
  size_t len = 0;
  while (startsWithSpace(s, len)) s.remove_prefix(len);
  while (endsWithSpace(s, len)) s.remove_suffix(len);
  return s;
}

// The title line, cut when the caption would run past about 1000 units.
// The exact figures (− 8 to decide, − 9 to cut) are part of the channel
// format: every build must cut a given title at the same place.
std::string fitTitle(const std::string& title, size_t jsonUnits) {
  // Example: with jsonUnits 200 the limit is 792, so a 792-unit title stays whole, while a
  // 793-unit one is cut to 791 units plus the one-unit ellipsis.
  const int64_t limit = int64_t(kCaptionLimit) - int64_t(jsonUnits) - 8;
  if (int64_t(utf16Length(title)) <= limit) return title;
  // Floored at 0: with jsonUnits 995 the title becomes just the ellipsis.
  const int64_t keep = std::max<int64_t>(0, int64_t(kCaptionLimit) - int64_t(jsonUnits) - 9);
  return utf16Prefix(title, size_t(keep)) + std::string(kEllipsis);
}

// The piece index "i" is stored from zero, so i = 2 with np = 5 gives "parte 3 de 5". Only files
// with np above 1 get the part suffix; the final return is reached only for a kind outside the
// switch.
std::string titleFor(const CaptionMeta& meta) {
  const std::string name = meta.text("n").value_or("");
  const int64_t np = meta.integer("np").value_or(0);
  switch (meta.kind()) {
    case MetaKind::Folder:
      return "📁 " + name;
    case MetaKind::File: {
      std::string t = "📄 " + name;
      if (np > 1) t += " (parte 1 de " + std::to_string(np) + ")";
      return t;
    }
    case MetaKind::Piece:
      return "🧩 parte " + std::to_string(meta.integer("i").value_or(0) + 1) + " de " +
             std::to_string(np);
  }
  return name;
}

// A JSON null counts as absent, so has, text and integer all ignore keys set to null.
const OrderedJson* find(const OrderedJson& json, std::string_view key) {
  auto it = json.find(std::string(key));
  if (it == json.end() || it->is_null()) return nullptr;
  return &*it;
}

// Coordinates that happen to be whole numbers are written as integers, as
// the other builds' JSON writers do ("-23", not "-23.0").
OrderedJson coordinate(double v) {
  // The bound keeps the int64_t conversion exact. Example: -23.0 becomes -23, while 2.5, NaN and
  // infinities stay doubles.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return int64_t(v);
  return v;
}

struct SharedInfo {
  SharedKind kind;
  std::string_view name;
  std::string_view title;
};

// sharedKindFromName and parseSharedCaption walk this table in order, and sharedInfo falls back to
// its first entry for a kind that is not listed.
constexpr SharedInfo kShared[] = {
    {SharedKind::Data, "data", "🗂 Dados do Pelagon (não apague)"},
    {SharedKind::Faces, "faces", "🙂 Rostos do Pelagon (não apague)"},
    {SharedKind::Things, "things", "🏷️ Coisas e textos das fotos do Pelagon (não apague)"},
    {SharedKind::Music, "music", "🎵 Músicas e playlists do Pelagon (não apague)"},
    {SharedKind::Tree, "tree", "🌳 Lista de pastas e arquivos do Pelagon (não apague)"},
};

const SharedInfo& sharedInfo(SharedKind kind) {
  for (const SharedInfo& s : kShared)
    if (s.kind == kind) return s;
  return kShared[0];
}

}  // namespace

// A missing or unexpected "k" reads as a file; metaFromJson accepts only "d", "f" and "p".
MetaKind CaptionMeta::kind() const {
  const std::string k = text("k").value_or("");
  if (k == "d") return MetaKind::Folder;
  if (k == "p") return MetaKind::Piece;
  return MetaKind::File;
}

std::string CaptionMeta::id() const { return text("id").value_or(""); }

bool CaptionMeta::has(std::string_view key) const { return find(json, key) != nullptr; }

// A value of another type, such as a numeric "n", yields nullopt rather than a conversion.
std::optional<std::string> CaptionMeta::text(std::string_view key) const {
  const OrderedJson* v = find(json, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> CaptionMeta::integer(std::string_view key) const {
  const OrderedJson* v = find(json, key);
  if (!v) return std::nullopt;
  return numberAsInt64(*v);
}

// Only "id" and "k" are checked here; every other key is taken as it stands and read later through
// text and integer.
std::optional<CaptionMeta> metaFromJson(OrderedJson json) {
  if (!json.is_object()) return std::nullopt;
  auto id = json.find("id");
  auto k = json.find("k");
  if (id == json.end() || !id->is_string()) return std::nullopt;
  if (k == json.end() || !k->is_string()) return std::nullopt;
  const auto& ks = k->get_ref<const std::string&>();
  if (ks != "d" && ks != "f" && ks != "p") return std::nullopt;
  return CaptionMeta{std::move(json)};
}

// The title is measured against the JSON after the "#" escaping, which is the text actually sent.
std::string captionFor(const CaptionMeta& meta) {
  const std::string json = dumpCompact(meta.json);
  return fitTitle(titleFor(meta), utf16Length(json)) + "\n" + std::string(kItemTag) + json;
}

// rfind takes the last tag, so tag-like text earlier in the title line is passed over. Trimming
// lets whitespace that other writers leave around the JSON through.
std::optional<CaptionMeta> parseCaption(std::string_view text) {
  const size_t at = text.rfind(kItemTag);
  if (at == std::string_view::npos) return std::nullopt;
  auto json = parseOrderedJson(trim(text.substr(at + kItemTag.size())));
  if (!json) return std::nullopt;
  return metaFromJson(std::move(*json));
}

// Keys go in insertion order, since OrderedJson keeps it. "st" and "tr" are written only when set,
// and files always carry "s", "m" and "np".
CaptionMeta metaFromItem(const DriveItem& item) {
  OrderedJson j = OrderedJson::object();
  j["v"] = 1;
  j["id"] = item.id;
  j["p"] = item.parentId;
  j["n"] = item.name;
  j["c"] = item.created;
  j["u"] = item.modified;
  if (item.starred) j["st"] = 1;
  if (item.trashedAt != 0) j["tr"] = item.trashedAt;
  if (item.origin) j["o"] = *item.origin;
  if (item.isFolder()) {
    j["k"] = "d";
    if (item.color) j["co"] = *item.color;
    if (item.icon) j["ic"] = *item.icon;
    if (item.special) j["sp"] = *item.special;
  } else {
    j["k"] = "f";
    j["s"] = item.size;
    j["m"] = item.mime;
    j["np"] = item.totalParts;
    if (item.hash) j["h"] = *item.hash;
    if (item.digest) j["hf"] = *item.digest;
    if (item.taken) j["t"] = *item.taken;
    if (item.geo) j["g"] = OrderedJson::array({coordinate(item.geo->lat), coordinate(item.geo->lon)});
    if (item.enc) j["x"] = 1;
  }
  return CaptionMeta{std::move(j)};
}

// Copies only stored keys outside kKnown that `written` lacks, so keys another writer added
// survive a rewrite. A known key dropped on purpose, such as "st" after unstarring, stays dropped.
CaptionMeta keepUnknownKeys(CaptionMeta written, const CaptionMeta& stored) {
  static constexpr std::string_view kKnown[] = {"v", "id", "p",  "n", "c",  "u", "st", "tr", "o", "k", "co", "ic",
                                                "sp", "s", "m", "np", "h", "hf", "t", "g", "x", "i"};
  for (auto it = stored.json.begin(); it != stored.json.end(); ++it) {
    if (std::find(std::begin(kKnown), std::end(kKnown), it.key()) != std::end(kKnown)) continue;
    if (!written.json.contains(it.key())) written.json[it.key()] = it.value();
  }
  return written;
}

// Exactly 64 lowercase hex characters; uppercase digits fail, and itemFromMeta then leaves
// `digest` empty.
bool isContentDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

DriveItem itemFromMeta(const CaptionMeta& meta, int64_t msgId) {
  DriveItem item;
  item.id = meta.id();
  item.kind = meta.kind() == MetaKind::Folder ? ItemKind::Folder : ItemKind::File;
  item.name = meta.text("n").value_or("");
  // An empty parent cannot name a folder (no item has the id ""); it reads
  // as the top level so the item stays reachable.
  item.parentId = meta.text("p").value_or("");
  if (item.parentId.empty()) item.parentId = std::string(kRootId);
  item.metaMsgId = msgId;
  item.created = meta.integer("c").value_or(0);
  // A missing "u" falls back to the creation time.
  item.modified = meta.integer("u").value_or(item.created);
  // `st` is written as 1; an explicit false or 0 from a foreign writer does
  // not star.
  if (const OrderedJson* st = find(meta.json, "st"))
    item.starred = !(st->is_boolean() && !st->get<bool>()) && !(st->is_number() && st->get<double>() == 0);
  // A missing "tr" gives 0, matching metaFromItem, which writes "tr" only when it is nonzero.
  item.trashedAt = meta.integer("tr").value_or(0);
  item.origin = meta.text("o");
  if (item.isFolder()) {
    item.color = meta.text("co");
    item.icon = meta.text("ic");
    item.special = meta.text("sp");
    return item;
  }
  // Negative sizes are clamped to 0.
  item.size = std::max<int64_t>(0, meta.integer("s").value_or(0));
  item.mime = meta.text("m").value_or("application/octet-stream");
  const int64_t np = meta.integer("np").value_or(0);
  // A missing or non-positive "np" means one part; values beyond int are clamped to its maximum.
  item.totalParts = np > 0 ? int(std::min<int64_t>(np, std::numeric_limits<int>::max())) : 1;
  item.hash = meta.text("h");
  if (auto digest = meta.text("hf"); digest && isContentDigest(*digest)) item.digest = std::move(digest);
  item.taken = meta.integer("t");
  // Needs exactly two numbers, read as latitude then longitude, the order metaFromItem writes them
  // in.
  if (const OrderedJson* g = find(meta.json, "g");
      g && g->is_array() && g->size() == 2 && (*g)[0].is_number() && (*g)[1].is_number())
    item.geo = GeoPoint{(*g)[0].get<double>(), (*g)[1].get<double>()};
  // The mere presence of a non-null "x" marks the file, whatever its value, even 0.
  item.enc = meta.has("x");
  return item;
}

std::string_view sharedKindName(SharedKind kind) { return sharedInfo(kind).name; }

std::optional<SharedKind> sharedKindFromName(std::string_view name) {
  for (const SharedInfo& s : kShared)
    if (s.name == name) return s.kind;
  return std::nullopt;
}

// The dash right after "vantor" keeps these tags from matching the item tag, whose "vantor" is
// followed by a space.
std::string sharedTag(SharedKind kind) { return "#vantor-" + std::string(sharedInfo(kind).name) + " "; }

std::string_view sharedTitle(SharedKind kind) { return sharedInfo(kind).title; }

// The Data kind alone does not follow the "vantor-<name>" pattern.
std::string sharedFileName(SharedKind kind) {
  if (kind == SharedKind::Data) return "vantor-dados.json.gz";
  return "vantor-" + std::string(sharedInfo(kind).name) + ".json.gz";
}

std::string sharedCaptionFor(const SharedCaption& caption) {
  OrderedJson j = OrderedJson::object();
  j["r"] = caption.r;
  if (caption.o) j["o"] = *caption.o;
  return std::string(sharedTitle(caption.kind)) + "\n" + sharedTag(caption.kind) + dumpCompact(j);
}

std::optional<SharedCaption> parseSharedCaption(std::string_view text) {
  for (const SharedInfo& s : kShared) {
    const std::string tag = sharedTag(s.kind);
    const size_t at = text.rfind(tag);
    if (at == std::string_view::npos) continue;
    // The first tag found decides, whether or not its JSON reads.
    auto json = parseOrderedJson(trim(text.substr(at + tag.size())));
    if (!json || !json->is_object()) return std::nullopt;
    const OrderedJson* r = find(*json, "r");
    // The revision must be a JSON number that numberAsInt64 accepts; otherwise the whole caption
    // is rejected.
    if (!r || !r->is_number()) return std::nullopt;
    auto rev = numberAsInt64(*r);
    if (!rev) return std::nullopt;
    SharedCaption out;
    out.r = *rev;
    out.kind = s.kind;
    if (const OrderedJson* o = find(*json, "o"); o && o->is_string()) out.o = o->get<std::string>();
    return out;
  }
  return std::nullopt;
}

// `index` counts from zero. A three-part "foto.jpg" gives "foto.jpg.parte1" for index 0, a
// single-part file keeps its name, and an enc item is named by its id instead, as
// "cofre-<id>.parte1.bin".
std::string pieceFileName(const DriveItem& item, int index) {
  const bool several = item.totalParts > 1;
  const std::string n = std::to_string(index + 1);
  if (item.enc) return "cofre-" + item.id + (several ? ".parte" + n : "") + ".bin";
  return several ? item.name + ".parte" + n : item.name;
}

}  // namespace vantor::engine
