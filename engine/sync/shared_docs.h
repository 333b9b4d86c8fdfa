// The account's shared documents on this device — app data, faces, things —
// and their link to the open drive: after every settled publication of the
// item list the stores are attached to the drive's synchronisation engine
// (each then syncs when the channel's copy moved, or when it holds local
// changes); at sign-out they forget everything.
//
// Threads: the engine loop. The SyncEngine given to attach() must stay alive
// until detach() (the drive calls it from close, before it goes).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/sync/shared_doc_store.h"

namespace vantor::engine {

class SyncEngine;

// The shared-document calls of a SyncEngine, for the stores. A write's
// revision is the current time, but always above the revisions the kind's
// messages carry, so every write changes the signature. After close()
// every call fails, so a sync still running when the drive closes ends
// instead of reaching a drive that is gone.
class EngineDocChannel : public SharedDocChannel {
 public:
  EngineDocChannel(SyncEngine& engine, std::function<int64_t()> clock);
  std::string sharedSig(SharedKind kind) override;
  Task<std::vector<std::string>> readShared(SharedKind kind) override;
  Task<void> writeShared(std::string bytes, SharedKind kind) override;
  void close() { m_engine = nullptr; }

 private:
  SyncEngine& engine();
  SyncEngine* m_engine;
  std::function<int64_t()> m_clock;
};

class SharedDocs {
 public:
  SharedDocs(LocalStore& store, asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler = nullptr);

  AppDataStore& data() { return *m_data; }
  FaceStore& faces() { return *m_faces; }
  ThingStore& things() { return *m_things; }
  // Further stores (music) attach and reset with these.
  void add(SharedDocStore& store) { m_extra.push_back(&store); }

  // A settled publication of `engine`'s drive.
  void attach(SyncEngine& engine);
  // The drive closes: the stores keep their documents but stop syncing.
  void detach();
  // Sign-out, or another account: every document is forgotten here.
  void reset();
  // The drive opens for `userId`: documents of another account go.
  void bindAccount(int64_t userId);

  std::vector<SharedDocStore*> stores();

 private:
  std::shared_ptr<DocScheduler> m_scheduler;
  std::unique_ptr<AppDataStore> m_data;
  std::unique_ptr<FaceStore> m_faces;
  std::unique_ptr<ThingStore> m_things;
  std::vector<SharedDocStore*> m_extra;
  std::shared_ptr<EngineDocChannel> m_channel;
  SyncEngine* m_engine = nullptr;
  std::optional<int64_t> m_userId;
};

}  // namespace vantor::engine
