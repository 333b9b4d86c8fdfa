/*
 * Builds one searchable text per photo from its name, parent folder name, local date in words and
 * digits, place, people names and any read text. searchPhotos folds that text and keeps the photos
 * that contain every folded query word, after filtering by kind.
 */
#include "photos/search/photo_search.h"

#include "engine/view/query.h"

namespace vantor::photos {

namespace {

// Indexed by the 0..11 month from localDate.
constexpr const char* kMonthsPt[] = {"janeiro", "fevereiro", "março",    "abril",   "maio",     "junho",
                                     "julho",   "agosto",    "setembro", "outubro", "novembro", "dezembro"};
constexpr const char* kMonthsEn[] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kMonthsEs[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                     "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

// The documents subject: its label and search words, for photos whose read
// text is long enough to be a document by itself.
constexpr const char* kDocumentWords =
    "Documentos e recibos documento documentos nota nota fiscal recibo recibos boleto comprovante papel papeis "
    "texto rg cnh cpf contrato conta fatura cupom orcamento";
// At least this many words of read text also add kDocumentWords, so the photo matches those words.
constexpr size_t kDocumentByTextWords = 12;

// Counts runs of characters other than space, tab, CR and LF: "a  b\n" gives 2.
size_t wordCount(std::string_view text) {
  size_t n = 0;
  bool in = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

// Splits on the same whitespace as wordCount. Empty pieces, and pieces that fold to nothing, are
// dropped.
std::vector<std::u16string> pieces(std::string_view query) {
  std::vector<std::u16string> out;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find_first_of(" \t\n\r", start);
    if (end == std::string_view::npos) end = query.size();
    if (end > start) {
      std::u16string folded = engine::foldSearch(query.substr(start, end - start));
      if (!folded.empty()) out.push_back(std::move(folded));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

// An empty name means All; an unknown name gives nothing.
std::optional<SearchKind> searchKindFromName(std::string_view name) {
  if (name == "all" || name.empty()) return SearchKind::All;
  if (name == "photos") return SearchKind::Photos;
  if (name == "videos") return SearchKind::Videos;
  if (name == "favorites") return SearchKind::Favorites;
  return std::nullopt;
}

// Locales starting with "en" or "es" pick those tables; anything else gets Portuguese. An
// out-of-range month gives "".
std::string longMonthName(int month, std::string_view locale) {
  if (month < 0 || month > 11) return {};
  if (locale.starts_with("en")) return kMonthsEn[month];
  if (locale.starts_with("es")) return kMonthsEs[month];
  return kMonthsPt[month];
}

std::string photoSearchText(const PhotoLibrary& library, engine::ItemIndex i, const Json& things,
                            const LocalOffset& offset, std::string_view locale, const PeopleNames& people) {
  const engine::DriveItem& item = library.snapshot().item(i);
  std::string out = item.name;
  if (auto parent = library.snapshot().find(item.parentId)) out += ' ' + library.snapshot().item(*parent).name;
  // For 10 March 2024 in Portuguese this adds "março 2024 10/3/2024".
  const LocalDate d = localDate(library.date(i), offset);
  out += ' ' + longMonthName(d.month, locale) + ' ' + std::to_string(d.year) + ' ' + std::to_string(d.day) + '/' +
         std::to_string(d.month + 1) + '/' + std::to_string(d.year);
  if (const PlaceResult* place = library.place(i)) out += ' ' + place->city + ' ' + place->admin + ' ' + place->country;
  if (people)
    for (const std::string& name : people(item.id)) out += ' ' + name;
  // Only an entry that is an array of exactly two elements with a string second element counts;
  // that string is the read text.
  if (auto photos = things.find("photos"); photos != things.end() && photos->is_object()) {
    if (auto entry = photos->find(item.id);
        entry != photos->end() && entry->is_array() && entry->size() == 2 && (*entry)[1].is_string()) {
      const std::string& text = (*entry)[1].get_ref<const std::string&>();
      if (wordCount(text) >= kDocumentByTextWords) out += std::string(" ") + kDocumentWords;
      out += ' ' + text;
    }
  }
  return out;
}

std::vector<engine::ItemIndex> searchPhotos(const PhotoLibrary& library, const Json& things, std::string_view query,
                                            SearchKind kind, const LocalOffset& offset, std::string_view locale,
                                            const PeopleNames& people) {
  std::vector<engine::ItemIndex> out;
  const std::vector<std::u16string> terms = pieces(query);
  // An empty or all-space query matches no photo.
  if (terms.empty()) return out;
  for (engine::ItemIndex i : library.photoSet()) {
    const bool video = library.isVideo(i);
    if ((kind == SearchKind::Photos && video) || (kind == SearchKind::Videos && !video) ||
        (kind == SearchKind::Favorites && !library.snapshot().item(i).starred))
      continue;
    // Each term must occur as a substring of the folded text, so "sao 2024" needs both.
    const std::u16string text = engine::foldSearch(photoSearchText(library, i, things, offset, locale, people));
    bool all = true;
    for (const std::u16string& term : terms)
      if (text.find(term) == std::u16string::npos) {
        all = false;
        break;
      }
    if (all) out.push_back(i);
  }
  return out;
}

}  // namespace vantor::photos
