// The update dialog's and the "Sobre" row's commands over the core's update
// checker (services/update_checker.h):
//
//   update_state            → {available: offer|null, progress: number|null,
//                              error, errorText, errorArgs, checking, checkedAt}
//   update_check {manual}   → the offer now available, or null; a manual
//                             check that got no answer fails with the
//                             connectivity message (it also stays in the
//                             state), so "no answer" never reads as "no
//                             newer version"
//   update_install          → null; the outcome shows in the state (the
//                             program ends when the host swapped it)
//   update_dismiss          → null
//
// The event "update-state" carries the state on every change. When the
// table already holds `drive_wake` (bridge/sync_commands.h), its reason
// "visible" also starts an automatic check: the window was shown again.
//
// The host's side is reached through its own commands in the same table,
// looked up when needed because the host adds them after the core:
// `is_store` (asked once) and `self_update` (the verified bytes as raw
// body). Both handlers are free of window work (the swap asks the window to
// quit by posting to it), so they run on the worker pool here. Without them
// (a core with no host) this is not a Store copy and installing fails with
// the host's headless text.
//
// Threads: the commands run on the engine's loop (Runs::Engine), like the
// checker. The service is made and destroyed while the loop is not running
// its work (before the loop starts, or after it stopped); work still pending
// then stops at its next step.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/loop.h"
#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "services/update_checker.h"

namespace vantor::engine {
class LocalPrefs;
}

namespace vantor::bridge {

struct UpdateServices {
  CoreContext* core = nullptr;  // the event sink
  engine::LocalPrefs* prefs = nullptr;
  WorkerPool* pool = nullptr;
  asio::any_io_executor engine;
  // The offer's address (updateOfferUrl()); empty: this program does not
  // handle updates (demo mode, no backend) and never checks.
  std::string offerUrl;
  // The GETs; empty: libcurl on the pool (bridge/http_get.h).
  std::function<Task<engine::UpdateResponse>(engine::UpdateRequest)> fetch;
};

class UpdateService {
 public:
  // Registers the commands in `table` (which must outlive the service) and
  // starts the automatic checks.
  UpdateService(CommandTable& table, UpdateServices services, engine::UpdateOptions options = {});
  ~UpdateService();

  // The window became visible again: an automatic check. Engine loop only.
  void visibleAgain();
  engine::UpdateChecker& checker() { return *m_checker; }

 private:
  std::shared_ptr<std::atomic<bool>> m_cancel;
  std::unique_ptr<engine::UpdateChecker> m_checker;
};

// The backend's update offer address for the origin of `backendUrl` (any
// address on the backend, such as its credentials file): the origin,
// "/api/atualizacao?plataforma=" and `platform`, the build this program can
// install ("exe" on Windows). Empty unless `backendUrl` is an https://
// address with a host and `platform` a plain name (letters, digits, "-",
// "_", ".").
std::string updateOfferUrl(std::string_view backendUrl, std::string_view platform);

}  // namespace vantor::bridge
