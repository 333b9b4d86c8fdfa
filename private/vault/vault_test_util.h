// Test helpers: devices of one account sharing an app-data document through
// an in-memory channel, each with its own vault service. Test-only header.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/sync/manual_scheduler.h"
#include "engine/sync/shared_doc_rules.h"
#include "engine/sync/shared_doc_store.h"
#include "private/vault/vault_service.h"

namespace vantor::vault::testing {

// The app-data messages of one channel.
class FakeDocChannel : public engine::SharedDocChannel {
 public:
  std::vector<std::string> copies;
  int rev = 0;

  std::string sharedSig(engine::SharedKind) override {
    return copies.empty() ? std::string() : "1:" + std::to_string(rev);
  }
  Task<std::vector<std::string>> readShared(engine::SharedKind) override { co_return copies; }
  Task<void> writeShared(std::string bytes, engine::SharedKind) override {
    copies = {std::move(bytes)};
    ++rev;
    co_return;
  }
  Json document() const { return copies.empty() ? Json() : *engine::decodeSharedDoc(copies.front()); }
  // Another build writing the record straight into the channel.
  void putVault(const Json& record) {
    Json doc = document();
    if (!doc.is_object()) doc = Json{{"v", 1}};
    doc["vault"] = record;
    copies = {doc.dump()};
    ++rev;
  }
};

struct SteadyClock {
  int64_t ms = 5'000'000;
};

// One device: its store folder, app data and vault.
struct VaultDevice {
  VaultDevice(asio::io_context& io, std::shared_ptr<engine::ManualScheduler> clock,
              std::shared_ptr<FakeDocChannel> channel)
      : dir(std::filesystem::temp_directory_path() / ("vantor-vault-test-" + newId())),
        store(std::make_unique<engine::LocalStore>(dir)),
        data(std::make_unique<engine::AppDataStore>(*store, io.get_executor(), clock)) {
    VaultService::Options options;
    options.wallMs = [clock] { return clock->now(); };
    options.steadyMs = [steady = steady] { return steady->ms; };
    options.scheduler = clock;
    vault = std::make_unique<VaultService>(*data, io.get_executor(), options);
    data->attach(channel);
  }
  ~VaultDevice() {
    vault.reset();
    data.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::shared_ptr<SteadyClock> steady = std::make_shared<SteadyClock>();
  std::filesystem::path dir;
  std::unique_ptr<engine::LocalStore> store;
  std::unique_ptr<engine::AppDataStore> data;
  std::unique_ptr<VaultService> vault;
};

// The error text a call throws, or "(no error)".
template <typename Fn>
std::string errorOf(Fn&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

}  // namespace vantor::vault::testing
