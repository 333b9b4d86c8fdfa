/*
 * Keeps one FolderWatch per id under a mutex, plus a per-id ticket counter. The ticket lets a slow
 * watch start, done outside the lock, lose to any later watch or unwatch of the same id. Each
 * watch that is removed is moved into a local and destroyed after the lock is released.
 */
#include "host/files/watchers.h"

namespace vantor::host {

Result<void> Watchers::watch(const std::string& id, const fs::path& folder, std::function<void()> onChange) {
  uint64_t ticket;
  {
    std::lock_guard lock(m_mutex);
    // The ticket is taken before the watch starts and checked again once it has started.
    ticket = ++m_tickets[id];
  }
  auto created = watchFolder(folder, std::move(onChange));
  if (!created) return Error("Não foi possível vigiar a pasta: {0}", {created.error().message()});
  std::unique_ptr<FolderWatch> previous;
  {
    std::lock_guard lock(m_mutex);
    // Example: watch takes ticket 1, then an unwatch bumps it to 2 while watchFolder runs. 1 != 2,
    // so the new watch is dropped.
    if (m_tickets[id] == ticket)
      previous = std::exchange(m_watches[id], std::move(created).value());
    else
      previous = std::move(created).value();  // unwatched or watched again meanwhile
  }
  return {};  // `previous` stops here, outside the lock
}

void Watchers::unwatch(const std::string& id) {
  std::unique_ptr<FolderWatch> stopped;
  {
    std::lock_guard lock(m_mutex);
    ++m_tickets[id];
    auto it = m_watches.find(id);
    // Unknown ids still get their ticket bumped, so a watch still starting for them is discarded.
    if (it == m_watches.end()) return;
    stopped = std::move(it->second);
    m_watches.erase(it);
  }
}

size_t Watchers::size() const {
  std::lock_guard lock(m_mutex);
  return m_watches.size();
}

void Watchers::clear() {
  std::map<std::string, std::unique_ptr<FolderWatch>> all;
  {
    std::lock_guard lock(m_mutex);
    all.swap(m_watches);
  }
}

}  // namespace vantor::host
