/*
 * Persists the recent-search list through LocalPrefs. Each change reads the stored list,
 * transforms it with the pure helpers from search.h, writes it back and returns the new list, so
 * the stored value is the only state.
 */
#include "engine/view/search_history.h"

#include "engine/view/search.h"

namespace vantor::engine {

std::vector<std::string> SearchHistory::recent() {
  auto stored = m_prefs.get(kRecentSearchesKey);
  return stored ? recentSearchesFromJson(*stored) : std::vector<std::string>{};
}

std::vector<std::string> SearchHistory::remember(std::string_view text) {
  auto list = rememberSearch(recent(), text);
  store(list);
  return list;
}

std::vector<std::string> SearchHistory::forget(std::string_view text) {
  auto list = forgetSearch(recent(), text);
  store(list);
  return list;
}

// Removing the key, rather than storing an empty list, makes a later get report no value at all.
void SearchHistory::clear() { m_prefs.remove(kRecentSearchesKey); }

void SearchHistory::store(const std::vector<std::string>& list) {
  m_prefs.set(kRecentSearchesKey, recentSearchesToJson(list));
}

}  // namespace vantor::engine
