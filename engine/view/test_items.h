// Small DriveItem builders shared by the view and search tests.
#pragma once

#include <cstdint>
#include <string>

#include "engine/model/drive_item.h"

namespace vantor::engine::test {

// Milliseconds, the same unit as the epoch-ms modified times.
inline constexpr int64_t kDay = 86'400'000;
// A fixed instant, so item ages come out exact; tests pass it as ViewContext.now.
inline constexpr int64_t kNow = 1'800'000'000'000;
inline constexpr int64_t kMiB = 1024 * 1024;

inline DriveItem folder(std::string id, std::string name, std::string parent = "root") {
  DriveItem f;
  f.id = std::move(id);
  f.kind = ItemKind::Folder;
  f.name = std::move(name);
  f.parentId = std::move(parent);
  // Folders are dated ten days back, so a week filter never keeps one.
  f.modified = kNow - 10 * kDay;
  return f;
}

// Defaults: parent at the top, 1000 bytes, one day old. Every built file has totalParts set to 1.
inline DriveItem file(std::string id, std::string name, std::string parent = "root", int64_t size = 1000,
                      int64_t modified = kNow - kDay) {
  DriveItem f;
  f.id = std::move(id);
  f.kind = ItemKind::File;
  f.name = std::move(name);
  f.parentId = std::move(parent);
  f.size = size;
  f.modified = modified;
  f.totalParts = 1;
  return f;
}

}  // namespace vantor::engine::test
