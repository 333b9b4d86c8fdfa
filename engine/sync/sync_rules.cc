/*
 * Pure rules for the sync engine: whether the pinned tree snapshot is stale, how long to wait
 * before writing it, a shared kind's signature, and replaying live changes logged during a scan.
 * TreeSchedule keeps the burst start, seen and pending change counts, and failures across calls;
 * writing() must precede written().
 */
#include "engine/sync/sync_rules.h"

#include <algorithm>

namespace vantor::engine {
namespace {

constexpr int64_t kQuietMs = 20'000;      // write this long after the last change…
constexpr int64_t kBurstMaxMs = 120'000;  // …but no later than this after the first
constexpr int64_t kMinDelayMs = 1'000;
constexpr int64_t kForcedStepMs = 3'000;
constexpr int kMaxFailures = 3;

}  // namespace

bool treeNeedsWrite(const DriveIndex& index, int64_t pts) {
  const auto trees = index.dataMessages(SharedKind::Tree);
  if (trees.empty()) return true;
  int64_t newest = trees.front().rev;
  for (const DataMessage& t : trees) newest = std::max(newest, t.rev);
  return pts - newest > kTreeMaxLag;
}

std::optional<int64_t> TreeSchedule::schedule(const Inputs& in, int64_t nowMs) {
  if (in.pts == 0) return std::nullopt;
  // Example: after two failures, 3000 × 3 = 9000 ms.
  if (in.forced) return kForcedStepMs * (m_failures + 1);
  if (in.syncing || in.changes == m_seen) return std::nullopt;
  if (!m_burstStart) m_burstStart = nowMs;
  // Example: a burst that began at 1000, with now at 110000, gives 1000 + 120000 - 110000 = 11000.
  // That is below the 20000 quiet time and above the 1000 floor.
  return std::max(kMinDelayMs, std::min(kQuietMs, *m_burstStart + kBurstMaxMs - nowMs));
}

void TreeSchedule::writing(uint64_t changes) {
  m_pending = changes;
  m_burstStart.reset();
}

bool TreeSchedule::written(bool ok) {
  if (ok) {
    m_failures = 0;
    m_seen = m_pending;
    return false;
  }
  ++m_failures;
  return m_failures < kMaxFailures;
}

std::string sharedSig(const DriveIndex& index, SharedKind kind) {
  std::string out;
  for (const DataMessage& d : index.dataMessages(kind)) {
    if (!out.empty()) out += ',';
    out += std::to_string(d.msgId) + ":" + std::to_string(d.rev);
  }
  return out;
}

void ScanLog::replay(DriveIndex& index) const {
  for (const auto& entry : m_entries) {
    if (const auto* m = std::get_if<MessageInfo>(&entry))
      index.ingest(*m);
    else
      index.remove(std::get<std::vector<int64_t>>(entry));
  }
}

}  // namespace vantor::engine
