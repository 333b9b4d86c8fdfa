/*
 * Turns the page's listing requests into ordered rows and row JSON. viewRequestFromJson reads and
 * checks a request, and toJson writes it back. DriveView::order caches the ordered rows under a
 * key made of the request, the snapshot version, the context settings, the offline marks and, for
 * dated views only, the clock's minute, so page and rows reorder only when one of these changes.
 * setSnapshot and invalidate clear that key. items, suggestions and row read the held snapshot
 * directly and never touch the cache.
 */
#include "engine/view/view_session.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vantor::engine {
namespace {

// Every parse failure reports only the name of the field, never the value that was sent.
Error badRequest(std::string field) { return Error("Pedido de listagem inválido: {0}", {std::move(field)}); }

Json ranges(const std::vector<TextRange>& list) {
  Json out = Json::array();
  // Each range becomes a two-element array [begin, end].
  for (const auto& [b, e] : list) out.push_back(Json::array({b, e}));
  return out;
}

}  // namespace

Result<ViewRequest> viewRequestFromJson(const Json& j) {
  if (!j.is_object()) return badRequest("request");
  ViewRequest r;
  // A missing or null key leaves `out` unchanged and succeeds, so the defaults ("folder", kRootId,
  // "relevance") survive. Any value that is not a string fails.
  auto text = [&](const char* key, std::string& out) -> bool {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::string section = "folder";
  if (!text("section", section)) return badRequest("section");
  auto s = sectionFromName(section);
  if (!s) return badRequest("section");
  r.section = *s;
  // An absent folderId keeps kRootId, but an explicit empty string is rejected.
  if (!text("folderId", r.folderId) || r.folderId.empty()) return badRequest("folderId");
  if (auto it = j.find("sort"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return badRequest("sort");
    // An absent key keeps SortKey::Name. Relevance is refused here because it applies to search
    // only.
    if (auto k = it->find("key"); k != it->end()) {
      auto key = k->is_string() ? sortKeyFromName(k->get<std::string>()) : std::nullopt;
      if (!key || *key == SortKey::Relevance) return badRequest("sort");
      r.sort.key = *key;
    }
    if (auto a = it->find("ascending"); a != it->end()) {
      if (!a->is_boolean()) return badRequest("sort");
      r.sort.ascending = a->get<bool>();
    }
  }
  if (auto it = j.find("chips"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return badRequest("chips");
    if (auto t = it->find("type"); t != it->end() && !t->is_null()) {
      auto chip = t->is_string() ? typeChipFromName(t->get<std::string>()) : std::nullopt;
      if (!chip) return badRequest("chips");
      r.chips.type = *chip;
    }
    if (auto d = it->find("days"); d != it->end() && !d->is_null()) {
      // The range check is made on int64_t before narrowing to int, so the cast cannot overflow.
      // Any integer from 0 to 100000 passes, not only the chip values.
      if (!d->is_number_integer() || d->get<int64_t>() < 0 || d->get<int64_t>() > 100000) return badRequest("chips");
      r.chips.days = d->get<int>();
    }
  }
  if (!text("query", r.query)) return badRequest("query");
  // Filters have no failure path. A present key, even null, goes to filtersFromJson.
  if (auto it = j.find("filters"); it != j.end()) r.filters = filtersFromJson(*it);
  std::string searchSort = "relevance";
  if (!text("searchSort", searchSort)) return badRequest("searchSort");
  // Unlike sort.key, Relevance is accepted here.
  auto ss = sortKeyFromName(searchSort);
  if (!ss) return badRequest("searchSort");
  r.searchSort = *ss;
  if (!text("searchFolder", r.searchFolder) || r.searchFolder.empty()) return badRequest("searchFolder");
  return r;
}

Json toJson(const ViewRequest& r) {
  return Json{{"section", sectionName(r.section)},
              {"folderId", r.folderId},
              {"sort", {{"key", sortKeyName(r.sort.key)}, {"ascending", r.sort.ascending}}},
              {"chips", {{"type", typeChipName(r.chips.type)}, {"days", r.chips.days}}},
              {"query", r.query},
              {"filters", toJson(r.filters)},
              {"searchSort", sortKeyName(r.searchSort)},
              {"searchFolder", r.searchFolder}};
}

// Clearing the key forces the next order() to reorder, even if the request and version look the
// same.
void DriveView::setSnapshot(std::shared_ptr<const DriveSnapshot> snapshot, uint64_t version) {
  m_snapshot = std::move(snapshot);
  m_version = version;
  m_cacheKey.clear();
}

namespace {

// The marks by content: callers build them afresh for each question, often
// at the same address, so the address would keep showing old marks.
std::string marksKey(const OfflineMarks* marks) {
  // "-" keeps a null pointer apart from empty sets: two empty sets give "||".
  if (!marks) return "-";
  std::string key;
  // The ids are sorted because unordered_set iteration order can differ between sets with equal
  // content. Each id ends with '\n' and each set ends with '|'.
  for (const auto* set : {&marks->pinned, &marks->held}) {
    std::vector<std::string_view> ids(set->begin(), set->end());
    std::sort(ids.begin(), ids.end());
    for (std::string_view id : ids) (key += id) += '\n';
    key += '|';
  }
  return key;
}

}  // namespace

void DriveView::order(const ViewRequest& request, const ViewContext& context) {
  // The clock matters only to date chips and date filters; elsewhere leave it
  // out of the key so that paging does not order again.
  const bool dated = request.section == Section::Search ? (request.filters.date && request.filters.date->days > 0)
                                                        : request.chips.days > 0;
  // Example: with now = 125,000 ms the last field is 125000 / 60000 = 2. A dated view therefore
  // reorders at most once per clock minute, while other views always put 0.
  std::string key = toJson(request).dump();
  key += '|' + std::to_string(m_version) + '|' + std::to_string(context.showSpecialInRoot) +
         std::to_string(context.vaultUnlocked) + '|' + marksKey(context.offline) + '|' +
         std::to_string(dated ? context.now / 60'000 : 0);
  // On a hit, m_rows, m_scores and m_query are kept as they are.
  if (key == m_cacheKey) return;
  m_rows.clear();
  m_scores.clear();
  // The parsed query is reset so that a non-search view does not keep an older search's terms.
  m_query = SearchQuery{};
  // With no snapshot the rows stay empty, but the key is still stored below.
  if (m_snapshot) {
    if (request.section == Section::Search) {
      m_query = parseQuery(request.query);
      for (const auto& hit :
           searchResults(*m_snapshot, m_query, request.filters, request.searchSort, request.searchFolder, context)) {
        // m_rows and m_scores are filled together so that index k matches in both.
        m_rows.push_back(hit.item);
        m_scores.push_back(hit.score);
      }
    } else {
      m_rows = viewItems(*m_snapshot, request.section, request.folderId, request.sort, request.chips, context);
    }
  }
  m_cacheKey = std::move(key);
}

const std::vector<ItemIndex>& DriveView::rows(const ViewRequest& request, const ViewContext& context) {
  order(request, context);
  return m_rows;
}

Json DriveView::row(ItemIndex i, const SearchQuery* query, double score) const {
  // This requires a snapshot: m_snapshot is dereferenced without a check.
  const DriveSnapshot& s = *m_snapshot;
  const DriveItem& item = s.item(i);
  Json out = toJson(item);
  out["fileKind"] = fileKindName(s.kind(i));
  // A top-level item shows "Meu Drive". An item whose parent is missing gets no "location" at all.
  if (item.parentId == kRootId) {
    out["location"] = "Meu Drive";
  } else if (auto p = s.parent(i)) {
    out["location"] = s.item(*p).name;
  }
  if (item.isFolder()) {
    out["totalSize"] = s.effectiveSize(i);
    out["fileCount"] = s.fileCount(i);
  }
  // Menus differ for the vault's content, whatever view lists it.
  if (s.inVault(i)) out["inVault"] = true;
  if (query) {
    out["score"] = score;
    out["highlight"] = ranges(highlightRanges(item.name, *query));
  }
  return out;
}

Json DriveView::page(const ViewRequest& request, const ViewContext& context, size_t offset, size_t limit) {
  order(request, context);
  Json rows = Json::array();
  // Example: 250 rows, offset 200, limit 100 gives end = min(250, 300) = 250. Capping the limit at
  // the row count keeps a huge limit from wrapping. An offset past the end leaves the loop empty.
  const size_t end = std::min(m_rows.size(), offset + std::min(limit, m_rows.size()));
  const bool search = request.section == Section::Search;
  for (size_t k = offset; k < end; ++k) {
    // m_scores is read only for search, where it runs parallel to m_rows.
    Json r = row(m_rows[k], search ? &m_query : nullptr, search ? m_scores[k] : 0);
    if (const OfflineMarks* marks = context.offline) {
      const std::string& id = m_snapshot->item(m_rows[k]).id;
      if (marks->pinned.count(id)) r["pinned"] = true;
      if (marks->held.count(id)) r["held"] = true;
    }
    rows.push_back(std::move(r));
  }
  Json out{{"version", m_version}, {"total", m_rows.size()}, {"offset", offset}, {"rows", std::move(rows)}};
  if (request.section == Section::Folder) {
    // Breadcrumbs, and whether the folder is still there: a folder deleted
    // on another device sends the page back to the top level.
    Json path = Json::array();
    // The top level always exists. Any other folder counts only if it is found and live.
    bool exists = request.folderId == kRootId, inVault = false;
    if (m_snapshot && !exists) {
      if (auto f = m_snapshot->find(request.folderId); f && m_snapshot->live(*f)) {
        exists = true;
        inVault = m_snapshot->inVault(*f);
        std::vector<ItemIndex> chain;
        // The walk starts at the folder itself and climbs until parent() gives nullopt. It keeps
        // at most kMaxDepth + 1 entries, and is then reversed so the path runs from the top down.
        for (std::optional<ItemIndex> c = *f; c && chain.size() <= static_cast<size_t>(kMaxDepth);
             c = m_snapshot->parent(*c))
          chain.push_back(*c);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
          path.push_back(Json{{"id", m_snapshot->item(*it).id}, {"name", m_snapshot->item(*it).name}});
      }
    }
    out["folder"] = Json{{"id", request.folderId}, {"exists", exists}, {"inVault", inVault}, {"path", path}};
  }
  if (search) {
    out["query"] = Json{{"terms", m_query.termsUtf8()},
                        {"phrases", m_query.phrasesUtf8()},
                        {"not", m_query.excludeUtf8()},
                        {"exts", m_query.extsUtf8()}};
  }
  return out;
}

Json DriveView::items(const std::vector<std::string>& ids, const ViewContext& context) const {
  Json items = Json::array();
  if (m_snapshot) {
    const DriveSnapshot& s = *m_snapshot;
    for (const std::string& id : ids) {
      auto i = s.find(id);
      if (!i) continue;
      // The id is found in the snapshot without checking visible or live, so trashed items are
      // returned too.
      Json r = row(*i);
      if (const OfflineMarks* marks = context.offline) {
        if (marks->pinned.count(id)) r["pinned"] = true;
        if (marks->held.count(id)) r["held"] = true;
      }
      std::vector<ItemIndex> chain;
      // The walk starts at the parent, which leaves the item out of its own path, and holds at
      // most kMaxDepth ancestors.
      for (auto c = s.parent(*i); c && chain.size() < static_cast<size_t>(kMaxDepth); c = s.parent(*c))
        chain.push_back(*c);
      Json path = Json::array();
      for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path.push_back(Json{{"id", s.item(*it).id}, {"name", s.item(*it).name}});
      r["path"] = std::move(path);
      items.push_back(std::move(r));
    }
  }
  return Json{{"version", m_version}, {"items", std::move(items)}};
}

Json DriveView::suggestions(std::string_view text, const std::vector<NamedEntry>& people,
                            const std::vector<NamedEntry>& places) const {
  Json items = Json::array(), who = Json::array(), where = Json::array();
  if (m_snapshot) {
    const SearchQuery q = parseQuery(text);
    // The indices in found.people and found.places point into the vectors passed in, and named()
    // reads them from there.
    const Suggestions found = suggest(*m_snapshot, q, people, places);
    for (const auto& hit : found.items) items.push_back(row(hit.item, &q, hit.score));
    auto named = [&](const NamedEntry& e) {
      return Json{{"id", e.id}, {"name", e.name}, {"count", e.count}, {"highlight", ranges(highlightRanges(e.name, q))}};
    };
    for (size_t k : found.people) who.push_back(named(people[k]));
    for (size_t k : found.places) where.push_back(named(places[k]));
  }
  return Json{{"version", m_version}, {"items", items}, {"people", who}, {"places", where}};
}

}  // namespace vantor::engine
