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

constexpr int64_t kTop = -1;
constexpr int64_t kMissing = -2;
constexpr int64_t kDayMs = 86'400'000;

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

constexpr std::array<std::string_view, 6> kSectionNames{"folder", "recent", "starred", "trash", "offline", "search"};
constexpr std::array<std::string_view, 4> kSortNames{"name", "modified", "size", "relevance"};
constexpr std::array<std::string_view, 9> kChipNames{"", "folder", "doc*", "sheet", "pdf", "image", "video", "audio", "zip"};

}  // namespace

std::shared_ptr<const DriveSnapshot> DriveSnapshot::build(std::vector<DriveItem> items, std::string_view locale,
                                                          const DriveSnapshot* previous) {
  auto snap = std::shared_ptr<DriveSnapshot>(new DriveSnapshot());
  DriveSnapshot& s = *snap;
  s.m_items = std::move(items);
  s.m_locale = std::string(locale);
  const size_t n = s.m_items.size();
  s.m_byId.reserve(n);
  for (size_t i = 0; i < n; ++i) s.m_byId.emplace(s.m_items[i].id, static_cast<ItemIndex>(i));

  s.m_parent.assign(n, kMissing);
  for (size_t i = 0; i < n; ++i) {
    const auto& p = s.m_items[i].parentId;
    if (p == kRootId) {
      s.m_parent[i] = kTop;
    } else if (auto it = s.m_byId.find(p); it != s.m_byId.end()) {
      s.m_parent[i] = it->second;
    }
  }

  // Depth of each item through untrashed ancestors (0 = broken), and distance
  // to the nearest vault folder at or above it (kMaxDepth+1 = none). Both are
  // memoised with an explicit stack, so long chains cannot overflow anything
  // and cycles resolve as broken.
  constexpr int kUnknown = -1, kBusy = -2, kNone = kMaxDepth + 1;
  std::vector<int> depth(n, kUnknown), vaultDist(n, kUnknown);
  std::vector<ItemIndex> stack;
  for (size_t start = 0; start < n; ++start) {
    if (depth[start] != kUnknown) continue;
    stack.assign(1, static_cast<ItemIndex>(start));
    while (!stack.empty()) {
      ItemIndex i = stack.back();
      const DriveItem& it = s.m_items[i];
      const int64_t p = s.m_parent[i];
      if (p >= 0 && (depth[p] == kUnknown)) {
        depth[i] = kBusy;
        vaultDist[i] = kBusy;
        stack.push_back(static_cast<ItemIndex>(p));
        continue;
      }
      // Parent resolved (or a cycle: the parent is still busy).
      int d = 0;
      if (!it.trashed()) {
        if (p == kTop) d = 1;
        else if (p >= 0 && depth[p] > 0 && depth[p] < kMaxDepth) d = depth[p] + 1;
      }
      int v = kNone;
      if (it.isFolder() && it.special && *it.special == kRoleVault) v = 0;
      else if (p >= 0 && vaultDist[p] >= 0 && vaultDist[p] < kMaxDepth - 1) v = vaultDist[p] + 1;
      depth[i] = d;
      vaultDist[i] = v;
      stack.pop_back();
    }
  }

  s.m_flags.assign(n, 0);
  s.m_kinds.resize(n);
  s.m_roles.resize(n);
  s.m_children.assign(n + 1, {});
  for (size_t i = 0; i < n; ++i) {
    const DriveItem& it = s.m_items[i];
    uint8_t f = 0;
    const bool inVault = vaultDist[i] >= 0 && vaultDist[i] < kMaxDepth;
    if (inVault) f |= kInVault;
    if (depth[i] > 0) {
      f |= kLive;
      if (!inVault) f |= kVisible;
      const int64_t p = s.m_parent[i];
      s.m_children[p == kTop ? n : static_cast<size_t>(p)].push_back(static_cast<ItemIndex>(i));
    }
    if (it.trashed() && !inVault) {
      const int64_t p = s.m_parent[i];
      if (p < 0 || !s.m_items[p].trashed()) f |= kTrashTop;
    }
    s.m_flags[i] = f;
    s.m_kinds[i] = fileKind(it);
    if (it.isFolder()) {
      if (auto role = effectiveRole(it)) s.m_roles[i] = *role;
    }
  }

  // Folder totals: every untrashed file adds itself to each folder above it.
  s.m_totalSize.assign(n, 0);
  s.m_totalFiles.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const DriveItem& it = s.m_items[i];
    if (!it.isFile() || it.trashed()) continue;
    int64_t p = s.m_parent[i];
    std::array<int64_t, kMaxDepth> seen;
    for (int level = 0; level < kMaxDepth && p >= 0; ++level) {
      // A broken drive may hold a cycle of folders: count each folder once.
      if (std::find(seen.begin(), seen.begin() + level, p) != seen.begin() + level) break;
      seen[level] = p;
      s.m_totalSize[p] += it.size;
      s.m_totalFiles[p] += 1;
      p = s.m_parent[p];
    }
  }

  // Names are shared by equal names and taken from the previous snapshot
  // when the locale is the same (with whatever was already prepared).
  const DriveSnapshot* donor = previous && previous->m_locale == s.m_locale ? previous : nullptr;
  s.m_names.reserve(n);
  s.m_nameOf.resize(n);
  s.m_nameIndex.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = s.m_items[i].name;
    if (auto it = s.m_nameIndex.find(name); it != s.m_nameIndex.end()) {
      s.m_nameOf[i] = it->second;
      continue;
    }
    const auto index = static_cast<uint32_t>(s.m_names.size());
    std::shared_ptr<const NameData> data;
    if (donor) {
      if (auto d = donor->m_nameIndex.find(name); d != donor->m_nameIndex.end()) data = donor->m_names[d->second];
    }
    if (!data) {
      auto fresh = std::make_shared<NameData>();
      fresh->name = name;
      data = std::move(fresh);
    }
    s.m_names.push_back(std::move(data));
    // Keyed by the item's own name, which lives as long as this snapshot.
    s.m_nameIndex.emplace(name, index);
    s.m_nameOf[i] = index;
  }
  return snap;
}

