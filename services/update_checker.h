// The program's update checker: asks the backend whether a newer version
// exists, holds the offer the update dialog shows, remembers the version the
// user postponed, and installs an offer by downloading the new executable,
// verifying it and handing it to the host, which swaps it in and restarts.
//
// Automatic checks run 8 s after start(), whenever the window becomes
// visible again, and every 6 hours; an automatic check runs at most once per
// 6 hours (the time of the last completed check survives restarts in the
// prefs key "update.em"). A Store installation never checks: its updates
// come from the Store. An automatic check that fails is silent; a manual one
// leaves the connectivity message in the state.
//
// The network, the host and the clock are hooks, so the rules are tested
// without either.
//
// Ownership and threads: everything runs on the engine's event loop (the
// executor given), including the hooks' coroutines and the publications.
// The checker may be destroyed while a check, a download or a timer is
// pending: those hold its shared state, stop at their next step and publish
// nothing more.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"
#include "base/json.h"
#include "base/version.h"

namespace vantor::engine {

class LocalPrefs;

// The version this build compares offers against.
inline constexpr const char* kBuildVersion = kAppVersion;

// Prefs keys (text values): the time of the last completed check in ms, and
// the version the user postponed with "Depois".
inline constexpr const char* kUpdateCheckedKey = "update.em";
inline constexpr const char* kUpdateSkippedKey = "update.pular";

// The texts the checker shows.
inline constexpr const char* kUpdateCheckFailed =
    "Não foi possível procurar atualizações. Confira a internet.";
inline constexpr const char* kUpdateDownloadFailed = "Não foi possível baixar a atualização ({0}).";
inline constexpr const char* kUpdateDigestMismatch = "O arquivo baixado não confere. Tente de novo.";
inline constexpr const char* kUpdateAddressRefused = "Endereço não permitido.";

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`. Both are
// split at "."; the first three pieces are compared as decimal integers of
// any length (a piece that is not all digits counts as 0, a missing piece
// as 0); further pieces are ignored.
int compareVersions(std::string_view a, std::string_view b);

// The backend's answer about a newer version.
struct UpdateOffer {
  std::string versao;
  std::string url;
  std::optional<std::string> sha256;  // hexadecimal, any letter case
  std::optional<int64_t> tamanho;     // bytes
  bool obrigatoria = false;           // cannot be postponed
  std::optional<std::string> notas;
  std::optional<std::string> canal;  // "teste" marks a test version

  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

Json toJson(const UpdateOffer& offer);
// The offer in `answer` when it counts: `versao` and `url` are non-empty
// texts and `version` is older than `versao`. Optional fields of the wrong
// type are left out.
std::optional<UpdateOffer> offerFromJson(const Json& answer, std::string_view version = kBuildVersion);

// What the dialog and the settings row show.
struct UpdateState {
  std::optional<UpdateOffer> available;
  std::optional<double> progress;  // 0…1 while installing
  std::string error;               // the message as shown; empty when none
  std::string errorText;           // its template and arguments, for translation
  std::vector<std::string> errorArgs;
  bool checking = false;
  int64_t checkedAt = 0;  // ms; 0 when never

  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// {available: offer|null, progress: number|null, error, errorText,
// errorArgs, checking, checkedAt}.
Json toJson(const UpdateState& state);

// One GET as the checker needs it.
struct UpdateRequest {
  std::string url;
  // Refuse anything but HTTPS (the executable's download).
  bool httpsOnly = false;
  // The answer is cut off (and the request fails) beyond this many bytes.
  size_t maxBytes = 0;
  // Receives the bytes received so far and the announced length (0 when
  // none), from any thread.
  std::function<void(uint64_t received, uint64_t total)> onProgress;
};

struct UpdateResponse {
  long status = 0;
  std::string body;
  std::optional<uint64_t> length;  // Content-Length, when announced
};

struct UpdateHooks {
  // The GET; any HTTP status is an answer. Throws Error when no answer came
  // (its text is shown as the download's reason).
  std::function<Task<UpdateResponse>(UpdateRequest)> fetch;
  // Whether this copy is a Store installation; asked once. Empty: never.
  std::function<Task<bool>()> isStore;
  // Hands the verified executable to the host. On success the program ends
  // during the call; a return means it did not. Throws Error with the host's
  // text when it refused.
  std::function<Task<void>(std::string bytes)> install;
  // Every change of the state.
  std::function<void(const UpdateState&)> publish;
  // Milliseconds since the epoch; empty: the system clock.
  std::function<int64_t()> now;
};

struct UpdateOptions {
  std::string version = kBuildVersion;
  // The backend's offer address (origin + "/api/atualizacao?plataforma=exe");
  // empty: this program does not handle updates and nothing ever checks.
  std::string offerUrl;
  std::chrono::milliseconds firstCheck{8'000};
  std::chrono::milliseconds interval{21'600'000};
  // The automatic checks' minimum spacing.
  int64_t minSpacingMs = 21'600'000;
  // Offer answers beyond this size are refused.
  size_t maxOfferBytes = 64 * 1024;
  // The executable's download is refused beyond this size.
  size_t maxDownloadBytes = size_t(1) << 30;
};

class UpdateChecker {
 public:
  UpdateChecker(asio::any_io_executor executor, LocalPrefs& prefs, UpdateOptions options, UpdateHooks hooks);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Starts the automatic checks (first after `firstCheck`, then every
  // `interval` after the previous one ended). Call once.
  void start();
  // The window became visible again: an automatic check.
  void visibleAgain();

  // Returns the offer now available (or none). Does nothing but return the
  // current one when updates are not handled, this is a Store installation,
  // a check or an installation is running, or — automatic checks only —
  // the last check is less than `minSpacingMs` old. An automatic check does
  // not offer the postponed version again unless it is mandatory.
  Task<std::optional<UpdateOffer>> check(bool manual);
  // Postpones the offer (not a mandatory one, nor while it installs): it is
  // not offered again by automatic checks.
  void dismiss();
  // Downloads, verifies and hands over the available offer; failures end in
  // the state's `error`. Nothing happens without an offer or while an
  // installation runs.
  Task<void> install();

  const UpdateState& state() const;
  // How many checks found no answer so far (tells a caller whether its own
  // check failed).
  uint64_t failedChecks() const;

 private:
  struct Core;
  std::shared_ptr<Core> m_core;
};

}  // namespace vantor::engine
