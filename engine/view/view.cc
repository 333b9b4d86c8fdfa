/*
 * Builds the immutable DriveSnapshot the views read. One pass indexes ids into an open-addressing
 * table and links parents, and a second pass resolves depth and vault distance. From these come
 * per-item flags, a flat child list per folder and folder size totals. Name data (folded name and
 * collation key) is made lazily per item, can be shared by reference count with a previous
 * snapshot of the same locale, and can be prepared in parallel up front. viewItems selects a
 * section's rows under chip filters, and sortRows orders them folders first; diffItems compares
 * two item lists by id.
 */
#include "engine/view/view.h"

#include <algorithm>
#include <array>
#include <thread>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/log.h"

namespace vantor::engine {
namespace {

// Sentinels stored in m_parent. kTop marks a parent that is the root id, and kMissing a parent
// that was not found. Real indices are at least 0, so p >= 0 tests for a real parent.
constexpr int32_t kTop = -1;
constexpr int32_t kMissing = -2;
constexpr int64_t kDayMs = 86'400'000;

// numericBase selects the variant used for name keys: primary strength ignores accent and case
// differences, and numeric collation puts "2" before "10". An unparseable locale falls back to
// "pt". When no collator can be made at all, the result is null and callers fall back to code
// points.
std::unique_ptr<icu::Collator> makeCollator(std::string_view locale, bool numericBase) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(std::string(locale), status);
  if (U_FAILURE(status) || loc.isBogus()) {
    status = U_ZERO_ERROR;
    loc = icu::Locale("pt");
  }
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(loc, status));
  if (U_FAILURE(status) || !c) {
    logWarn("view", "no collator for the interface locale; names sort by code point");
    return nullptr;
  }
  if (numericBase) {
    c->setStrength(icu::Collator::PRIMARY);
    c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }
  return c;
}

// Without a collator, the key is the UTF-8 name itself, so byte order is code point order. The
// first try sizes the buffer at 4 bytes per UTF-16 unit plus 16. getSortKey reports the length it
// needs, including the terminating zero, and a second call fills a buffer that large.
std::string sortKey(icu::Collator* c, std::string_view name) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  if (!c) {
    std::string out;
    s.toUTF8String(out);
    return out;
  }
  std::string key(static_cast<size_t>(s.length()) * 4 + 16, '\0');
  int32_t n = c->getSortKey(s, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<size_t>(n));
    n = c->getSortKey(s, reinterpret_cast<uint8_t*>(key.data()), n);
  }
  key.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);  // drop the terminating zero
  return key;
}

int sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool chipKeeps(TypeChip chip, FileKind kind) {
  switch (chip) {
    case TypeChip::None: return true;
    case TypeChip::Folder: return kind == FileKind::Folder;
    // The Docs chip keeps three kinds: Doc, Text and Slides.
    case TypeChip::Docs: return kind == FileKind::Doc || kind == FileKind::Text || kind == FileKind::Slides;
    case TypeChip::Sheet: return kind == FileKind::Sheet;
    case TypeChip::Pdf: return kind == FileKind::Pdf;
    case TypeChip::Image: return kind == FileKind::Image;
    case TypeChip::Video: return kind == FileKind::Video;
    case TypeChip::Audio: return kind == FileKind::Audio;
    case TypeChip::Zip: return kind == FileKind::Zip;
  }
  return true;
}

// These tables are indexed by enum value, so their order must match the enum declarations. The
// name functions below cast positions to enums and back.
constexpr std::array<std::string_view, 6> kSectionNames{"folder", "recent", "starred", "trash", "offline", "search"};
constexpr std::array<std::string_view, 4> kSortNames{"name", "modified", "size", "relevance"};
constexpr std::array<std::string_view, 9> kChipNames{"", "folder", "doc*", "sheet", "pdf", "image", "video", "audio", "zip"};

}  // namespace

std::shared_ptr<const DriveSnapshot> DriveSnapshot::build(std::vector<DriveItem> items, std::string_view locale,
                                                          const DriveSnapshot* previous) {
  // buildShared takes a list already held by a shared pointer; here the list is moved into a new
  // one first.
  return buildShared(std::make_shared<const std::vector<DriveItem>>(std::move(items)), locale, previous);
}

