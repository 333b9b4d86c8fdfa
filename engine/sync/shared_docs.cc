/*
 * The stores are connected to a SyncEngine here: EngineDocChannel passes the three channel calls
 * to the engine and picks each write's revision, while SharedDocs owns the app-data, faces and
 * things stores plus any added ones and attaches, detaches and resets them together. A single
 * channel object is shared by all stores and replaced only when the engine changes or after a
 * detach; closing the old one makes later calls through it fail, so a sync still in flight stops
 * there.
 */
#include "engine/sync/shared_docs.h"

#include <algorithm>
#include <charconv>

#include "base/error.h"
#include "engine/sync/sync_engine.h"

namespace vantor::engine {

EngineDocChannel::EngineDocChannel(SyncEngine& engine, std::function<int64_t()> clock)
    : m_engine(&engine), m_clock(std::move(clock)) {}

SyncEngine& EngineDocChannel::engine() {
  if (!m_engine) throw Error("Sem conexão com o Telegram");
  return *m_engine;
}

// After close this answers an empty signature instead of throwing.
std::string EngineDocChannel::sharedSig(SharedKind kind) { return m_engine ? m_engine->sharedSig(kind) : std::string(); }

Task<std::vector<std::string>> EngineDocChannel::readShared(SharedKind kind) {
  co_return co_await engine().readShared(kind);
}

Task<void> EngineDocChannel::writeShared(std::string bytes, SharedKind kind) {
  // The other devices notice a write by the signature (message id and
  // revision): a revision that did not move — two writes within one
  // millisecond, or a clock behind the last writer's — would go unseen.
  int64_t revision = m_clock();
  const std::string sig = engine().sharedSig(kind);
  // Example: signature "10:5,11:9" with the clock at 7 gives revisions 6 and 10, so 10 is used.
  for (size_t at = 0; at < sig.size();) {
    // The last entry has no comma, so the end of the string closes it.
    const size_t comma = std::min(sig.find(',', at), sig.size());
    const size_t colon = sig.find(':', at);
    if (colon != std::string::npos && colon < comma) {
      int64_t previous = 0;
      std::from_chars(sig.data() + colon + 1, sig.data() + comma, previous);
      revision = std::max(revision, previous + 1);
    }
    at = comma + 1;
  }
  co_await engine().writeShared(std::move(bytes), kind, revision);
}

SharedDocs::SharedDocs(LocalStore& store, asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler)
    : m_scheduler(scheduler ? std::move(scheduler) : loopScheduler(executor)),
      m_data(std::make_unique<AppDataStore>(store, executor, m_scheduler)),
      m_faces(std::make_unique<FaceStore>(store, executor, m_scheduler)),
      m_things(std::make_unique<ThingStore>(store, executor, m_scheduler)) {}

std::vector<SharedDocStore*> SharedDocs::stores() {
  std::vector<SharedDocStore*> out{m_data.get(), m_faces.get(), m_things.get()};
  out.insert(out.end(), m_extra.begin(), m_extra.end());
  return out;
}

void SharedDocs::attach(SyncEngine& engine) {
  // The same engine keeps its channel; a new one is made only for another engine or after a
  // detach.
  if (m_engine != &engine || !m_channel) {
    if (m_channel) m_channel->close();
    auto scheduler = m_scheduler;
    m_channel = std::make_shared<EngineDocChannel>(engine, [scheduler] { return scheduler->now(); });
    m_engine = &engine;
  }
  for (SharedDocStore* s : stores()) s->attach(m_channel);
}

void SharedDocs::detach() {
  if (m_channel) m_channel->close();
  m_channel.reset();
  m_engine = nullptr;
  for (SharedDocStore* s : stores()) s->attach(nullptr);
}

void SharedDocs::reset() {
  detach();
  for (SharedDocStore* s : stores()) s->reset();
}

void SharedDocs::bindAccount(int64_t userId) {
  // The first bind resets nothing; only a different account does.
  if (m_userId && *m_userId != userId) reset();
  m_userId = userId;
}

}  // namespace vantor::engine
