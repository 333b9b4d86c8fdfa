// A device of one account on the emulator, for end-to-end tests and
// benchmarks of the layers above the engine: a signed-in Telegram session,
// the device's own local store and preferences, its drive opened on the
// account's storage channel (found, or created by the first device), the
// file calls and reader on that channel, and the shared-document channel
// over the drive's sync.
//
//   tgemu::testing::LocalEmulator emu(o, io);
//   engine::testing::EmulatorDevice a;
//   runOnLoop(io, [&]() -> Task<void> {
//     co_await a.open(io.get_executor(), emu.servers(), phone, code, profile / "a");
//     …
//   });
//   a.close();                 // before the emulator stops
//
// Threads: everything belongs to the executor given to open(); the emulator
// may serve on that loop or on a thread of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/asio.h"
#include "engine/account/telegram_session.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/sync/drive.h"
#include "engine/sync/shared_docs.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/telegram_files.h"
#include "telegram/client.h"

namespace vantor::engine::testing {

// The drive options of a test device: changes published at once, no
// adoption of received files (it would read the account's chats).
DriveOptions testDriveOptions();

class EmulatorDevice {
 public:
  // `options` for the drive open() opens.
  explicit EmulatorDevice(DriveOptions options = testDriveOptions()) : m_options(std::move(options)) {}
  // Closes what is still open; the stores go last.
  ~EmulatorDevice();
  EmulatorDevice(const EmulatorDevice&) = delete;
  EmulatorDevice& operator=(const EmulatorDevice&) = delete;

  // Signs `phone` in with the login code `code` (no two-step password),
  // keeps the device's store and preferences in `dir` (created when
  // missing) and opens the drive. Throws what the server or the drive
  // answered. Called once.
  Task<void> open(asio::any_io_executor executor, telegram::ServerConfig servers, std::string phone,
                  std::string code, std::filesystem::path dir);

  // Ends the shared-document channel and the drive and disconnects the
  // session; the caller then runs the loop until their work has ended. The
  // stores stay until this object goes, for what still refers to them (a
  // music or face store built on store() must be closed or destroyed
  // first). Idempotent.
  void close();

  bool opened() const { return m_drive != nullptr; }
  TelegramSession& session() { return *m_session; }
  LocalStore& store() { return *m_store; }
  LocalPrefs& prefs() { return *m_prefs; }
  Drive& drive() { return *m_drive; }
  TelegramFiles& files() { return *m_files; }
  FileReader& reader() { return *m_reader; }
  // The drive's shared documents (music, faces) for a store's attach().
  const std::shared_ptr<EngineDocChannel>& docChannel() const { return m_docChannel; }

 private:
  DriveOptions m_options;
  // Destroyed in reverse: what uses the drive, the drive, the stores, the session.
  std::unique_ptr<TelegramSession> m_session;
  std::unique_ptr<LocalStore> m_store;
  std::unique_ptr<LocalPrefs> m_prefs;
  std::unique_ptr<Drive> m_drive;
  std::unique_ptr<TelegramFiles> m_files;
  std::unique_ptr<FileReader> m_reader;
  std::shared_ptr<EngineDocChannel> m_docChannel;
};

// Runs `body` on `io` (on this thread) until it ends, driving whatever else
// the loop holds (drives' timers, an emulator sharing the loop). Rethrows
// what `body` threw; throws Error when `limit` passes first.
void runOnLoop(asio::io_context& io, const std::function<Task<void>()>& body,
               std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace vantor::engine::testing