std::shared_ptr<const DriveSnapshot> DriveSnapshot::buildShared(std::shared_ptr<const std::vector<DriveItem>> items,
                                                          std::string_view locale, const DriveSnapshot* previous) {
  auto snap = std::shared_ptr<DriveSnapshot>(new DriveSnapshot());
  DriveSnapshot& s = *snap;
  // A null list is treated as empty.
  s.m_list = items ? std::move(items) : std::make_shared<const std::vector<DriveItem>>();
  s.m_items = *s.m_list;
  s.m_locale = std::string(locale);
  const size_t n = s.m_items.size();

  // One pass over the (large) items: ids into the table, parents found as
  // they are met (folders usually come before what they hold), and the few
  // facts the passes below read into small arrays, so those never touch an
  // item again. The first of two equal ids wins, as it would in a map.
  enum Fact : uint8_t { kFile = 1, kTrashed = 2, kVaultFolder = 4, kFolder = 8 };
  std::vector<uint8_t> facts(n);
  // The table gets a power of two, at least 16 and at least 2n, so it stays at most half full and
  // a mask replaces the modulo. For example, 100 items give 256 slots.
  size_t slots = 16;
  while (slots < 2 * n) slots <<= 1;
  s.m_idSlots.assign(slots, 0);
  s.m_idMask = slots - 1;
  s.m_parent.assign(n, kMissing);
  std::vector<ItemIndex> later;  // parents not met yet
  for (size_t i = 0; i < n; ++i) {
    const DriveItem& it = s.m_items[i];
    uint8_t f = it.isFile() ? kFile : kFolder;
    if (it.trashed()) f |= kTrashed;
    if (it.isFolder() && it.special && *it.special == kRoleVault) f |= kVaultFolder;
    facts[i] = f;
    // Linear probing, where a slot holds index+1 so that 0 means empty. An id already present
    // stops the probe without overwriting it.
    for (size_t k = std::hash<std::string_view>()(it.id) & s.m_idMask;; k = (k + 1) & s.m_idMask) {
      const uint32_t at = s.m_idSlots[k];
      if (at == 0) {
        s.m_idSlots[k] = static_cast<uint32_t>(i + 1);
        break;
      }
      if (s.m_items[at - 1].id == it.id) break;
    }
    if (it.parentId == kRootId) s.m_parent[i] = kTop;
    else if (auto at = s.find(it.parentId)) s.m_parent[i] = static_cast<int32_t>(*at);
    else later.push_back(static_cast<ItemIndex>(i));
  }
  // A second chance for parents listed after their children. Ids still absent keep kMissing, and
  // such items get depth 0 below.
  for (ItemIndex i : later)
    if (auto at = s.find(s.m_items[i].parentId)) s.m_parent[i] = static_cast<int32_t>(*at);

  // Depth of each item through untrashed ancestors (0 = broken), and distance
  // to the nearest vault folder at or above it (kMaxDepth+1 = none). Both are
  // memoised with an explicit stack, so long chains cannot overflow anything
  // and cycles resolve as broken.
  constexpr int8_t kUnknown = -1, kBusy = -2, kNone = kMaxDepth + 1;
  // kBusy marks items on the stack. A parent still busy when its child resolves means a cycle, and
  // that child gets depth 0 and no vault distance.
  std::vector<int8_t> depth(n, kUnknown), vaultDist(n, kUnknown);
  std::vector<ItemIndex> stack;
  for (size_t start = 0; start < n; ++start) {
    if (depth[start] != kUnknown) continue;
    stack.assign(1, static_cast<ItemIndex>(start));
    while (!stack.empty()) {
      ItemIndex i = stack.back();
      const int32_t p = s.m_parent[i];
      // Walks up until the parent has a value, then resolves downward as items pop. Marking an
      // item busy before pushing its parent keeps each item from being pushed twice.
      if (p >= 0 && (depth[p] == kUnknown)) {
        depth[i] = kBusy;
        vaultDist[i] = kBusy;
        stack.push_back(static_cast<ItemIndex>(p));
        continue;
      }
      // Parent resolved (or a cycle: the parent is still busy).
      int d = 0;
      // For example, a file at the top has depth 1 and its child depth 2. A trashed item has depth
      // 0, and so does everything below it, since a child only counts from a parent with depth
      // above 0. A parent already at kMaxDepth also gives 0.
      if (!(facts[i] & kTrashed)) {
        if (p == kTop) d = 1;
        else if (p >= 0 && depth[p] > 0 && depth[p] < kMaxDepth) d = depth[p] + 1;
      }
      int v = kNone;
      // A vault folder is at distance 0, and each level below adds one. Past kMaxDepth-1 the
      // distance becomes kNone. Trash does not affect this distance.
      if (facts[i] & kVaultFolder) v = 0;
      else if (p >= 0 && vaultDist[p] >= 0 && vaultDist[p] < kMaxDepth - 1) v = vaultDist[p] + 1;
      depth[i] = static_cast<int8_t>(d);
      vaultDist[i] = static_cast<int8_t>(v);
      stack.pop_back();
    }
  }

  s.m_flags.assign(n, 0);
  s.m_childStart.assign(n + 2, 0);
  s.m_folderSlot.assign(n, 0);
  uint32_t folders = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t p = s.m_parent[i];
    uint8_t f = 0;
    // In-vault status depends only on vault distance, so a trashed item under a vault folder keeps
    // kInVault and never becomes trash-top.
    const bool inVault = vaultDist[i] >= 0 && vaultDist[i] < kMaxDepth;
    if (inVault) f |= kInVault;
    // Only live items take a child slot, counted under their parent, with slot n standing for the
    // root. The +1 offset turns the counts into start positions after the prefix sum.
    if (depth[i] > 0) {
      f |= kLive;
      if (!inVault) f |= kVisible;
      ++s.m_childStart[(p == kTop ? n : static_cast<size_t>(p)) + 1];
    }
    // Trash-top means a trashed item whose parent is missing, the root, or untrashed. For example,
    // in a trashed folder holding a trashed file, only the folder is trash-top.
    if ((facts[i] & kTrashed) && !inVault) {
      if (p < 0 || !(facts[p] & kTrashed)) f |= kTrashTop;
    }
    s.m_flags[i] = f;
    // Folders get consecutive slots into m_totals, in item order.
    if (facts[i] & kFolder) {
      s.m_folderSlot[i] = folders++;
      if (auto role = effectiveRole(s.m_items[i])) s.m_roles.emplace(static_cast<ItemIndex>(i), std::move(*role));
    }
  }
  // Children in list order, one flat array.
  for (size_t k = 1; k < n + 2; ++k) s.m_childStart[k] += s.m_childStart[k - 1];
  s.m_childList.resize(s.m_childStart[n + 1]);
  {
    // fill holds the next free position for each parent. Walking items in index order keeps
    // children in list order.
    std::vector<uint32_t> fill(s.m_childStart.begin(), s.m_childStart.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      if (depth[i] <= 0) continue;
      const int32_t p = s.m_parent[i];
      s.m_childList[fill[p == kTop ? n : static_cast<size_t>(p)]++] = static_cast<ItemIndex>(i);
    }
  }

  // Kinds are filled on first use by kind(). Atomics let concurrent readers store them without a
  // lock.
  s.m_kinds.reset(new std::atomic<uint8_t>[n]);
  for (size_t i = 0; i < n; ++i) s.m_kinds[i].store(kKindUnknown, std::memory_order_relaxed);

  // Folder totals: every untrashed file adds itself to each folder above it.
  s.m_totals.assign(folders, {});
  for (size_t i = 0; i < n; ++i) {
    // The mask keeps items with kFile set and kTrashed clear. It reads the file's own trash mark,
    // not its depth.
    if ((facts[i] & (kFile | kTrashed)) != kFile) continue;
    const int64_t size = s.m_items[i].size;
    s.m_usedBytes += size;
    int32_t p = s.m_parent[i];
    // seen holds the folders already credited for this file. It is only read below level, so
    // entries not yet written are never compared.
    std::array<int32_t, kMaxDepth> seen;
    // Only folders hold totals (a broken record may name a file as parent).
    for (int level = 0; level < kMaxDepth && p >= 0 && (facts[p] & kFolder); ++level) {
      // A broken drive may hold a cycle of folders: count each folder once.
      if (std::find(seen.begin(), seen.begin() + level, p) != seen.begin() + level) break;
      seen[level] = p;
      Totals& t = s.m_totals[s.m_folderSlot[p]];
      t.size += size;
      t.files += 1;
      p = s.m_parent[p];
    }
  }

  // Name data is borrowed only from a snapshot with the same locale, because collation keys depend
  // on the locale.
  s.lendNames(previous && previous->m_locale == s.m_locale ? previous : nullptr);
  return snap;
}

