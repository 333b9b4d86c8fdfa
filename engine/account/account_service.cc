// Built only with the Telegram client (the engine also builds without it).
#ifdef VANTOR_ENGINE_TELEGRAM

#include "engine/account/account_service.h"

#include <curl/curl.h>

#include <mutex>

#include "base/log.h"
#include "base/loop.h"
#include "engine/model/channel.h"

namespace vantor::engine {
namespace {

// Log area passed to every logInfo call in this file.
constexpr const char* kArea = "account";

// The prefs keys that belong to the signed-in account on this device and go
// at sign-out.
constexpr const char* kSignOutKeys[] = {"offline.pins"};

// The user's message for a failure. The MTProto client reports a lost
// connection in Portuguese already ("Sem conexão com o Telegram"), which
// the Telegram-text rules do not recognise; it gets the full network
// message like any other connection failure.
Error worded(const Error& e) {
  // rfind with position 0 can only match at the very start, so this is a prefix test; an error
  // that carries a Telegram code never takes this branch and goes to describeError instead.
  if (e.telegram().empty() && e.text().rfind("Sem conexão com o Telegram", 0) == 0)
    return Error("Sem conexão com o Telegram. Verifique a internet.", {}, {}, e.text());
  return describeError(e);
}

constexpr size_t kMaxConfigBytes = 64 * 1024;

// curl write callback that collects the body into the std::string given as CURLOPT_WRITEDATA.
// Returning a count other than size*count makes curl stop with a write error, so an oversized body
// ends as a failure: 60 KiB already held plus an 8 KiB chunk gives 69632 > 65536 and the transfer
// aborts.
size_t appendBody(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  const size_t n = size * count;
  if (body->size() + n > kMaxConfigBytes) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

// Blocking GET. Any curl failure, including the size cap and the timeout, gives nullopt, and so
// does a status other than 200; only curl failures are logged.
std::optional<std::string> httpGet(const std::string& url, long timeoutMs) {
  static std::once_flag once;
  // curl_global_init is not thread-safe, and this runs on pool threads, so it is done once per
  // process before the first handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  std::string body;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Only http and https URLs are accepted; with redirects off, a 3xx answer is not followed and
  // ends below as a non-200 status.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  // Stops curl from using signals for its timeout, which is needed when the transfer runs on a
  // thread other than the main one.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  // Stays 0 when no response arrived.
  long status = 0;
  // Read before curl_easy_cleanup frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) {
    logInfo(kArea, std::string("deployment settings not fetched: ") + curl_easy_strerror(result));
    return std::nullopt;
  }
  if (status != 200) return std::nullopt;
  return body;
}

// Moves the blocking fetch onto the pool and awaits its result. url is taken by value, so the
// coroutine frame owns its copy.
Task<std::optional<std::string>> fetchOn(WorkerPool& pool, std::string url, long timeoutMs) {
  auto work = [url = std::move(url), timeoutMs] { return httpGet(url, timeoutMs); };
  std::optional<std::string> body = co_await runOn(pool, std::move(work));
  co_return body;
}

}  // namespace

// Each call of the returned function starts a new fetchOn with its own copy of url. The pool is
// held by pointer, so it must stay alive as long as the function is used.
std::function<Task<std::optional<std::string>>()> deploymentConfigFetcher(WorkerPool& pool, std::string url,
                                                                          long timeoutMs) {
  // Not a coroutine itself: the task gets its own copies, so it does not
  // depend on this function object staying alive.
  return [pool = &pool, url = std::move(url), timeoutMs]() { return fetchOn(*pool, url, timeoutMs); };
}

AccountService::AccountService(asio::any_io_executor executor, LocalPrefs& prefs, LocalStore& store,
                               SessionStore& sessions, AccountOptions options)
    : m_executor(std::move(executor)),
      m_prefs(prefs),
      m_store(store),
      m_sessions(sessions),
      m_options(std::move(options)) {}

// Destroying m_alive here expires the weak_ptr held by refreshInBackground, so a fetch still in
// flight stops before it touches the service.
AccountService::~AccountService() = default;

TelegramSession& AccountService::session() {
  // Covers both cases: no active session, and an active one that is no longer signed in.
  if (!signedIn()) throw Error("A sessão foi encerrada. Entre novamente.");
  return *m_active;
}

AccountInfo AccountService::info() const {
  // With nobody signed in, the info is built from an empty user.
  if (!m_active) return accountInfo({});
  return accountInfo(m_active->user());
}

bool AccountService::hasCredentials() { return chooseCredentials(m_prefs, m_options.fallback).has_value(); }

bool AccountService::builtInCredentials() const { return m_options.fallback && usable(*m_options.fallback); }

// Copies the configured client settings and overrides only the API id and hash, so each session
// uses the credentials chosen when it was made.
std::unique_ptr<TelegramSession> AccountService::makeSession(const ApiCredentials& credentials) {
  telegram::ClientSettings settings = m_options.client;
  settings.apiId = static_cast<int32_t>(credentials.apiId);
  settings.apiHash = credentials.apiHash;
  return std::make_unique<TelegramSession>(m_executor, m_options.servers, settings);
}

// Returns what storeRemoteCredentials returns. It is false when no fetcher is set, when the fetch
// throws or yields nothing, and when the body does not parse.
Task<bool> AccountService::fetchCredentials() {
  if (!m_options.fetchConfig) co_return false;
  std::optional<std::string> body;
  try {
    body = co_await m_options.fetchConfig();
  } catch (const std::exception& e) {
    logInfo(kArea, std::string("deployment settings unavailable: ") + e.what());
  }
  if (!body) co_return false;
  auto fetched = parseDeploymentConfig(*body);
  if (!fetched) co_return false;
  // The fetched credentials go into the prefs, where chooseCredentials finds them.
  co_return storeRemoteCredentials(m_prefs, *fetched);
}

// Fire-and-forget fetch on the service's executor. Its result only updates the prefs for a later
// start.
void AccountService::refreshInBackground() {
  if (!m_options.fetchConfig) return;
  // The service may go (sign-out, program end) before the file arrives.
  std::weak_ptr<bool> alive = m_alive;
  asio::co_spawn(
      m_executor,
      [this, alive]() -> Task<void> {
        // Checked again after every suspension, because the service may have been destroyed while
        // the fetch was waiting.
        if (alive.expired()) co_return;
        std::optional<std::string> body;
        try {
          body = co_await m_options.fetchConfig();
        } catch (const std::exception& e) {
          if (alive.expired()) co_return;
          logInfo(kArea, std::string("deployment settings unavailable: ") + e.what());
        }
        if (alive.expired() || !body) co_return;
        // A body that fails to parse is dropped silently here.
        if (auto fetched = parseDeploymentConfig(*body)) storeRemoteCredentials(m_prefs, *fetched);
      },
      asio::detached);
}

// Makes `session` the active one. The former active session is not destroyed; it is moved to
// m_retired, which this code never clears.
Task<void> AccountService::adopt(std::unique_ptr<TelegramSession> session) {
  if (m_active) m_retired.push_back(std::move(m_active));
  m_active = std::move(session);
  // Another account's data on this device goes before anything of this one
  // is shown.
  switchAccount(m_prefs, m_store, m_active->userId(), m_reset);
  // Fired once per adopted session, so two concurrent resume calls give a single notification.
  if (m_changed) m_changed(true);
  co_return;
}

Task<bool> AccountService::resume() {
  // Already signed in: there is nothing to resume and no notification is sent.
  if (signedIn()) co_return true;
  // The page may ask twice at start; the second call waits for the first
  // rather than connecting a second client.
  if (m_resuming) {
    while (m_resuming) co_await sleepFor(std::chrono::milliseconds(20));
    // The waiting call never adopts a session; it only reports what the first call achieved.
    co_return signedIn();
  }
  // Set before the first suspension, so a second call that arrives during any awaited step below
  // waits instead of connecting.
  m_resuming = true;
  // Clears m_resuming when the coroutine frame ends by any path: an early co_return, a normal end
  // or a thrown error.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_resuming};
  auto saved = m_sessions.load();
  // Nothing saved: the user must sign in.
  if (!saved || saved->empty()) co_return false;

  auto credentials = chooseCredentials(m_prefs, m_options.fallback);
  // The start waits for the deployment file only when no credentials are available. Otherwise the
  // file is fetched in the background after a successful resume.
  if (!credentials) {
    co_await fetchCredentials();
    credentials = chooseCredentials(m_prefs, m_options.fallback);
  }
  if (!credentials) co_return false;

  auto session = makeSession(*credentials);
  bool authorised = false;
  std::optional<Error> failure;
  // The error is stored and thrown after the try block, so the session can be shut down first.
  try {
    authorised = co_await session->resume(*saved);
  } catch (const Error& e) {
    failure = e;
  }
  // A thrown error means the server could not be reached. The saved session is kept, unlike the
  // plain false below.
  if (failure) {
    // Network trouble: the saved session stays for the next try.
    session->disconnect();
    m_retired.push_back(std::move(session));
    throw worded(*failure);
  }
  bool refetched = false;
  // A session the server rejects may come from stale credentials. Only when fetchCredentials
  // reports a change is the resume tried once more with the new ones.
  if (!authorised && co_await fetchCredentials()) {
    refetched = true;
    // The deployment's key changed (an invalid API id): retry with it.
    session->disconnect();
    m_retired.push_back(std::move(session));
    // When no credentials are left, session stays empty after the move above; the check at the end
    // allows for that.
    if (auto fresh = chooseCredentials(m_prefs, m_options.fallback)) {
      session = makeSession(*fresh);
      try {
        authorised = co_await session->resume(*saved);
      } catch (const std::exception& e) {
        logInfo(kArea, std::string("retry with new credentials failed: ") + e.what());
        authorised = false;
      }
    }
  }
  // Signed in without asking the deployment: ask now for the next start.
  if (authorised && !refetched) refreshInBackground();
  // The server rejected the session with every credential tried, so the saved session is dropped
  // and the next start asks for sign-in.
  if (!authorised) {
    m_sessions.forget();
    if (session) {
      session->disconnect();
      m_retired.push_back(std::move(session));
    }
    co_return false;
  }
  co_await adopt(std::move(session));
  co_return true;
}

void AccountService::forgetSession() { m_sessions.forget(); }

// Spaces, tabs and line breaks around each value are trimmed before validation, so " 12345 "
// becomes "12345". An all-blank input becomes empty and is left to storePastedCredentials.
void AccountService::setCredentials(const std::string& apiId, const std::string& apiHash) {
  auto trim = [](const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    const auto e = s.find_last_not_of(" \t\r\n");
    // e - b + 1 is the length from the first to the last kept character, both included.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  if (!storePastedCredentials(m_prefs, trim(apiId), trim(apiHash))) throw Error(std::string(kBadCredentialsText));
}

Task<bool> AccountService::sendCode(std::string phone) {
  // Calls the member AccountService::abort, not std::abort; it drops any earlier pending sign-in.
  abort();
  // Awaited even when credentials already exist, so the deployment's current key is used. Its
  // result is ignored, and chooseCredentials decides which credentials apply.
  co_await fetchCredentials();
  auto credentials = chooseCredentials(m_prefs, m_options.fallback);
  if (!credentials) throw Error("Configure a chave da API (api_id e api_hash) antes de entrar.");
  // The new session stays in m_pending across submitCode and submitPassword until it is adopted or
  // dropped.
  m_pending = makeSession(*credentials);
  try {
    co_await m_pending->sendCode(normalizePhone(phone));
  } catch (const Error& e) {
    throw worded(e);
  }
  co_return m_pending->codeViaApp();
}

Task<CodeOutcome> AccountService::submitCode(std::string code) {
  // m_pending is empty before sendCode, after abort and after a sign-in has been adopted.
  if (!m_pending) throw Error("O código expirou. Peça um novo.");
  CodeOutcome outcome{};
  try {
    outcome = co_await m_pending->submitCode(codeDigits(code));
  } catch (const Error& e) {
    throw worded(e);
  }
  // The session string is read and saved before adopt moves m_pending away. PasswordNeeded leaves
  // m_pending in place for submitPassword.
  if (outcome == CodeOutcome::SignedIn) {
    m_sessions.save(m_pending->sessionString());
    co_await adopt(std::move(m_pending));
  }
  co_return outcome;
}

Task<std::string> AccountService::passwordHint() {
  if (!m_pending) co_return std::string();
  try {
    co_return co_await m_pending->passwordHint();
  } catch (const std::exception& e) {
    logInfo(kArea, std::string("password hint unavailable: ") + e.what());
  }
  co_return std::string();
}

Task<void> AccountService::submitPassword(std::string password) {
  if (!m_pending) throw Error("O código expirou. Peça um novo.");
  try {
    co_await m_pending->submitPassword(std::move(password));
  } catch (const Error& e) {
    throw worded(e);
  }
  // Reached only when submitPassword did not throw, so a wrong password keeps m_pending for
  // another try.
  m_sessions.save(m_pending->sessionString());
  co_await adopt(std::move(m_pending));
}

// Does nothing when no sign-in is pending. Otherwise the pending session is disconnected and moved
// to m_retired.
void AccountService::abort() {
  if (!m_pending) return;
  m_pending->disconnect();
  m_retired.push_back(std::move(m_pending));
}

Task<std::vector<SessionInfo>> AccountService::sessions() {
  try {
    // session() throws when nobody is signed in; that error is worded as well.
    co_return listSessions(co_await session().authorizations());
  } catch (const Error& e) {
    throw worded(e);
  }
}

Task<void> AccountService::endSession(const std::string& hash) {
  int64_t value = 0;
  try {
    size_t used = 0;
    // std::stoll throws for empty or non-numeric text and for out-of-range values; used receives
    // the number of characters parsed.
    value = std::stoll(hash, &used);
    // Rejects trailing characters: "12x" parses as 12 with used 2, against a size of 3.
    if (used != hash.size()) throw std::invalid_argument(hash);
  } catch (const std::exception&) {
    throw Error("Aparelho desconhecido.");
  }
  std::optional<Error> failure;
  try {
    co_await session().endSession(value);
  } catch (const Error& e) {
    failure = e;
  }
  if (failure) {
    // The FRESH_RESET case gets its own text from describeEndSessionError. Every other failure
    // goes through the general wording.
    Error fresh = describeEndSessionError(*failure);
    if (fresh.telegram().find("FRESH_RESET") != std::string::npos) throw fresh;
    throw worded(*failure);
  }
}

// Clears what belongs to the signed-in account on this device: the saved session, the local store
// and the account's prefs keys, then whatever the reset handler owns.
void AccountService::clearDevice() {
  m_sessions.forget();
  m_store.clearAll();
  for (const char* key : kSignOutKeys) m_prefs.remove(key);
  if (m_reset) m_reset();
}

// The order matters. The pending sign-in is dropped first. m_changed(false) runs while m_active is
// still signed in. Then Telegram is told, and the device is cleared last.
Task<void> AccountService::logout() {
  abort();
  // The drive stops first (no poll or snapshot write may reach a session
  // that is going away).
  if (m_changed) m_changed(false);
  if (m_active) {
    // If this call throws, m_active stays in place and clearDevice does not run.
    co_await m_active->logout();
    m_retired.push_back(std::move(m_active));
  }
  clearDevice();
}

Task<void> AccountService::deleteAccount() {
  // Throws before anything is deleted when nobody is signed in.
  TelegramSession& s = session();
  std::optional<Error> failure;
  try {
    // When a channel remembered under the account's key is present and parses, only that channel
    // is deleted and its key is removed.
    if (auto text = m_prefs.get(channelPrefKey(s.userId())); text && parseRememberedChannel(*text)) {
      auto remembered = *parseRememberedChannel(*text);
      ChannelRef ref;
      ref.id = remembered.id;
      ref.accessHash = remembered.accessHash;
      co_await s.deleteChannel(ref);
      m_prefs.remove(channelPrefKey(s.userId()));
    } else {
      // The channel in use, when this device never remembered one.
      co_await s.deleteAccount();
    }
  } catch (const Error& e) {
    failure = e;
  }
  // Any failure stops here, before logout, so the user stays signed in.
  if (failure) throw worded(*failure);
  co_await logout();
}

}  // namespace vantor::engine

#endif  // VANTOR_ENGINE_TELEGRAM
