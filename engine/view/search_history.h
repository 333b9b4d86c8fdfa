// The recent-search history of the drive search box, kept per device in the
// preferences under "drive.recent" (a JSON list of strings, newest first, at
// most eight, no two folding to the same text).
//
// Thread rule: like LocalPrefs, use from the engine's event loop. An
// unreadable stored value reads as an empty history.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/model/local_prefs.h"

namespace vantor::engine {

class SearchHistory {
 public:
  // `prefs` must outlive the history.
  explicit SearchHistory(LocalPrefs& prefs) : m_prefs(prefs) {}

  std::vector<std::string> recent();
  // Puts the trimmed text first (blank text is ignored); returns the new list.
  std::vector<std::string> remember(std::string_view text);
  std::vector<std::string> forget(std::string_view text);
  void clear();

 private:
  void store(const std::vector<std::string>& list);
  LocalPrefs& m_prefs;
};

}  // namespace vantor::engine