// Items whose id and name are unchanged share the donor's name data (with
// whatever was already prepared); the others make theirs on first use.
void DriveSnapshot::lendNames(const DriveSnapshot* donor) {
  const size_t n = m_items.size();
  m_names.reset(new std::atomic<NameData*>[n]);
  // m_namesReady carries over only if the donor had every name prepared and every item here found
  // its match. One unmatched item leaves it false.
  bool all = donor && donor->m_namesReady.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    NameData* data = nullptr;
    if (donor) {
      const DriveItem& it = m_items[i];
      auto at = donor->find(it.id);
      if (at && donor->m_items[*at].name == it.name) data = donor->m_names[*at].load(std::memory_order_acquire);
      // Each snapshot that points at a NameData holds one reference. The destructor drops it and
      // deletes the data at zero.
      if (data) data->refs.fetch_add(1, std::memory_order_relaxed);
    }
    if (!data) all = false;
    m_names[i].store(data, std::memory_order_relaxed);
  }
  if (all) m_namesReady.store(true, std::memory_order_release);
}

DriveSnapshot::~DriveSnapshot() {
  if (!m_names) return;
  for (size_t i = 0; i < m_items.size(); ++i) {
    NameData* data = m_names[i].load(std::memory_order_acquire);
    if (data && data->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete data;
  }
}

// Probes the same sequence as the insert loop in buildShared, and an empty slot ends the search.
// The table always has empty slots, so the loop ends.
std::optional<ItemIndex> DriveSnapshot::find(std::string_view id) const {
  if (m_idSlots.empty()) return std::nullopt;
  for (size_t k = std::hash<std::string_view>()(id) & m_idMask;; k = (k + 1) & m_idMask) {
    const uint32_t at = m_idSlots[k];
    if (at == 0) return std::nullopt;
    if (m_items[at - 1].id == id) return at - 1;
  }
}

// The kind is computed once from the item and cached; kKindUnknown marks an item not yet
// classified.
FileKind DriveSnapshot::kind(ItemIndex i) const {
  uint8_t k = m_kinds[i].load(std::memory_order_relaxed);
  if (k == kKindUnknown) {
    k = static_cast<uint8_t>(fileKind(m_items[i]));
    m_kinds[i].store(k, std::memory_order_relaxed);
  }
  return static_cast<FileKind>(k);
}

// Items without a role share one static empty string, so the returned reference stays valid.
const std::string& DriveSnapshot::role(ItemIndex i) const {
  static const std::string none;
  auto it = m_roles.find(i);
  return it == m_roles.end() ? none : it->second;
}

// A folder reports the summed size of the untrashed files below it, and a file its own size.
int64_t DriveSnapshot::effectiveSize(ItemIndex i) const {
  return m_items[i].isFolder() ? m_totals[m_folderSlot[i]].size : m_items[i].size;
}

int64_t DriveSnapshot::fileCount(ItemIndex i) const {
  return m_items[i].isFolder() ? m_totals[m_folderSlot[i]].files : 0;
}

std::optional<ItemIndex> DriveSnapshot::parent(ItemIndex i) const {
  if (m_parent[i] < 0) return std::nullopt;
  return static_cast<ItemIndex>(m_parent[i]);
}

// The root id maps to the extra slot n, and an unknown id gives an empty span. Only live children
// are listed.
std::span<const ItemIndex> DriveSnapshot::children(std::string_view folderId) const {
  size_t p = m_items.size();
  if (folderId != kRootId) {
    auto i = find(folderId);
    if (!i) return {};
    p = *i;
  }
  return std::span<const ItemIndex>(m_childList).subspan(m_childStart[p], m_childStart[p + 1] - m_childStart[p]);
}

// Walks up at most kMaxDepth+1 steps, so a cycle cannot loop forever. An item counts as within its
// own id.
bool DriveSnapshot::isWithin(ItemIndex i, std::string_view folderId) const {
  if (folderId == kRootId) return true;
  int64_t cur = i;
  for (int level = 0; level <= kMaxDepth && cur >= 0; ++level) {
    if (m_items[cur].id == folderId) return true;
    cur = m_parent[cur];
  }
  return false;
}

// The data is made without a lock and published by compare-exchange. A losing thread's copy is
// freed by its unique_ptr, and the winner's copy is returned.
const DriveSnapshot::NameData& DriveSnapshot::ready(ItemIndex i) const {
  if (NameData* made = m_names[i].load(std::memory_order_acquire)) return *made;
  // One collator per thread and locale: ICU collators are not shared
  // between threads here.
  thread_local std::unique_ptr<icu::Collator> collator;
  // Starting at "-" forces a collator to be built on the first call. If creation fails, the null
  // result is kept for that locale and keys fall back to UTF-8 bytes.
  thread_local std::string collatorLocale = "-";
  if (collatorLocale != m_locale) {
    collator = makeCollator(m_locale, true);
    collatorLocale = m_locale;
  }
  auto data = std::make_unique<NameData>();
  data->folded = foldName(m_items[i].name);
  data->baseKey = sortKey(collator.get(), m_items[i].name);
  // Two threads may make the same name at once: the first one stored wins.
  NameData* expected = nullptr;
  if (m_names[i].compare_exchange_strong(expected, data.get(), std::memory_order_acq_rel)) return *data.release();
  return *expected;
}

// Below 20,000 items one thread does all the work. Otherwise up to four threads split the range
// into equal chunks, and the calling thread takes the first. For example, 50,000 items on 8 cores
// give 4 chunks of 12,500.
void DriveSnapshot::prepareNames() const {
  if (m_namesReady.load(std::memory_order_acquire)) return;
  auto prepare = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) ready(static_cast<ItemIndex>(k));
  };
  const size_t count = m_items.size();
  const size_t workers = count < 20'000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  const size_t chunk = (count + workers - 1) / workers;
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w)
    threads.emplace_back(prepare, std::min(count, w * chunk), std::min(count, (w + 1) * chunk));
  prepare(0, std::min(count, chunk));
  for (auto& t : threads) t.join();
  m_namesReady.store(true, std::memory_order_release);
}

