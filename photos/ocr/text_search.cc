/*
 * Counts the photos whose stored read text contains every term of a search query, keeping the
 * first few in the order photoSet gives.
 */
#include "photos/ocr/text_search.h"

#include "engine/view/query.h"

namespace vantor::photos {

TextMatches photosWithText(const PhotoLibrary& library, const Json& things, std::string_view query, size_t shown) {
  TextMatches out;
  const engine::SearchQuery parsed = engine::parseQuery(query);
  size_t joined = 0;
  for (const auto& term : parsed.terms) joined += term.size();
  // Terms shorter than three units in total, such as a lone "ab", return no matches.
  if (joined < 3) return out;
  auto photos = things.find("photos");
  if (photos == things.end() || !photos->is_object() || photos->empty()) return out;
  for (engine::ItemIndex i : library.photoSet()) {
    auto entry = photos->find(library.snapshot().item(i).id);
    // Only entries shaped as a pair whose second element is a string are read; others are skipped.
    if (entry == photos->end() || !entry->is_array() || entry->size() != 2 || !(*entry)[1].is_string()) continue;
    const std::string& text = (*entry)[1].get_ref<const std::string&>();
    if (text.empty()) continue;
    const std::u16string folded = engine::foldSearch(text);
    bool all = true;
    for (const auto& term : parsed.terms)
      if (folded.find(term) == std::u16string::npos) {
        all = false;
        break;
      }
    if (!all) continue;
    // count covers every match, while shown stops at the caller's limit.
    ++out.count;
    if (out.shown.size() < shown) out.shown.push_back(i);
  }
  return out;
}

}  // namespace vantor::photos
