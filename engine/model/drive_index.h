// The in-memory index of one storage channel: turns channel messages into
// drive items.
//
// Every folder and file is defined by one meta message (its caption carries
// the CaptionMeta); a file's bytes are in pieces: piece 0 is the meta
// message's own document, pieces 1..n-1 are piece messages. Application
// documents (shared captions) are tracked separately by revision and kind.
//
// Rules that keep every device in agreement:
//  - the oldest meta message of an item id defines the item, whatever the
//    order in which messages arrive; later duplicates stay invisible (and are
//    not deleted: another device may still be reading them);
//  - a file is listed only once all its pieces are present, so a half
//    uploaded file never shows;
//  - ingesting the same message again changes nothing, so live updates and a
//    later difference that repeats them can both be applied.
//
// Thread rule: owned by the engine and used only on the engine's event loop;
// all operations are synchronous and not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/model/caption.h"
#include "engine/model/drive_item.h"
#include "engine/model/index_snapshot.h"
#include "engine/model/message_info.h"

namespace vantor::engine {

// What a message id stands for in the index.
struct MessageRef {
  enum class Type { Meta, Part };
  std::string id;  // item id
  Type type = Type::Meta;
  int index = 0;  // piece index, for parts

  friend bool operator==(const MessageRef&, const MessageRef&) = default;
};

struct DataMessage {
  int64_t msgId = 0;
  int64_t rev = 0;

  friend bool operator==(const DataMessage&, const DataMessage&) = default;
};

class DriveIndex {
 public:
  DriveIndex() = default;

  // An index rebuilt from a snapshot; an empty one for nothing. `changes`
  // starts at 0. `seqs` (one per snapshot meta, as stored by the device's
  // copy) keeps the first-seen order numbers the metas had; without them the
  // metas are numbered in the snapshot's order.
  static DriveIndex fromSnapshot(const std::optional<IndexSnapshot>& snapshot,
                                 const std::vector<uint64_t>* seqs = nullptr);
  // The same, taking the metas over instead of copying them (start-up).
  static DriveIndex fromSnapshot(IndexSnapshot&& snapshot, const std::vector<uint64_t>* seqs = nullptr);

  // Applies one new or edited message.
  void ingest(const MessageInfo& message);
  // Records piece `part` of item `id`. `pieceZero`: the piece is the meta
  // message's own document (it gets no message mapping of its own).
  void setPart(const std::string& id, const PartRef& part, bool pieceZero = false);
  // Applies deleted messages.
  void remove(const std::vector<int64_t>& msgIds);

  // Complete files and all folders, trashed ones included, in the order
  // their items were first seen. A circle of folders is broken as
  // parent_cycles.h says (the parent link is changed in the records only).
  std::vector<DriveItem> items() const;
  // One item of items() (nothing when items() would not list it), without
  // building the whole list unless the item is a folder: only folders can
  // be in a circle, and only the whole list tells how one is broken.
  std::optional<DriveItem> item(const std::string& id) const;
  // The listed files of this size and fingerprint (caption `s` and `h`),
  // found without building the items that cannot match.
  std::vector<DriveItem> filesWithFingerprint(int64_t size, const std::string& hash) const;
  // Shared-document messages of `kind`, ascending by message id.
  std::vector<DataMessage> dataMessages(SharedKind kind = SharedKind::Data) const;
  // The distinct message ids of an item's meta and all its pieces, ascending.
  std::vector<int64_t> messagesOf(const std::string& id) const;
  // Piece messages below `bound` whose item has no meta, ascending.
  std::vector<int64_t> orphanMessages(int64_t bound) const;

  IndexSnapshot snapshot() const;

  // What the device's stored copy lacks, kept so that a save writes only
  // what changed: the item ids whose meta or pieces changed, and the
  // shared-document messages added, changed or gone. `whole`: the stored
  // copy must be replaced (a new index, or one rebuilt from a snapshot,
  // starts so; markStored() after loading it from the stored copy).
  struct Unstored {
    bool whole = true;
    std::set<std::string> items;
    std::set<int64_t> data;

    bool empty() const { return !whole && items.empty() && data.empty(); }
  };
  const Unstored& unstored() const { return m_unstored; }
  void markStored() { m_unstored = Unstored{false, {}, {}}; }
  // Every item id with a meta or pieces, and every shared-document message.
  std::vector<std::string> storedIds() const;
  std::vector<int64_t> dataIds() const;
  // The first-seen order number of an item's meta.
  std::optional<uint64_t> seqOf(const std::string& id) const;
  // An item's pieces by index (null when it has none).
  const std::map<int, PartRef>* partsOf(const std::string& id) const;
  // A shared-document message's row.
  std::optional<SnapshotData> data(int64_t msgId) const;

  const MetaEntry* meta(const std::string& id) const;
  std::optional<MessageRef> lookup(int64_t msgId) const;
  size_t metaCount() const { return m_metas.size(); }
  int64_t maxMsgId() const { return m_maxMsgId; }
  // Raised whenever an item or piece mapping is added, replaced or removed;
  // tells the engine when the tree snapshot is stale.
  uint64_t changes() const { return m_changes; }

 private:
  struct Meta {
    MetaEntry entry;
    uint64_t seq = 0;  // first-seen order
  };

  void removeOne(int64_t msgId);
  std::optional<DriveItem> listedItem(const std::string& id, const MetaEntry& entry) const;
  void putMeta(const std::string& id, MetaEntry entry, std::optional<uint64_t> seq = std::nullopt);
  void eraseData(int64_t msgId);

  std::unordered_map<std::string, Meta> m_metas;
  std::map<uint64_t, std::string> m_order;  // seq → item id
  uint64_t m_nextSeq = 0;
  std::unordered_map<std::string, std::map<int, PartRef>> m_parts;
  std::unordered_map<int64_t, MessageRef> m_byMsg;
  std::map<int64_t, int64_t> m_data;  // msgId → revision
  std::map<int64_t, SharedKind> m_dataKind;  // only kinds other than data
  int64_t m_maxMsgId = 0;
  uint64_t m_changes = 0;
  Unstored m_unstored;
};

}  // namespace vantor::engine