const std::string& DriveSnapshot::nameKey(ItemIndex i) const { return ready(i).baseKey; }

// Compares the primary numeric keys byte by byte, so names differing only in accents or case
// compare equal here.
int DriveSnapshot::compareNames(ItemIndex a, ItemIndex b) const {
  return ready(a).baseKey.compare(ready(b).baseKey);
}

int DriveSnapshot::comparePlain(ItemIndex a, ItemIndex b) const {
  // Only ties of another key come here, so compare on the spot with this
  // thread's collator rather than keep a second key per name.
  thread_local std::unique_ptr<icu::Collator> collator;
  thread_local std::string collatorLocale;
  // Here a null collator is rebuilt on each call; when creation keeps failing, the UTF-8 names
  // compare by bytes.
  if (!collator || collatorLocale != m_locale) {
    collator = makeCollator(m_locale, false);
    collatorLocale = m_locale;
  }
  if (!collator) return m_items[a].name.compare(m_items[b].name);
  UErrorCode status = U_ZERO_ERROR;
  return collator->compareUTF8(m_items[a].name, m_items[b].name, status);
}

// Collects ids of items changed or added in `after` and ids gone from `before`. Once the total
// would reach limit, both lists are cleared and tooMany is set. With limit 2 and three changes,
// the third note finds two already noted and clears them.
ItemChanges diffItems(const std::vector<DriveItem>& before, const std::vector<DriveItem>& after, size_t limit) {
  ItemChanges out;
  auto note = [&](std::vector<std::string>& list, const std::string& id) {
    if (out.tooMany) return;
    if (out.changed.size() + out.removed.size() >= limit) {
      out.tooMany = true;
      out.changed.clear();
      out.removed.clear();
      return;
    }
    list.push_back(id);
  };
  // Publications keep their order, so most items pair with the one at the
  // same position; the rest are matched by id.
  std::unordered_map<std::string_view, size_t> old;
  // The id map is built only when some item fails to pair by position. Its string_views point into
  // `before`, which outlives the map.
  auto oldIndex = [&]() -> std::unordered_map<std::string_view, size_t>& {
    if (old.empty() && !before.empty()) {
      old.reserve(before.size());
      for (size_t k = 0; k < before.size(); ++k) old.emplace(before[k].id, k);
    }
    return old;
  };
  size_t paired = 0;  // items of `after` matched at the same position
  for (size_t k = 0; k < after.size() && !out.tooMany; ++k) {
    const DriveItem& now = after[k];
    if (k < before.size() && before[k].id == now.id) {
      ++paired;
      if (!(before[k] == now)) note(out.changed, now.id);
      continue;
    }
    auto& index = oldIndex();
    auto it = index.find(now.id);
    // An id absent from `before` also counts as changed.
    if (it == index.end() || !(before[it->second] == now)) note(out.changed, now.id);
  }
  if (out.tooMany) return out;
  // Gone: in `before` but not in `after`. Nothing can be gone when every
  // item paired and the lists are as long.
  if (paired == after.size() && after.size() == before.size()) return out;
  std::unordered_set<std::string_view> present;
  present.reserve(after.size());
  for (const DriveItem& it : after) present.insert(it.id);
  for (const DriveItem& it : before)
    if (!present.count(it.id)) note(out.removed, it.id);
  return out;
}

