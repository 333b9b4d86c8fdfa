// What a drive view shows and in which order.
//
// DriveSnapshot is an immutable, indexed copy of the published item list:
// who is visible (live parent chain to the top, not trashed, outside the
// vault), who is in the vault, children per folder, folder totals, file kinds,
// folded names for search and collation keys for the interface locale.
//
// Building one costs a single pass over the list with no allocation per item
// (ids go into one open-addressed table, children into one flat array), so
// the first rows of a folder after a publication cost about what one plain
// scan of the list does. What only some questions need is made on first use:
// file kinds, and the folded names and collation keys, which the next
// snapshot takes over for every item whose id and name did not change.
// Once built it is read-only and may be shared between threads (hold it by
// shared_ptr<const DriveSnapshot>); the lazy parts are filled thread-safely.
//
// Items are addressed by their position in the snapshot (ItemIndex); rows of
// a view are positions, so paging a 100,000-row view copies nothing.
#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/model/drive_item.h"
#include "engine/model/file_kind.h"
#include "engine/view/query.h"

namespace vantor::engine {

using ItemIndex = uint32_t;

// Parent chains are followed at most this many levels: deeper items (and
// cycles) are treated as broken and never shown.
inline constexpr int kMaxDepth = 64;

// What the device holds for offline use (kept by the blob cache).
struct OfflineMarks {
  std::unordered_set<std::string> pinned;  // items pinned "Disponibilizar offline" as items
  std::unordered_set<std::string> held;    // files whose content is held on this device
};

class DriveSnapshot {
 public:
  ~DriveSnapshot();
  DriveSnapshot(const DriveSnapshot&) = delete;
  DriveSnapshot& operator=(const DriveSnapshot&) = delete;

  // `locale` is the interface locale ("pt-BR", "en", "es", …) used for name
  // collation. `previous`, when given, lends its folded names and collation
  // keys to the items whose id and name did not change (same locale only).
  static std::shared_ptr<const DriveSnapshot> build(std::vector<DriveItem> items, std::string_view locale,
                                                    const DriveSnapshot* previous = nullptr);
  // The same over a published list that the caller keeps as well: the
  // snapshot indexes it in place instead of holding a copy.
  static std::shared_ptr<const DriveSnapshot> buildShared(std::shared_ptr<const std::vector<DriveItem>> items,
                                                    std::string_view locale, const DriveSnapshot* previous = nullptr);

  size_t size() const { return m_items.size(); }
  const std::vector<DriveItem>& items() const { return *m_list; }
  const DriveItem& item(ItemIndex i) const { return m_items[i]; }
  std::optional<ItemIndex> find(std::string_view id) const;
  const std::string& locale() const { return m_locale; }

  // Not trashed, every ancestor present and not trashed up to the top within
  // kMaxDepth levels, and not in the vault.
  bool visible(ItemIndex i) const { return m_flags[i] & kVisible; }
  // Not trashed with an intact, untrashed chain to the top (vault or not).
  bool live(ItemIndex i) const { return m_flags[i] & kLive; }
  // The vault folder itself or anything below it.
  bool inVault(ItemIndex i) const { return m_flags[i] & kInVault; }
  // Trashed, outside the vault, and its parent is not trashed: what
  // "Lixeira" lists (a trashed folder stands for its contents).
  bool trashTop(ItemIndex i) const { return m_flags[i] & kTrashTop; }

  FileKind kind(ItemIndex i) const;
  // The folder's automatic role (backup-root, pc-root, …) or "" for none.
  const std::string& role(ItemIndex i) const;
  // Files: their size; folders: the total size of the untrashed files below.
  int64_t effectiveSize(ItemIndex i) const;
  // Folders: how many untrashed files lie below (0 = "Vazia").
  int64_t fileCount(ItemIndex i) const;
  // The size of every file not itself in the trash (what the drive holds,
  // vault included, as the side bar shows it).
  int64_t usedBytes() const { return m_usedBytes; }
  // Parent's position; nullopt for the top level and for missing parents.
  std::optional<ItemIndex> parent(ItemIndex i) const;
  // Live children of a folder id (kRootId for the top level), snapshot order.
  std::span<const ItemIndex> children(std::string_view folderId) const;
  // Whether `i` is `folder` or lies below it within kMaxDepth levels.
  bool isWithin(ItemIndex i, std::string_view folderId) const;

  const FoldedName& folded(ItemIndex i) const { return ready(i).folded; }
  // Name order: numeric, case- and accent-insensitive ("file 2" < "File 10").
  int compareNames(ItemIndex a, ItemIndex b) const;
  // The collation key behind compareNames (bytes compared as unsigned).
  const std::string& nameKey(ItemIndex i) const;
  // Plain locale order (case and accents break ties).
  int comparePlain(ItemIndex a, ItemIndex b) const;

