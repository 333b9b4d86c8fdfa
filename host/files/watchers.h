// The active folder watches, by the id the page chose. Thread-safe; the lock
// is never held while a watch starts or stops, so a watch thread that is
// emitting can never deadlock against unwatch, and a watch of a big tree may
// start on a worker while unwatch runs elsewhere: the later call wins.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "host/platform/platform.h"

namespace vantor::host {

class Watchers {
 public:
  // Starts a watch on `folder` (already guarded) calling `onChange` per
  // change; a watch under the same id is stopped and replaced. Fails with
  // "Não foi possível vigiar a pasta: {0}".
  Result<void> watch(const std::string& id, const fs::path& folder, std::function<void()> onChange);
  // Stops the watch under `id`; unknown ids are fine.
  void unwatch(const std::string& id);
  size_t size() const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::unique_ptr<FolderWatch>> m_watches;
  // Bumped by every watch and unwatch of an id: a watch that took long to
  // start (a big tree) and was unwatched or replaced meanwhile is dropped
  // instead of outliving its unwatch.
  std::map<std::string, uint64_t> m_tickets;
};

}  // namespace vantor::host