std::string_view sectionName(Section section) { return kSectionNames[static_cast<size_t>(section)]; }

std::optional<Section> sectionFromName(std::string_view name) {
  for (size_t i = 0; i < kSectionNames.size(); ++i)
    if (kSectionNames[i] == name) return static_cast<Section>(i);
  return std::nullopt;
}

std::string_view sortKeyName(SortKey key) { return kSortNames[static_cast<size_t>(key)]; }

std::optional<SortKey> sortKeyFromName(std::string_view name) {
  for (size_t i = 0; i < kSortNames.size(); ++i)
    if (kSortNames[i] == name) return static_cast<SortKey>(i);
  return std::nullopt;
}

std::string_view typeChipName(TypeChip chip) { return kChipNames[static_cast<size_t>(chip)]; }

std::optional<TypeChip> typeChipFromName(std::string_view name) {
  for (size_t i = 0; i < kChipNames.size(); ++i)
    if (kChipNames[i] == name) return static_cast<TypeChip>(i);
  return std::nullopt;
}

// Clicking the current key flips the direction. A new key starts ascending only for Name, so
// Modified and Size start newest or largest first.
FolderSort FolderSort::clicked(SortKey next) const {
  if (next == key) return {key, !ascending};
  return {next, next == SortKey::Name};
}

