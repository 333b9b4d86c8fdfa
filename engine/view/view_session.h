// The drive listing as the page asks for it: a page of ordered rows of the
// current view, and suggestions as the user types.
//
// DriveView holds the latest DriveSnapshot and remembers the last view it
// ordered, so scrolling (the next page of the same view) costs only the JSON
// of the rows asked for. A new snapshot or a different request orders again.
//
// Thread rules: one DriveView belongs to one thread (the engine loop, or the
// bridge's worker for queries); snapshots it holds are immutable and can be
// built elsewhere and handed over with setSnapshot().
//
// Bridge contract (JSON):
//   request  {"section": "folder"|"recent"|"starred"|"trash"|"offline"|"search",
//             "folderId": "root"|id, "sort": {"key": "name"|"modified"|"size",
//             "ascending": bool}, "chips": {"type": ""|"folder"|"doc*"|…,
//             "days": 0|1|7|30|365}, "query": text, "filters": {…},
//             "searchSort": "relevance"|"name"|"modified"|"size",
//             "searchFolder": "root"|id}
//   page     {"version", "total", "offset", "rows": [row…], for the folder
//             view "folder": {"id", "exists", "inVault", "path": [{"id",
//             "name"}…] from the top level down, the folder included}, and for
//             search "query": {"terms", "phrases", "not", "exts"}}
//   row      the item's JSON plus "fileKind", "location" (parent folder name,
//            "Meu Drive" at the top), for folders "totalSize" and
//            "fileCount", for search "score" and "highlight": [[begin, end]…]
//            (UTF-16 offsets into "name"); "inVault": true for the vault and
//            what it holds; in pages, when the context carries offline marks,
//            "pinned": true for an item marked "Disponibilizar offline" and
//            "held": true for a file whose content is on this device. The
//            marks are left out when false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "engine/view/search.h"
#include "engine/view/view.h"

namespace vantor::engine {

struct ViewRequest {
  Section section = Section::Folder;
  std::string folderId{kRootId};
  FolderSort sort;
  ViewChips chips;
  // Search only.
  std::string query;
  SearchFilters filters;
  SortKey searchSort = SortKey::Relevance;
  std::string searchFolder{kRootId};
};

// Reads a request sent by the page; unknown section, sort or chip names fail
// with "Pedido de listagem inválido: {0}" naming the field.
Result<ViewRequest> viewRequestFromJson(const Json& json);
Json toJson(const ViewRequest& request);

class DriveView {
 public:
  // A new publication of the item list. `version` is the publication's
  // number, echoed in every page so the page can drop stale answers.
  void setSnapshot(std::shared_ptr<const DriveSnapshot> snapshot, uint64_t version);
  const std::shared_ptr<const DriveSnapshot>& snapshot() const { return m_snapshot; }
  uint64_t version() const { return m_version; }

  // Forget the ordered view (offline marks or settings changed in place).
  void invalidate() { m_cacheKey.clear(); }

  // Rows [offset, offset + limit) of the view, in order.
  Json page(const ViewRequest& request, const ViewContext& context, size_t offset, size_t limit);
  // The positions of every row of the view (selection ranges, Ctrl+A).
  const std::vector<ItemIndex>& rows(const ViewRequest& request, const ViewContext& context);

  // {"items": [row…] (up to 6, with highlight), "people": [{"id","name","count"}…],
  //  "places": […]} for the text typed so far.
  Json suggestions(std::string_view text, const std::vector<NamedEntry>& people = {},
                   const std::vector<NamedEntry>& places = {}) const;

  // {"version", "items": [row + "path": [{"id", "name"}…]]} for the ids
  // given, in that order; "path" holds the ancestors from the top level
  // down (the item itself left out). Ids not in the list are left out.
  Json items(const std::vector<std::string>& ids, const ViewContext& context) const;

  // One row's JSON (with highlight ranges when `query` has terms).
  Json row(ItemIndex i, const SearchQuery* query = nullptr, double score = 0) const;

 private:
  void order(const ViewRequest& request, const ViewContext& context);

  std::shared_ptr<const DriveSnapshot> m_snapshot;
  uint64_t m_version = 0;
  std::string m_cacheKey;
  std::vector<ItemIndex> m_rows;
  std::vector<double> m_scores;  // search only, parallel to m_rows
  SearchQuery m_query;
};

}  // namespace vantor::engine
