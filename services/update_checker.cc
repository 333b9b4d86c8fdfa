/*
 * Decides whether the backend offers a newer version and carries out its installation, all on one
 * executor. A shared Core holds the state, the prefs and the hooks, and the public UpdateChecker
 * forwards every call to it. Each coroutine keeps a shared_ptr to the Core, so destroying the
 * checker only sets `stopped`; pending steps then return without publishing. Every check first
 * goes through isStore, which asks the hook once and parks later callers on a timer that is never
 * due. A check fetches the offer, records its time and filters out postponed versions; install
 * downloads over HTTPS, verifies the digest and hands the bytes to the host.
 */
#include "services/update_checker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>

#include "base/error.h"
#include "base/log.h"
#include "base/loop.h"
#include "engine/model/local_prefs.h"

namespace vantor::engine {
namespace {

constexpr const char* kArea = "update";

// A version piece as a decimal number of any length: digits without their
// leading zeros, compared by length first. Pieces that are not all digits
// read as 0, and so do empty ones.
std::string_view pieceValue(std::string_view piece) {
  // Example: "038" gives "38", while "000", "" and "1b" give an empty view. Comparing these views
  // by size and then by text orders numbers of any length without parsing them, so "9" < "10"
  // because it is shorter.
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  // An all-zero piece comes back empty, the same as a missing one, so "0" and "" compare equal.
  size_t first = piece.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : piece.substr(first);
}

std::vector<std::string_view> firstPieces(std::string_view version) {
  std::vector<std::string_view> pieces;
  while (pieces.size() < 3) {
    size_t dot = version.find('.');
    pieces.push_back(version.substr(0, dot));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  // Pads with empty views so every result is exactly three long, which compareVersions indexes
  // without checking.
  pieces.resize(3);
  return pieces;
}

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest returns an empty string instead of throwing.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Writes two lowercase hex characters per byte, high nibble first; install lowercases the
  // offered digest before comparing.
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::optional<std::string> textField(const Json& o, const char* key) {
  auto it = o.find(key);
  // A missing key and a value that is not a string both read as absent, which lets offerFromJson
  // leave out wrong-typed optional fields.
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The fallback clock when hooks.now is empty, in milliseconds since the epoch, the unit stored
// under kUpdateCheckedKey.
int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  auto pa = firstPieces(a);
  auto pb = firstPieces(b);
  for (size_t i = 0; i < 3; ++i) {
    std::string_view x = pieceValue(pa[i]);
    std::string_view y = pieceValue(pb[i]);
    // Leading zeros are already stripped, so the longer digit string is the larger number; at
    // equal lengths the text comparison matches numeric order. Example: "9" against "10" returns
    // -1 on length alone.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

Json toJson(const UpdateOffer& offer) {
  // The three required fields are always written; the optional ones appear only when set, so a
  // round trip keeps absent fields absent.
  Json j = {{"versao", offer.versao}, {"url", offer.url}, {"obrigatoria", offer.obrigatoria}};
  if (offer.sha256) j["sha256"] = *offer.sha256;
  if (offer.tamanho) j["tamanho"] = *offer.tamanho;
  if (offer.notas) j["notas"] = *offer.notas;
  if (offer.canal) j["canal"] = *offer.canal;
  return j;
}

std::optional<UpdateOffer> offerFromJson(const Json& answer, std::string_view version) {
  if (!answer.is_object()) return std::nullopt;
  UpdateOffer offer;
  auto versao = textField(answer, "versao");
  auto url = textField(answer, "url");
  if (!versao || versao->empty() || !url || url->empty()) return std::nullopt;
  if (compareVersions(version, *versao) >= 0) return std::nullopt;
  offer.versao = *versao;
  offer.url = *url;
  offer.sha256 = textField(answer, "sha256");
  // tamanho is taken only when numberAsInt64 yields a non-negative value; any other value leaves
  // it unset instead of rejecting the offer.
  if (auto it = answer.find("tamanho"); it != answer.end())
    if (auto n = numberAsInt64(*it); n && *n >= 0) offer.tamanho = *n;
  if (auto it = answer.find("obrigatoria"); it != answer.end() && it->is_boolean())
    offer.obrigatoria = it->get<bool>();
  offer.notas = textField(answer, "notas");
  offer.canal = textField(answer, "canal");
  return offer;
}

// An absent offer and absent progress become JSON null, so every key is always present.
Json toJson(const UpdateState& state) {
  return {{"available", state.available ? toJson(*state.available) : Json(nullptr)},
          {"progress", state.progress ? Json(*state.progress) : Json(nullptr)},
          {"error", state.error},
          {"errorText", state.errorText},
          {"errorArgs", state.errorArgs},
          {"checking", state.checking},
          {"checkedAt", state.checkedAt}};
}

// Shared by the UpdateChecker and every coroutine it spawns. Each coroutine captures
// shared_from_this, so the Core outlives the checker until those coroutines return.
struct UpdateChecker::Core : std::enable_shared_from_this<Core> {
  Core(asio::any_io_executor e, LocalPrefs& p, UpdateOptions o, UpdateHooks h)
      : executor(std::move(e)), prefs(p), options(std::move(o)), hooks(std::move(h)), storeKnown(executor) {
    // Set to never expire, the timer works as an event: waiters in isStore sleep on it until
    // cancel() wakes them once the answer is known.
    storeKnown.expires_at(asio::steady_timer::time_point::max());
  }

  asio::any_io_executor executor;
  LocalPrefs& prefs;
  UpdateOptions options;
  UpdateHooks hooks;
  UpdateState state;
  // Set when the checker is gone: pending work stops at its next step.
  std::atomic<bool> stopped{false};
  // The Store question, asked once; checks wait for its answer.
  std::optional<bool> store;
  bool askingStore = false;
  asio::steady_timer storeKnown;
  // Tells a download's late progress reports from the current one's.
  uint64_t installRun = 0;
  uint64_t installSize = 0;  // the offer's announced size, for the progress
  // The last whole percent published. It is reset for each installation so reportProgress can drop
  // reports that would not change the shown value.
  int shownPercent = -1;
  // Counts the checks that got no usable answer; it is never reset.
  uint64_t failedChecks = 0;

  int64_t now() const { return hooks.now ? hooks.now() : systemNow(); }
  // An empty offer address turns updates off, and check and schedule return at once.
  bool handled() const { return !options.offerUrl.empty(); }

  void publish() {
    // After the destructor sets stopped, nothing more reaches the page.
    if (!stopped && hooks.publish) hooks.publish(state);
  }

  void setError(const Error& e) {
    state.error = e.message();
    state.errorText = e.text();
    state.errorArgs = e.args();
  }
  void clearError() {
    state.error.clear();
    state.errorText.clear();
    state.errorArgs.clear();
  }

  // Whether this is a Store installation; the first caller asks, the others
  // wait for that answer.
  Task<bool> isStore() {
    // Holding self keeps the Core alive across the awaits below, even if the checker is destroyed
    // meanwhile.
    auto self = shared_from_this();
    if (store) co_return *store;
    // The first caller asks. A failing hook is logged and read as not a Store copy, so checks
    // still run.
    if (!askingStore) {
      askingStore = true;
      bool answer = false;
      if (hooks.isStore) {
        try {
          auto asked = hooks.isStore();
          answer = co_await std::move(asked);
        } catch (const std::exception& e) {
          logWarn(kArea, std::string("store question failed: ") + e.what());
        }
      }
      store = answer;
      // Wakes every waiter parked on storeKnown; each one re-reads `store` in its loop.
      storeKnown.cancel();
      co_return answer;
    }
    while (!store) {
      boost::system::error_code ec;
      co_await storeKnown.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // Answers true after a stop, so callers treat the copy as a Store one and return without
      // checking.
      if (stopped) co_return true;  // nothing more may run
    }
    co_return *store;
  }

  Task<std::optional<UpdateOffer>> check(bool manual) {
    auto self = shared_from_this();
    if (!handled() || stopped) co_return state.available;
    if (co_await isStore()) co_return state.available;
    // Stopped and the busy flags are tested again because the Store question may have suspended
    // while another check or an installation began.
    if (stopped || state.checking || state.progress) co_return state.available;
    // Example with the 6 h spacing: after a check at 100 h, an automatic check at 105 h returns
    // the held offer and one at 106 h asks. If the stored time is 148 h, elapsed is negative and
    // the check asks.
    if (!manual && state.checkedAt > 0) {
      // A clock set back after a check (the stored time lies ahead) does
      // not hold the checks back until that time comes again.
      const int64_t elapsed = now() - state.checkedAt;
      if (elapsed >= 0 && elapsed < options.minSpacingMs) co_return state.available;
    }
    state.checking = true;
    // Only a manual check clears an earlier message before asking; an automatic one only clears it
    // when it fails.
    if (manual) clearError();
    publish();

    std::optional<Json> answer;
    std::string failure;
    // Three failures all leave `answer` empty: a throwing fetch, a status outside 2xx, and a 2xx
    // body that parseJson does not read, logged as "not JSON".
    try {
      UpdateRequest request;
      request.url = options.offerUrl;
      request.maxBytes = options.maxOfferBytes;
      auto fetched = hooks.fetch(std::move(request));
      UpdateResponse response = co_await std::move(fetched);
      if (response.status >= 200 && response.status < 300)
        answer = parseJson(response.body);
      else
        failure = "HTTP " + std::to_string(response.status);
      if (!answer && failure.empty()) failure = "not JSON";
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // A checker destroyed during the fetch gets no state change and no publication.
    if (stopped) co_return std::nullopt;
    state.checking = false;
    // A failed check records neither checkedAt nor the prefs time, so the next automatic check may
    // ask at once.
    if (!answer) {
      logInfo(kArea, "no answer about updates: " + failure);
      ++failedChecks;
      if (manual)
        setError(Error(kUpdateCheckFailed));
      else
        clearError();
      publish();
      co_return std::nullopt;
    }
    // The time is recorded after any usable answer, even one with no newer version, and the prefs
    // carry it across restarts.
    const int64_t at = now();
    prefs.set(kUpdateCheckedKey, std::to_string(at));
    state.checkedAt = at;
    std::optional<UpdateOffer> offer = offerFromJson(*answer, options.version);
    // Automatic checks hide the version the user postponed unless it is mandatory; a manual check
    // shows it again.
    if (offer && !manual && !offer->obrigatoria && prefs.get(kUpdateSkippedKey) == offer->versao)
      offer.reset();
    state.available = offer;
    publish();
    co_return offer;
  }

  void dismiss() {
    // Not while installing: the download in progress belongs to this offer.
    if (!state.available || state.available->obrigatoria || state.progress) return;
    prefs.set(kUpdateSkippedKey, state.available->versao);
    state.available.reset();
    publish();
  }

  // A download's progress, reported from the fetching thread.
  void reportProgress(uint64_t run, uint64_t received, uint64_t total) {
    // Reports from a finished or earlier download carry an older run number than installRun and
    // are ignored.
    if (stopped || run != installRun || !state.progress) return;
    // Falls back to the offer's tamanho when the download announces no length; with neither, the
    // fraction stays 0. Example: tamanho 500 and 1000 bytes received clamps to 1.0.
    const uint64_t whole = total ? total : installSize;
    double fraction = whole ? std::min(1.0, double(received) / double(whole)) : 0.0;
    // One publication per whole percent: the dialog shows no finer steps,
    // and a large download must not flood the page with events.
    int percent = int(fraction * 100);
    // Example: 0.503 and 0.509 both give 50, so the second report publishes nothing.
    if (percent == shownPercent) return;
    shownPercent = percent;
    state.progress = fraction;
    publish();
  }

  Task<void> install() {
    auto self = shared_from_this();
    // Only one installation at a time: a set state.progress marks one as running.
    if (stopped || !state.available || state.progress) co_return;
    // The offer is copied, so a later change of state.available does not alter what gets
    // downloaded.
    const UpdateOffer offer = *state.available;
    // A new run number disowns progress reports from any earlier download.
    const uint64_t run = ++installRun;
    installSize = offer.tamanho ? uint64_t(*offer.tamanho) : 0;
    state.progress = 0.0;
    shownPercent = 0;
    clearError();
    publish();

    std::optional<Error> failure;
    try {
      // The new executable is run as this program: it comes only over a
      // verified connection, whatever the offer names.
      if (lower(offer.url.substr(0, 8)) != "https://") throw Error(kUpdateAddressRefused);
      UpdateRequest request;
      request.url = offer.url;
      // The request also carries the HTTPS-only rule to the fetch hook.
      request.httpsOnly = true;
      request.maxBytes = options.maxDownloadBytes;
      std::weak_ptr<Core> weak = self;
      // onProgress may be called from any thread, so it only posts to the executor. The weak
      // pointer lets a report for a destroyed checker be dropped instead of keeping the Core
      // alive.
      request.onProgress = [weak, executor = executor, run](uint64_t received, uint64_t total) {
        asio::post(executor, [weak, run, received, total] {
          if (auto core = weak.lock()) core->reportProgress(run, received, total);
        });
      };
      UpdateResponse response;
      // Fetch failures become kUpdateDownloadFailed with the underlying text as its argument, such
      // as "(Could not resolve host)".
      try {
        auto fetched = hooks.fetch(std::move(request));
        response = co_await std::move(fetched);
      } catch (const Error& e) {
        throw Error(kUpdateDownloadFailed, {e.message()});
      } catch (const std::exception& e) {
        throw Error(kUpdateDownloadFailed, {e.what()});
      }
      // An error status or an empty body fails with the status number in the message, for example
      // 404 or 200.
      if (response.status < 200 || response.status >= 300 || response.body.empty())
        throw Error(kUpdateDownloadFailed, {std::to_string(response.status)});
      // Stops after the download's suspension if the checker is gone, before hashing or handing
      // anything over.
      if (stopped) co_return;
      // Without sha256 in the offer the download is accepted unchecked; with it, an upper- or
      // lower-case digest matches alike.
      if (offer.sha256 && sha256Hex(response.body) != lower(*offer.sha256))
        throw Error(kUpdateDigestMismatch);
      if (hooks.install) {
        // On success the host ends the program during this call; if it returns or throws an Error,
        // the outcome is handled below.
        auto handedOver = hooks.install(std::move(response.body));
        co_await std::move(handedOver);
      }
    } catch (const Error& e) {
      failure = e;
    } catch (const std::exception& e) {
      failure = Error(kUpdateDownloadFailed, {e.what()});
    }
    if (stopped) co_return;
    ++installRun;  // late progress reports of this download are dropped
    // Whether or not it failed, the offer stays in state.available for another try.
    state.progress.reset();
    if (failure) {
      logWarn(kArea, "update not installed: " + failure->message());
      setError(*failure);
    }
    publish();
  }

  // Catches every exception, so the detached timer loop and the window-visible trigger never end
  // with an unhandled error.
  Task<void> automatic() {
    auto self = shared_from_this();
    try {
      co_await check(false);
    } catch (const std::exception& e) {
      logWarn(kArea, std::string("update check: ") + e.what());
    }
  }

  Task<void> schedule() {
    auto self = shared_from_this();
    if (!handled()) co_return;
    std::chrono::milliseconds wait = options.firstCheck;
    while (!stopped) {
      asio::steady_timer timer(executor, wait);
      boost::system::error_code ec;
      // The wait's error code is ignored; stopped is tested again after each wake.
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (stopped) co_return;
      // Asked only now, not at start: the host adds its side after the
      // core has started. A Store installation stops its timers here.
      if (co_await isStore()) co_return;
      co_await automatic();
      // Counted from the end of the check, so the next one is never held
      // back by the spacing rule for being a moment early.
      wait = options.interval;
    }
  }
};

UpdateChecker::UpdateChecker(asio::any_io_executor executor, LocalPrefs& prefs, UpdateOptions options,
                             UpdateHooks hooks)
    : m_core(std::make_shared<Core>(std::move(executor), prefs, std::move(options), std::move(hooks))) {
  // Restores the last check time so the spacing rule holds across restarts.
  if (auto stored = prefs.get(kUpdateCheckedKey)) {
    try {
      m_core->state.checkedAt = std::stoll(*stored);
    } catch (const std::exception&) {
      // An unreadable time reads as never checked.
    }
  }
}

// Only flags the Core; coroutines that still hold it finish their current await and then return
// without publishing.
UpdateChecker::~UpdateChecker() { m_core->stopped = true; }

void UpdateChecker::start() {
  auto core = m_core;
  // Spawned detached; the coroutine keeps its own shared reference to the Core.
  asio::co_spawn(core->executor, core->schedule(), asio::detached);
}

void UpdateChecker::visibleAgain() {
  auto core = m_core;
  asio::co_spawn(core->executor, core->automatic(), asio::detached);
}

// The returned task holds the Core through its own self reference.
Task<std::optional<UpdateOffer>> UpdateChecker::check(bool manual) { return m_core->check(manual); }

void UpdateChecker::dismiss() { m_core->dismiss(); }

Task<void> UpdateChecker::install() { return m_core->install(); }

const UpdateState& UpdateChecker::state() const { return m_core->state; }

uint64_t UpdateChecker::failedChecks() const { return m_core->failedChecks; }

}  // namespace vantor::engine
