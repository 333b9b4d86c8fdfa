#include "engine/sync/trash.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vantor::engine {

std::vector<DriveItem> expiredTrash(const std::vector<DriveItem>& items, int trashDays, int64_t nowMs) {
  std::vector<DriveItem> out;
  if (trashDays <= 0) return out;
  const int64_t keep = int64_t(trashDays) * kDayMs;
  for (const DriveItem& i : items)
    if (i.trashedAt != 0 && nowMs - i.trashedAt > keep) out.push_back(i);
  return out;
}

std::vector<DriveItem> trashRoots(const std::vector<DriveItem>& items) {
  std::unordered_set<std::string> trashed;
  for (const DriveItem& i : items)
    if (i.trashed()) trashed.insert(i.id);
  std::vector<DriveItem> out;
  for (const DriveItem& i : items)
    if (i.trashed() && !trashed.count(i.parentId)) out.push_back(i);
  return out;
}

std::vector<int64_t> deletionMessages(const DriveIndex& index, const std::vector<std::string>& rootIds) {
  // Children by parent, from every meta (not only listed items: a file
  // still uploading below a deleted folder must go too).
  std::unordered_map<std::string, std::vector<std::string>> children;
  std::unordered_set<std::string> folders;
  for (const MetaEntry& m : index.snapshot().metas) {
    const DriveItem item = itemFromMeta(m.meta, m.msgId);
    children[item.parentId].push_back(item.id);
    if (item.isFolder()) folders.insert(item.id);
  }
  std::unordered_set<std::string> visited;
  std::vector<std::string> pending(rootIds.rbegin(), rootIds.rend());
  std::set<int64_t> messages;
  while (!pending.empty()) {
    const std::string id = std::move(pending.back());
    pending.pop_back();
    if (!visited.insert(id).second) continue;  // also ends parent cycles
    for (int64_t msg : index.messagesOf(id)) messages.insert(msg);
    if (!folders.count(id)) continue;
    if (auto c = children.find(id); c != children.end())
      for (const std::string& child : c->second) pending.push_back(child);
  }
  return {messages.begin(), messages.end()};
}

std::vector<std::vector<int64_t>> inBatches(const std::vector<int64_t>& ids, size_t size) {
  std::vector<std::vector<int64_t>> out;
  if (size == 0) size = 1;
  for (size_t at = 0; at < ids.size(); at += size)
    out.emplace_back(ids.begin() + at, ids.begin() + std::min(ids.size(), at + size));
  return out;
}

std::vector<int64_t> orphanCandidates(const DriveIndex& index) {
  std::vector<int64_t> out = index.orphanMessages(index.maxMsgId() - 1);
  if (out.size() > kOrphanBatch) out.resize(kOrphanBatch);
  return out;
}

bool orphanExpired(int64_t sentMs, int64_t nowMs) { return nowMs - sentMs > kOrphanMinAgeMs; }

std::optional<DriveItem> applyPatch(const DriveItem& item, const Json& patch, int64_t nowMs) {
  if (!patch.is_object()) return std::nullopt;
  Json merged = toJson(item);
  for (auto& [key, value] : patch.items()) {
    // The digest only ever comes from the bytes an upload sent: a record
    // claiming another file's digest would let that file's content be
    // reused in its place.
    if (key == "id" || key == "kind" || key == "metaMsgId" || key == "parts" || key == "digest") continue;
    if (value.is_null())
      merged.erase(key);
    else
      merged[key] = value;
  }
  auto next = itemFromJson(merged);
  if (!next) return std::nullopt;
  // Fields that must stay what they were when a null tried to remove them.
  if (!merged.contains("name")) next->name = item.name;
  if (!merged.contains("parentId")) next->parentId = item.parentId;
  if (next->parentId.empty()) next->parentId = std::string(kRootId);
  if (next->name != item.name || next->parentId != item.parentId) next->modified = nowMs;
  return next;
}

}  // namespace vantor::engine
