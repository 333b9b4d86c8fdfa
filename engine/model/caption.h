// Captions of the storage channel's messages: the item caption that carries a
// folder's, a file's or a file piece's metadata, and the shared-document
// caption of the application documents kept in the channel.
//
// Every device of the account (and other builds of the product) reads and
// writes these texts, so their form is fixed:
//
//   item:    <title line> "\n" "#vantor " <compact JSON of the CaptionMeta>
//   shared:  <title line> "\n" "#vantor-<kind> " <compact JSON {"r":…,"o":…}>
//
// The title line is only for people looking at the channel in Telegram; the
// JSON behind the last tag is what counts, so a caption whose title was edited
// by hand still reads. Lengths are UTF-16 code units (Telegram's caption limit
// counts those): when the title would push the caption past 1000 units it is
// cut and ends in "…"; the JSON is never shortened.
//
// All functions here are pure and thread-safe. Parsing never throws: text
// that is not a caption of ours yields std::nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "engine/model/drive_item.h"

namespace vantor::engine {

enum class MetaKind { Folder, File, Piece };  // `k`: "d", "f", "p"

// The JSON object of an item caption, kept as read or built: key order is
// preserved because the writer's order is what lands in the channel, and keys
// this build does not know survive a round trip through the index snapshot.
// Accessors read one key with the expected type; a key of another type reads
// as absent.
struct CaptionMeta {
  OrderedJson json = OrderedJson::object();

  // Only valid metas exist (see metaFromJson), so these never fail.
  MetaKind kind() const;
  std::string id() const;

  bool has(std::string_view key) const;  // present and not null
  std::optional<std::string> text(std::string_view key) const;
  // Any JSON number, truncated toward zero when it has a fraction.
  std::optional<int64_t> integer(std::string_view key) const;

  friend bool operator==(const CaptionMeta&, const CaptionMeta&) = default;
};

// Accepts an object whose `id` is text and whose `k` is "d", "f" or "p".
std::optional<CaptionMeta> metaFromJson(OrderedJson json);

// The full caption text for `meta` (title line, line feed, tag, JSON).
std::string captionFor(const CaptionMeta& meta);

// Reads the JSON after the last "#vantor " of `text`.
std::optional<CaptionMeta> parseCaption(std::string_view text);

// A folder or file record rewritten as the meta of its caption, in the fixed
// key order v, id, p, n, c, u, st, tr, o, then k, co, ic, sp (folders) or
// k, s, m, np, h, hf, t, g, x (files). Every item edit goes through this.
CaptionMeta metaFromItem(const DriveItem& item);

// `written` (a meta built by metaFromItem) with every key of `stored` that
// this build neither reads nor writes appended, in `stored`'s order: an edit
// keeps what a newer writer added to the caption.
CaptionMeta keepUnknownKeys(CaptionMeta written, const CaptionMeta& stored);

// Whether `text` has the form of a content digest (`hf`: 64 lower-case hex
// digits). A digest of another form is read as absent, so it never matches
// another file's.
bool isContentDigest(std::string_view text);

// The record for a folder or file meta held by message `msgId`; `parts` is
// left empty and `hasThumb` false (the index fills them).
DriveItem itemFromMeta(const CaptionMeta& meta, int64_t msgId);

// Application documents kept in the channel, one kind per tag.
enum class SharedKind { Data, Faces, Things, Music, Tree };

// "data", "faces", "things", "music", "tree".
std::string_view sharedKindName(SharedKind kind);
std::optional<SharedKind> sharedKindFromName(std::string_view name);
// "#vantor-data " etc. (with the trailing space).
std::string sharedTag(SharedKind kind);
std::string_view sharedTitle(SharedKind kind);
// Document file name: "vantor-dados.json.gz" for data, else
// "vantor-<kind>.json.gz".
std::string sharedFileName(SharedKind kind);

struct SharedCaption {
  int64_t r = 0;  // revision: write time in ms, or the channel pts for the tree
  std::optional<std::string> o;  // platform that wrote it
  SharedKind kind = SharedKind::Data;

  friend bool operator==(const SharedCaption&, const SharedCaption&) = default;
};

std::string sharedCaptionFor(const SharedCaption& caption);

// Tags are tried in the order data, faces, things, music, tree; the first one
// present decides (its last occurrence), and the text after it must be an
// object whose `r` is a number.
std::optional<SharedCaption> parseSharedCaption(std::string_view text);

// Document file name of one stored piece of a file with `totalParts` pieces
// (`index` 0-based): the item name, or "<name>.parte<n>" when there are
// several; vault items hide the name: "cofre-<id>.bin" / "cofre-<id>.parte<n>.bin".
std::string pieceFileName(const DriveItem& item, int index);

}  // namespace vantor::engine