// Cycles Name, Modified, Size, back to Name; Relevance also goes to Name.
FolderSort FolderSort::cycled() const {
  switch (key) {
    case SortKey::Name: return clicked(SortKey::Modified);
    case SortKey::Modified: return clicked(SortKey::Size);
    default: return clicked(SortKey::Name);
  }
}

void sortRows(const DriveSnapshot& s, std::vector<ItemIndex>& rows, const FolderSort& sort, bool trash) {
  // Gather what the comparison reads into one array first: sorting then
  // touches neither the items nor the shared name data again.
  struct Row {
    ItemIndex item;
    bool folder;
    int64_t value;
    const std::string* key;
  };
  std::vector<Row> keyed;
  keyed.reserve(rows.size());
  for (ItemIndex i : rows) {
    const DriveItem& it = s.item(i);
    int64_t value = 0;
    // In the trash, date order uses when an item was trashed, not when it was modified.
    if (sort.key == SortKey::Modified) value = trash ? it.trashedAt : it.modified;
    else if (sort.key == SortKey::Size) value = s.effectiveSize(i);
    keyed.push_back({i, it.isFolder(), value, sort.key == SortKey::Name ? &s.nameKey(i) : nullptr});
  }
  const int dir = sort.ascending ? 1 : -1;
  // stable_sort keeps the incoming order among equal rows. Folders come first in either direction,
  // because the direction multiplies only c.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Row& a, const Row& b) {
    if (a.folder != b.folder) return a.folder;
    int c = 0;
    switch (sort.key) {
      case SortKey::Modified:
        c = sign(a.value - b.value);
        break;
      case SortKey::Size:
        c = sign(a.value - b.value);
        // Equal sizes fall back to the plain collator, and that order also flips with the
        // direction.
        if (c == 0) c = s.comparePlain(a.item, b.item);
        break;
      default:
        c = a.key->compare(*b.key);
        break;
    }
    return c * dir < 0;
  });
  for (size_t k = 0; k < keyed.size(); ++k) rows[k] = keyed[k].item;
}

