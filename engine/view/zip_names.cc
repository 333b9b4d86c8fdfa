/*
 * Plans a zip download over a snapshot. planZip drops duplicate and unknown ids and builds one map
 * from parent id to untrashed children. A Walker then adds each selected file directly and
 * descends into each selected folder up to kMaxDepth levels, building paths from sanitized display
 * names. Every path passes through uniqueZipPath with one shared set of lower-cased paths, so
 * clashes get a " (n)" suffix, and sizes add up into totalSize. The archive is named after the
 * single selected item, or after the given date when several are selected.
 */
#include "engine/view/zip_names.h"

#include <cstdio>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/view/query.h"

namespace vantor::engine {
namespace {

// Lower-cases with the root locale, so the uniqueness check does not vary with the user's locale:
// "A.JPG" and "a.jpg" both give "a.jpg".
std::string lower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Holds the state of one plan. kids uses string_view keys into the items' parentId strings, so the
// snapshot must outlive the walker. used holds every lower-cased path already taken.
struct Walker {
  const DriveSnapshot& s;
  const DisplayName& shown;
  std::unordered_map<std::string_view, std::vector<ItemIndex>> kids;
  std::unordered_set<std::string> used;
  ZipPlan plan;

  std::string nameOf(ItemIndex i) const { return sanitizeZipName(shown ? shown(s.item(i)) : s.item(i).name); }

  void addFile(ItemIndex i, const std::string& path) {
    plan.entries.push_back({s.item(i).id, uniqueZipPath(path, used), s.item(i).size});
    plan.totalSize += s.item(i).size;
  }

  // depth counts folder levels from the selected folder at 1. Subfolders are entered only while
  // depth is below kMaxDepth, and deeper folders are skipped without error. Folders add no entry
  // of their own, so empty folders leave nothing in the archive.
  void addFolder(ItemIndex folder, const std::string& prefix, int depth) {
    auto k = kids.find(s.item(folder).id);
    if (k == kids.end()) return;
    for (ItemIndex c : k->second) {
      if (s.item(c).isFile()) addFile(c, prefix + nameOf(c));
      else if (depth < kMaxDepth) addFolder(c, prefix + nameOf(c) + "/", depth + 1);
    }
  }
};

}  // namespace

std::string sanitizeZipName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Bytes are checked one at a time. Bytes of 0x80 and above, which make up UTF-8 multi-byte
  // characters, pass unchanged, so "ação" survives.
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        out += '_';
        break;
      default:
        out += u < 0x20 ? '_' : c;
    }
  }
  out = trimText(out);
  // find_first_not_of also returns npos on an empty string, so an empty result and one of only
  // dots both become "_".
  if (out.find_first_not_of('.') == std::string::npos) return "_";
  return out;
}

std::string uniqueZipPath(std::string_view path, std::unordered_set<std::string>& usedLower) {
  std::string candidate(path);
  if (usedLower.insert(lower(candidate)).second) return candidate;
  // The extension starts at the last dot only when that dot lies after the first character of the
  // last segment. For "d/.env" the dot is the segment's first character, and for "v1.0/readme" it
  // lies in a folder name, so in both cases the number goes at the end.
  const size_t slash = path.rfind('/');
  const size_t segment = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  const bool hasExt = dot != std::string_view::npos && dot > segment;
  const std::string_view base = hasExt ? path.substr(0, dot) : path;
  const std::string_view ext = hasExt ? path.substr(dot) : std::string_view();
  // Tries n = 1, 2, … until a lower-cased candidate is new, and records the winner. A third
  // "a.jpg" after "a.jpg" and "A (1).JPG" becomes "a (2).jpg".
  for (size_t n = 1;; ++n) {
    candidate = std::string(base) + " (" + std::to_string(n) + ")" + std::string(ext);
    if (usedLower.insert(lower(candidate)).second) return candidate;
  }
}

Result<ZipPlan> planZip(const DriveSnapshot& s, const std::vector<std::string>& ids, int year, int month, int day,
                        const DisplayName& displayName) {
  Walker w{s, displayName, {}, {}, {}};
  std::vector<ItemIndex> items;
  std::unordered_set<ItemIndex> seen;
  // Duplicates are dropped by item index and unknown ids are skipped, so "several" counts only
  // distinct existing items.
  for (const auto& id : ids)
    if (auto i = s.find(id); i && seen.insert(*i).second) items.push_back(*i);
  // Children are filed in snapshot index order, and that sets the order of entries within a
  // folder.
  for (ItemIndex i = 0; i < s.size(); ++i)
    if (!s.item(i).trashed()) w.kids[s.item(i).parentId].push_back(i);

  const bool several = items.size() > 1;
  for (ItemIndex i : items) {
    if (s.item(i).isFile()) w.addFile(i, w.nameOf(i));
    else w.addFolder(i, several ? w.nameOf(i) + "/" : std::string(), 1);
  }
  // Covers an empty selection, unknown ids, and folders holding only empty folders or trashed
  // files.
  if (w.plan.entries.empty()) return Error(std::string(kNothingToZip));
  if (several) {
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
    w.plan.archiveName = std::string("Pelagon ") + date + ".zip";
  } else {
    // items[0] exists here, because an empty selection already returned the error above.
    w.plan.archiveName = w.nameOf(items[0]) + ".zip";
  }
  return std::move(w.plan);
}

}  // namespace vantor::engine
