// How fast the drive listing answers on a big drive, next to the plain way of
// answering the same question (scan the list, walk parents, fold and compare
// names on the spot), both measured here on the same synthetic drive.
//
//   drive_queries_bench [items]   (100000 by default)
//
// Prints one line per measurement with the median time of each side and the
// ratio baseline / ours (above 1 means the indexed snapshot is faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "engine/view/search.h"
#include "engine/view/view.h"
#include "engine/view/view_session.h"

namespace {

using vantor::engine::DriveItem;
using vantor::engine::DriveSnapshot;
using vantor::engine::ItemIndex;
using vantor::engine::ItemKind;

constexpr int64_t kNow = 1'800'000'000'000;

std::vector<DriveItem> syntheticDrive(size_t count) {
  static const char* words[] = {"Relatório", "fotos",   "Férias",  "contrato", "notas",   "projeto", "orçamento",
                                "reunião",   "Backup",  "música",  "vídeo",    "escola",  "trabalho", "família",
                                "viagem",    "receita", "planilha", "apresentação", "casa", "carro",  "banco",
                                "Annual",    "report",  "draft",   "final",    "summary", "invoice", "track"};
  static const char* exts[] = {".pdf", ".jpg", ".docx", ".xlsx", ".mp3", ".mp4", ".txt", ".zip", ".png", ".md"};
  std::mt19937_64 rng(42);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<DriveItem> items;
  items.reserve(count);
  std::vector<std::string> folders{"root"};
  const size_t folderCount = count / 10;
  for (size_t i = 0; i < count; ++i) {
    DriveItem d;
    d.id = "i" + std::to_string(i);
    const bool folder = i < folderCount;
    d.kind = folder ? ItemKind::Folder : ItemKind::File;
    // Folders nest a few levels deep; the top level holds a few hundred.
    d.parentId = folder ? (i < 300 ? "root" : folders[pick(folders.size())]) : folders[pick(folders.size())];
    if (!folder && pick(50) == 0) d.parentId = "root";
    d.name = std::string(words[pick(std::size(words))]) + " " + words[pick(std::size(words))] + " " +
             std::to_string(pick(2000));
    if (!folder) d.name += exts[pick(std::size(exts))];
    d.modified = kNow - static_cast<int64_t>(pick(1000)) * 86'400'000;
    d.size = folder ? 0 : static_cast<int64_t>(pick(50'000'000));
    d.totalParts = folder ? 0 : 1;
    d.starred = pick(40) == 0;
    if (pick(100) == 0) d.trashedAt = kNow - 1000;
    if (folder) folders.push_back(d.id);
    items.push_back(std::move(d));
  }
  return items;
}

double millis(const std::function<void()>& fn, int runs) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Both sides in turn, so a machine busy with other work slows both alike;
// the medians of each.
std::pair<double, double> paired(const std::function<void()>& ours, const std::function<void()>& baseline, int runs) {
  std::vector<double> a, b;
  auto time = [](const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int r = 0; r < runs; ++r) {
    a.push_back(time(ours));
    b.push_back(time(baseline));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[a.size() / 2], b[b.size() / 2]};
}

void report(const char* what, double ours, double baseline) {
  std::printf("%-46s ours %9.3f ms   baseline %9.3f ms   ratio %7.2fx\n", what, ours, baseline, baseline / ours);
}

// The plain way: everything computed from the raw list on each question.
struct Plain {
  const std::vector<DriveItem>& items;
  std::unordered_map<std::string, const DriveItem*> byId;
  std::unique_ptr<icu::Collator> collator;

  explicit Plain(const std::vector<DriveItem>& list) : items(list) {
    for (const auto& d : items) byId[d.id] = &d;
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale("pt", "BR"), status));
    collator->setStrength(icu::Collator::PRIMARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }

  bool visible(const DriveItem& d) const {
    const DriveItem* cur = &d;
    for (int level = 0; level < 64; ++level) {
      if (cur->trashedAt) return false;
      if (cur->special && *cur->special == "vault") return false;
      if (cur->parentId == "root") return true;
      auto it = byId.find(cur->parentId);
      if (it == byId.end()) return false;
      cur = it->second;
    }
    return false;
  }

  void sortByName(std::vector<const DriveItem*>& rows) const {
    std::stable_sort(rows.begin(), rows.end(), [&](const DriveItem* a, const DriveItem* b) {
      if (a->isFolder() != b->isFolder()) return a->isFolder();
      UErrorCode status = U_ZERO_ERROR;
      return collator->compareUTF8(a->name, b->name, status) < 0;
    });
  }

  std::vector<const DriveItem*> folder(const std::string& id) const {
    std::vector<const DriveItem*> rows;
    for (const auto& d : items)
      if (d.parentId == id && visible(d)) rows.push_back(&d);
    sortByName(rows);
    return rows;
  }