std::optional<ItemIndex> DriveSnapshot::find(std::string_view id) const {
  auto it = m_byId.find(id);
  if (it == m_byId.end()) return std::nullopt;
  return it->second;
}

int64_t DriveSnapshot::effectiveSize(ItemIndex i) const {
  return m_items[i].isFolder() ? m_totalSize[i] : m_items[i].size;
}

int64_t DriveSnapshot::fileCount(ItemIndex i) const { return m_items[i].isFolder() ? m_totalFiles[i] : 0; }

std::optional<ItemIndex> DriveSnapshot::parent(ItemIndex i) const {
  if (m_parent[i] < 0) return std::nullopt;
  return static_cast<ItemIndex>(m_parent[i]);
}

const std::vector<ItemIndex>& DriveSnapshot::children(std::string_view folderId) const {
  if (folderId == kRootId) return m_children[m_items.size()];
  auto i = find(folderId);
  return i ? m_children[*i] : m_none;
}

bool DriveSnapshot::isWithin(ItemIndex i, std::string_view folderId) const {
  if (folderId == kRootId) return true;
  int64_t cur = i;
  for (int level = 0; level <= kMaxDepth && cur >= 0; ++level) {
    if (m_items[cur].id == folderId) return true;
    cur = m_parent[cur];
  }
  return false;
}

const DriveSnapshot::NameData& DriveSnapshot::ready(ItemIndex i) const {
  const NameData& d = *m_names[m_nameOf[i]];
  std::call_once(d.once, [&] {
    // One collator per thread and locale: ICU collators are not shared
    // between threads here.
    thread_local std::unique_ptr<icu::Collator> collator;
    thread_local std::string collatorLocale = "-";
    if (collatorLocale != m_locale) {
      collator = makeCollator(m_locale, true);
      collatorLocale = m_locale;
    }
    d.folded = foldName(d.name);
    d.baseKey = sortKey(collator.get(), d.name);
  });
  return d;
}

void DriveSnapshot::prepareNames() const {
  if (m_namesReady.load(std::memory_order_acquire)) return;
  // One item per name is enough.
  std::vector<ItemIndex> first(m_names.size(), static_cast<ItemIndex>(-1));
  for (ItemIndex i = 0; i < m_nameOf.size(); ++i)
    if (first[m_nameOf[i]] == static_cast<ItemIndex>(-1)) first[m_nameOf[i]] = i;
  auto prepare = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      if (first[k] != static_cast<ItemIndex>(-1)) ready(first[k]);
  };
  const size_t count = first.size();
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

int DriveSnapshot::compareNames(ItemIndex a, ItemIndex b) const {
  return ready(a).baseKey.compare(ready(b).baseKey);
}

int DriveSnapshot::comparePlain(ItemIndex a, ItemIndex b) const {
  // Only ties of another key come here, so compare on the spot with this
  // thread's collator rather than keep a second key per name.
  thread_local std::unique_ptr<icu::Collator> collator;
  thread_local std::string collatorLocale;
  if (!collator || collatorLocale != m_locale) {
    collator = makeCollator(m_locale, false);
    collatorLocale = m_locale;
  }
  if (!collator) return m_items[a].name.compare(m_items[b].name);
  UErrorCode status = U_ZERO_ERROR;
  return collator->compareUTF8(m_items[a].name, m_items[b].name, status);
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

FolderSort FolderSort::clicked(SortKey next) const {
  if (next == key) return {key, !ascending};
  return {next, next == SortKey::Name};
}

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
    if (sort.key == SortKey::Modified) value = trash ? it.trashedAt : it.modified;
    else if (sort.key == SortKey::Size) value = s.effectiveSize(i);
    keyed.push_back({i, it.isFolder(), value, sort.key == SortKey::Name ? &s.nameKey(i) : nullptr});
  }
  const int dir = sort.ascending ? 1 : -1;
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Row& a, const Row& b) {
    if (a.folder != b.folder) return a.folder;
    int c = 0;
    switch (sort.key) {
      case SortKey::Modified:
        c = sign(a.value - b.value);
        break;
      case SortKey::Size:
        c = sign(a.value - b.value);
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
  const int64_t since = chips.days > 0 ? context.now - chips.days * kDayMs : 0;
  auto keep = [&](ItemIndex i) {
    if (!chipKeeps(chips.type, s.kind(i))) return false;
    return chips.days <= 0 || s.item(i).modified >= since;
  };
  const size_t n = s.size();
  switch (section) {
    case Section::Folder: {
      std::optional<ItemIndex> folder = folderId == kRootId ? std::nullopt : s.find(folderId);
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
        if (top && !context.showSpecialInRoot && !s.role(i).empty()) continue;
        if (keep(i)) rows.push_back(i);
      }
      break;
    }
    case Section::Recent: {
      for (ItemIndex i = 0; i < n; ++i)
        if (s.visible(i) && s.item(i).isFile() && keep(i)) rows.push_back(i);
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
        bool show = pinned.count(it.id) > 0;
        if (!show && it.isFile() && held.count(it.id)) show = !pinned.count(it.parentId);
        if (show && keep(i)) rows.push_back(i);
      }
      break;
    }
    case Section::Search:
      return rows;  // search has its own query (searchResults)
  }
  sortRows(s, rows, sort, section == Section::Trash);
  return rows;
}

}  // namespace vantor::engine