  // Folded names and collation keys are prepared on first use, so the first
  // rows of a folder only pay for that folder's names. Search needs every
  // name: it calls this first, which prepares the rest on a few threads (and
  // returns at once when already done). Safe from any thread.
  void prepareNames() const;

 private:
  DriveSnapshot() = default;
  enum Flag : uint8_t { kVisible = 1, kLive = 2, kInVault = 4, kTrashTop = 8 };
  // An item's folded name and collation key, made when first asked for and
  // shared by reference count with the next snapshot while the item keeps
  // its name.
  struct NameData {
    std::atomic<uint32_t> refs{1};
    FoldedName folded;
    std::string baseKey;  // collation key, numeric + primary strength
  };
  const NameData& ready(ItemIndex i) const;
  void lendNames(const DriveSnapshot* donor);

  std::shared_ptr<const std::vector<DriveItem>> m_list;
  std::span<const DriveItem> m_items;  // *m_list
  std::string m_locale;
  // Open-addressed id table: position + 1, 0 for an empty slot. Kept small
  // (as are the arrays below): on a big drive the pages a build touches for
  // the first time cost more than the work done in them.
  std::vector<uint32_t> m_idSlots;
  size_t m_idMask = 0;
  std::vector<int32_t> m_parent;  // position, or -1 for the top level, -2 missing
  std::vector<uint8_t> m_flags;
  // Filled on first use; kKindUnknown until then.
  static constexpr uint8_t kKindUnknown = 0xff;
  std::unique_ptr<std::atomic<uint8_t>[]> m_kinds;
  std::unordered_map<ItemIndex, std::string> m_roles;  // folders with a role only
  // Folder totals, for folders only: m_totals[m_folderSlot[i]].
  struct Totals {
    int64_t size = 0;
    int64_t files = 0;
  };
  int64_t m_usedBytes = 0;
  std::vector<uint32_t> m_folderSlot;
  std::vector<Totals> m_totals;
  // Live children of position p are m_childList[m_childStart[p] .. m_childStart[p + 1]);
  // the top level is p = size().
  std::vector<uint32_t> m_childStart;
  std::vector<ItemIndex> m_childList;
  // Per item, null until made (then never changes); released with the snapshot.
  std::unique_ptr<std::atomic<NameData*>[]> m_names;
  mutable std::atomic<bool> m_namesReady{false};
};

enum class Section { Folder, Recent, Starred, Trash, Offline, Search };

std::string_view sectionName(Section section);
std::optional<Section> sectionFromName(std::string_view name);

enum class SortKey { Name, Modified, Size, Relevance };

std::string_view sortKeyName(SortKey key);
std::optional<SortKey> sortKeyFromName(std::string_view name);

struct FolderSort {
  SortKey key = SortKey::Name;  // Relevance is for search only
  bool ascending = true;

  // What clicking a column (or the sort chip) with `key` does: the same key
  // flips the direction; a new key starts ascending for name, descending for
  // modified and size.
  FolderSort clicked(SortKey key) const;
  // The grid's sort chip: name → modified → size → name.
  FolderSort cycled() const;
};

// Folder-view type chip. "doc*" (Docs) keeps doc, text and slides.
enum class TypeChip { None, Folder, Docs, Sheet, Pdf, Image, Video, Audio, Zip };

std::string_view typeChipName(TypeChip chip);
std::optional<TypeChip> typeChipFromName(std::string_view name);

struct ViewChips {
  TypeChip type = TypeChip::None;
  int days = 0;  // 1, 7, 30, 365; 0 = any date
};

// What the shell knows beyond the items.
struct ViewContext {
  int64_t now = 0;                 // epoch ms
  bool showSpecialInRoot = true;   // "Mostrar pastas automáticas no Meu Drive"
  bool vaultUnlocked = false;
  const OfflineMarks* offline = nullptr;
};

// What changed between two publications of the list: ids added or edited
// (in the new list's order) and ids gone. Past `limit` ids in all, only
// `tooMany` is set and the lists stay empty: the reader reloads its views.
struct ItemChanges {
  std::vector<std::string> changed;
  std::vector<std::string> removed;
  bool tooMany = false;
};
ItemChanges diffItems(const std::vector<DriveItem>& before, const std::vector<DriveItem>& after, size_t limit);

// The ordered rows of a non-search view. `folderId` is read for
// Section::Folder only. "Recentes" ignores `sort`.
std::vector<ItemIndex> viewItems(const DriveSnapshot& snapshot, Section section, std::string_view folderId,
                                 const FolderSort& sort, const ViewChips& chips, const ViewContext& context);

// Orders rows in place the way every view but "Recentes" and search does:
// folders first, then by the key times the direction. In "Lixeira" `modified`
// orders by trash time.
void sortRows(const DriveSnapshot& snapshot, std::vector<ItemIndex>& rows, const FolderSort& sort, bool trash);

}  // namespace vantor::engine