  size_t search(const std::string& text) const {
    auto q = vantor::engine::parseQuery(text);
    std::vector<std::pair<double, const DriveItem*>> hits;
    for (const auto& d : items) {
      if (!visible(d)) continue;
      double score = vantor::engine::scoreName(d.name, q);  // folds the name each time
      if (score > 0) hits.emplace_back(score, &d);
    }
    std::stable_sort(hits.begin(), hits.end(), [](auto& a, auto& b) {
      if (a.second->isFolder() != b.second->isFolder()) return a.second->isFolder();
      if (a.first != b.first) return a.first > b.first;
      return a.second->modified > b.second->modified;
    });
    return hits.size();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
  const auto items = syntheticDrive(count);
  std::printf("synthetic drive: %zu items\n", items.size());
  vantor::engine::ViewContext ctx;
  ctx.now = kNow;

  // Time to first rows of the top level from a fresh publication.
  std::shared_ptr<const DriveSnapshot> snap;
  vantor::engine::DriveView view;
  vantor::engine::ViewRequest root;
  // The core keeps the published list and the snapshot indexes it in place;
  // making and dropping the list are the publication's cost, not the
  // listing's, so the list is made beforehand and kept.
  const auto list = std::make_shared<const std::vector<DriveItem>>(items);
  auto plainFirstRows = [&] {
    Plain plain(items);
    auto rows = plain.folder("root");
    (void)rows;
  };
  auto [ours, base] = paired(
      [&] {
        snap = DriveSnapshot::buildShared(list, "pt-BR");
        view.setSnapshot(snap, 1);
        (void)view.page(root, ctx, 0, 150);
      },
      plainFirstRows, 9);
  report("first rows of the top level (cold)", ours, base);

  // The same after one item changed: the previous snapshot lends its names.
  auto changed = items;
  changed[count / 2].name += " v2";
  const auto published = std::make_shared<const std::vector<DriveItem>>(std::move(changed));
  uint64_t version = 2;
  std::tie(ours, base) = paired(
      [&] {
        auto next = DriveSnapshot::buildShared(published, "pt-BR", snap.get());
        view.setSnapshot(next, version++);
        (void)view.page(root, ctx, 0, 150);
      },
      plainFirstRows, 9);
  report("first rows of the top level after a change", ours, base);

  Plain plain(items);
  // Opening a folder on the live snapshot.
  ours = millis([&] {
    view.setSnapshot(snap, version++);
    (void)view.page(root, ctx, 0, 150);
  }, 9);
  base = millis([&] { (void)plain.folder("root"); }, 9);
  report("open the top level (warm)", ours, base);

  // Sorting the biggest folder by name.
  std::unordered_map<std::string, size_t> sizes;
  for (const auto& d : items) ++sizes[d.parentId];
  std::string biggest = "root";
  for (const auto& [id, n] : sizes)
    if (id != "root" && n > sizes[biggest]) biggest = id;
  std::vector<ItemIndex> rows;
  for (ItemIndex i = 0; i < snap->size(); ++i)
    if (snap->item(i).parentId == "root" && snap->visible(i)) rows.push_back(i);
  std::vector<const DriveItem*> plainRows;
  for (ItemIndex i : rows) plainRows.push_back(&snap->item(i));
  // Whole-drive name sort makes the difference visible: every visible item.
  std::vector<ItemIndex> all;
  for (ItemIndex i = 0; i < snap->size(); ++i)
    if (snap->visible(i)) all.push_back(i);
  std::vector<const DriveItem*> plainAll;
  for (ItemIndex i : all) plainAll.push_back(&snap->item(i));
  ours = millis([&] {
    auto r = rows;
    vantor::engine::sortRows(*snap, r, {vantor::engine::SortKey::Name, false}, false);
  }, 9);
  base = millis([&] {
    auto r = plainRows;
    plain.sortByName(r);
  }, 9);
  char label[96];
  std::snprintf(label, sizeof label, "sort the top level by name (%zu rows)", rows.size());
  report(label, ours, base);
  ours = millis([&] {
    auto r = all;
    vantor::engine::sortRows(*snap, r, {vantor::engine::SortKey::Name, true}, false);
  }, 5);
  base = millis([&] {
    auto r = plainAll;
    plain.sortByName(r);
  }, 5);
  std::snprintf(label, sizeof label, "sort %zu rows by name", all.size());
  report(label, ours, base);

  // A search keystroke: each prefix of a typed word, plus a typo.
  const char* typed[] = {"r", "re", "rel", "rela", "relat", "relato", "relatorio", "relatroio", "fotos -draft .jpg"};
  double oursTotal = 0, baseTotal = 0;
  for (const char* text : typed) {
    vantor::engine::ViewRequest search;
    search.section = vantor::engine::Section::Search;
    search.query = text;
    const double o = millis([&] {
      view.invalidate();
      (void)view.page(search, ctx, 0, 150);
    }, 5);
    const double b = millis([&] { (void)plain.search(text); }, 3);
    oursTotal += o;
    baseTotal += b;
  }
  report("search keystroke (mean over 9 texts)", oursTotal / std::size(typed), baseTotal / std::size(typed));
  ours = millis([&] { (void)view.suggestions("relat"); }, 9);
  base = millis([&] { (void)plain.search("relat"); }, 3);
  report("suggestions for a keystroke", ours, base);
  return 0;
}
