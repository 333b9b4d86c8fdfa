/*
 * Brings one emulator-backed device up and tears it down. open() signs in first, then builds the
 * store and preferences, the drive (whose channel opener reaches back into the session), the file
 * calls and the reader on the drive's channel, and finally the document channel; each step needs
 * the ones before it. close() stops them in reverse. runOnLoop() drives an io_context by hand
 * until one coroutine finishes or a time limit passes.
 */
#include "engine/testing/emulator_device.h"

#include <exception>
#include <utility>

#include "base/error.h"
#include "tgemu/testing/local_emulator.h"

namespace vantor::engine::testing {

namespace {

int64_t wallNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DriveOptions testDriveOptions() {
  DriveOptions options;
  options.publishMs = 1;
  options.adoption = false;
  return options;
}

// After close() the members are destroyed in reverse declaration order, so the stores outlive the
// drive and the session goes last.
EmulatorDevice::~EmulatorDevice() { close(); }

Task<void> EmulatorDevice::open(asio::any_io_executor executor, telegram::ServerConfig servers, std::string phone,
                                std::string code, std::filesystem::path dir) {
  m_session = std::make_unique<TelegramSession>(executor, std::move(servers), tgemu::testing::clientSettings());
  co_await m_session->sendCode(std::move(phone));
  co_await m_session->submitCode(std::move(code));
  std::filesystem::create_directories(dir);
  m_store = std::make_unique<LocalStore>(dir);
  m_prefs = std::make_unique<LocalPrefs>(dir);
  // The opener lambda keeps a raw pointer. m_session is declared first and so destroyed last,
  // which means it outlives the drive that holds the lambda.
  TelegramSession* session = m_session.get();
  m_drive = std::make_unique<Drive>(
      executor, session->directory(), [session](const ChannelRef& ref) { return session->openChannel(ref); },
      *m_store, *m_prefs, session->userId(), m_options);
  co_await m_drive->open();
  m_files = std::make_unique<TelegramFiles>(session->client(), m_drive->channelRef());
  m_reader = std::make_unique<FileReader>(executor, *m_files);
  m_docChannel = std::make_shared<EngineDocChannel>(m_drive->sync(), wallNow);
}

// Each step checks for null, so this also works after a failed or partial open() and when it is
// called again.
void EmulatorDevice::close() {
  if (m_docChannel) m_docChannel->close();
  if (m_drive) m_drive->close();
  if (m_session) m_session->disconnect();
}

void runOnLoop(asio::io_context& io, const std::function<Task<void>()>& body, std::chrono::seconds limit) {
  bool finished = false;
  std::exception_ptr error;
  // The completion handler records the outcome. The loop below watches `finished` and then
  // rethrows any error.
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    error = e;
    finished = true;
  });
  const auto until = std::chrono::steady_clock::now() + limit;
  // A loop that ran out of work earlier stays stopped, and run_one_for would then return at once
  // without running anything.
  if (io.stopped()) io.restart();
  while (!finished && std::chrono::steady_clock::now() < until) io.run_one_for(std::chrono::milliseconds(100));
  if (!finished) throw Error("the run did not end within " + std::to_string(limit.count()) + " s");
  if (error) std::rethrow_exception(error);
}

}  // namespace vantor::engine::testing