std::vector<ItemIndex> viewItems(const DriveSnapshot& s, Section section, std::string_view folderId,
                                 const FolderSort& sort, const ViewChips& chips, const ViewContext& context) {
  std::vector<ItemIndex> rows;
  // days > 0 keeps items modified at or after now minus that many days. For example, 7 days from
  // kNow gives kNow − 604,800,000 ms.
  const int64_t since = chips.days > 0 ? context.now - chips.days * kDayMs : 0;
  auto keep = [&](ItemIndex i) {
    if (!chipKeeps(chips.type, s.kind(i))) return false;
    return chips.days <= 0 || s.item(i).modified >= since;
  };
  const size_t n = s.size();
  switch (section) {
    case Section::Folder: {
      std::optional<ItemIndex> folder = folderId == kRootId ? std::nullopt : s.find(folderId);
      // A vault folder lists its children without the visible test, because visible is never set
      // inside a vault.
      if (folder && s.inVault(*folder)) {
        // The vault lists its own content, and only while it is unlocked.
        if (!context.vaultUnlocked || !s.live(*folder)) break;
        for (ItemIndex i : s.children(folderId))
          if (keep(i)) rows.push_back(i);
        break;
      }
      const bool top = folderId == kRootId;
      for (ItemIndex i : s.children(folderId)) {
        if (!s.visible(i)) continue;
        // At the top, items with a role are hidden unless showSpecialInRoot is set.
        if (top && !context.showSpecialInRoot && !s.role(i).empty()) continue;
        if (keep(i)) rows.push_back(i);
      }
      break;
    }
    case Section::Recent: {
      for (ItemIndex i = 0; i < n; ++i)
        if (s.visible(i) && s.item(i).isFile() && keep(i)) rows.push_back(i);
      // Newest first, with ties broken by index so the order is total. partial_sort orders only
      // the first 100 and the rest are dropped; returning here skips sortRows.
      auto newer = [&](ItemIndex a, ItemIndex b) {
        if (s.item(a).modified != s.item(b).modified) return s.item(a).modified > s.item(b).modified;
        return a < b;
      };
      const size_t limit = std::min<size_t>(rows.size(), 100);
      std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end(), newer);
      rows.resize(limit);
      return rows;
    }
    case Section::Starred:
      for (ItemIndex i = 0; i < n; ++i)
        if (s.visible(i) && s.item(i).starred && keep(i)) rows.push_back(i);
      break;
    case Section::Trash:
      // Trash lists only trash-top items, so a trashed folder's contents are not listed on their
      // own.
      for (ItemIndex i = 0; i < n; ++i)
        if (s.trashTop(i) && keep(i)) rows.push_back(i);
      break;
    case Section::Offline: {
      if (!context.offline) break;
      const auto& pinned = context.offline->pinned;
      const auto& held = context.offline->held;
      for (ItemIndex i = 0; i < n; ++i) {
        if (!s.visible(i)) continue;
        const DriveItem& it = s.item(i);
        // A pinned item shows itself. A held file shows only when its parent id is not pinned.
        bool show = pinned.count(it.id) > 0;
        if (!show && it.isFile() && held.count(it.id)) show = !pinned.count(it.parentId);
        if (show && keep(i)) rows.push_back(i);
      }
      break;
    }
    case Section::Search:
      return rows;  // search has its own query (searchResults)
  }
  // trash is true only for the Trash section, so only there does date order use trashedAt.
  sortRows(s, rows, sort, section == Section::Trash);
  return rows;
}

}  // namespace vantor::engine
