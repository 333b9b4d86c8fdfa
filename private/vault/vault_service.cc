#include "private/vault/vault_service.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>

#include "base/loop.h"
#include "base/text.h"

namespace vantor::vault {
namespace {

// Wipes a password (or any secret text) when the scope ends.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
  }
};

size_t characters(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

int64_t waitAfterTries(int tries) {
  if (tries <= kFreeTries) return 0;
  const int step = tries - kFreeTries - 1;
  if (step >= 5) return 300;
  return std::min<int64_t>(300, int64_t(15) << step);
}

VaultService::VaultService(engine::AppDataStore& data, asio::any_io_executor executor, Options options)
    : m_data(data), m_executor(std::move(executor)), m_options(std::move(options)) {
  if (!m_options.scheduler) m_options.scheduler = engine::loopScheduler(m_executor);
  m_unsubscribe = m_data.subscribe([this] { recordChanged(); });
}

VaultService::~VaultService() {
  *m_alive = false;
  if (m_unsubscribe) m_unsubscribe();
  if (m_cancelHidden) m_cancelHidden();
}

int64_t VaultService::wallNow() const {
  if (m_options.wallMs) return m_options.wallMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t VaultService::steadyNow() const {
  if (m_options.steadyMs) return m_options.steadyMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<VaultRecord> VaultService::record() {
  const Json& doc = m_data.get();
  if (!doc.is_object() || !doc.contains("vault")) return std::nullopt;
  return parseVaultRecord(doc["vault"]);
}

bool VaultService::configured() { return vaultExists(record()); }

template <typename Fn>
Task<std::invoke_result_t<Fn>> VaultService::derive(Fn fn) {
  if (!m_options.pool) co_return fn();
  co_return co_await runOn(*m_options.pool, std::move(fn));
}

void VaultService::checkWait() const {
  const int64_t left = waitLeftSeconds();
  if (left > 0) throw Error(kTooManyTriesText, {std::to_string(left)});
}

int64_t VaultService::waitLeftSeconds() const {
  const int64_t ms = m_waitUntil - steadyNow();
  return ms > 0 ? (ms + 999) / 1000 : 0;
}

void VaultService::failedTry() {
  // The attempt was already counted when it started; the wait starts now.
  const int64_t wait = waitAfterTries(m_tries);
  if (wait > 0) m_waitUntil = steadyNow() + wait * 1000;
  changed();
}

Task<void> VaultService::create(std::string password) {
  WipeOnExit wipe{password};
  if (characters(password) < kMinPasswordLength) throw Error(kShortPasswordText);
  co_await m_data.syncNow();
  if (configured()) throw Error(kVaultExistsText);
  const std::optional<VaultRecord> previous = record();
  const VaultKey key = VaultKey::generate();
  const int64_t now = wallNow();
  auto seal = [key, password, previous, now]() mutable {
    WipeOnExit inner{password};
    return sealVaultKey(key, password, previous, now);
  };
  const VaultRecord sealed = co_await derive(std::move(seal));
  // Another device's vault may have arrived while the key was derived.
  if (configured()) throw Error(kVaultExistsText);
  m_key = key;
  m_openId = sealed.id;
  m_openReset = sealed.r;
  m_names.clear();
  m_data.setVault(vaultRecordToJson(sealed));
  changed();
  co_await m_data.flushNow();
}

Task<void> VaultService::unlock(std::string password) {
  WipeOnExit wipe{password};
  const std::optional<VaultRecord> current = record();
  if (!vaultExists(current)) throw Error(kNoVaultText);
  checkWait();
  ++m_tries;
  const VaultRecord sealed = *current;
  auto open = [sealed, password]() mutable {
    WipeOnExit inner{password};
    // optional: the pool hands results back through a default value.
    return std::optional<Result<VaultKey>>(openVaultKey(sealed, password));
  };
  Result<VaultKey> opened = *co_await derive(std::move(open));
  if (!opened) {
    // A record refused as invalid is not the user's wrong try.
    if (opened.error().text() == kVaultInvalidConfigText) --m_tries;
    failedTry();
    throw opened.error();
  }
  m_tries = 0;
  m_waitUntil = 0;
  m_key = opened.value();
  m_openId = sealed.id;
  m_openReset = sealed.r;
  m_names.clear();
  changed();
}

Task<void> VaultService::changePassword(std::string current, std::string next) {
  WipeOnExit wipeCurrent{current};
  WipeOnExit wipeNext{next};
  if (characters(next) < kMinPasswordLength) throw Error(kShortNewPasswordText);
  const std::optional<VaultRecord> stored = record();
  if (!vaultExists(stored)) throw Error(kNoVaultText);
  checkWait();
  ++m_tries;
  const VaultRecord sealed = *stored;
  const int64_t now = wallNow();
  auto rewrap = [sealed, current, next, now]() mutable {
    WipeOnExit a{current};
    WipeOnExit b{next};
    return std::optional<Result<VaultRecord>>(changeVaultPassword(sealed, current, next, now));
  };
  Result<VaultRecord> changedRecord = *co_await derive(std::move(rewrap));
  if (!changedRecord) {
    if (changedRecord.error().text() == kVaultInvalidConfigText) --m_tries;
    failedTry();
    throw changedRecord.error();
  }
  m_tries = 0;
  m_waitUntil = 0;
  // The record may have moved on while the key was derived (a reset on
  // another device): never write back over a newer vault.
  const std::optional<VaultRecord> now2 = record();
  if (!now2 || now2->id != sealed.id || now2->r != sealed.r || now2->wiped) throw Error(kNoVaultText);
  m_data.setVault(vaultRecordToJson(changedRecord.value()));
  changed();
  co_await m_data.flushNow();
}

Task<void> VaultService::reset(std::function<Task<void>()> deleteItems) {
  co_await m_data.syncNow();
  const std::optional<VaultRecord> current = record();
  if (!vaultExists(current)) throw Error(kNoVaultText);
  if (deleteItems) co_await deleteItems();
  const std::optional<VaultRecord> after = record();
  const VaultRecord base = after && !after->wiped ? *after : *current;
  m_data.setVault(vaultRecordToJson(wipedVaultRecord(base, wallNow())));
  lock();
  co_await m_data.flushNow();
}

void VaultService::lock() {
  const bool was = m_key.has_value() || !m_names.empty();
  m_key.reset();  // VaultKey wipes its bytes
  m_openId.clear();
  m_openReset.reset();
  m_names.clear();
  if (m_cancelHidden) std::exchange(m_cancelHidden, nullptr)();
  if (was) changed();
}

const VaultKey& VaultService::key() const {
  if (!m_key) throw Error(kLockedText);
  return *m_key;
}

std::string VaultService::encryptName(std::string_view clear) const { return encryptVaultName(key(), clear); }

std::optional<std::string> VaultService::clearName(const std::string& stored) {
  if (!isEncryptedVaultName(stored)) return stored;
  if (!m_key) return std::nullopt;
  auto found = m_names.find(stored);
  if (found != m_names.end()) return found->second;
  std::optional<std::string> clear = decryptVaultName(*m_key, stored);
  m_names.emplace(stored, clear);
  return clear;
}

std::string VaultService::shownName(const std::string& stored) {
  if (!isEncryptedVaultName(stored)) return stored;
  if (!m_key) return kProtectedName;
  std::optional<std::string> clear = clearName(stored);
  return clear ? *clear : std::string(kUnreadableName);
}

std::vector<engine::DriveItem> VaultService::decorate(std::vector<engine::DriveItem> items) {
  for (engine::DriveItem& item : items)
    if (isEncryptedVaultName(item.name)) item.name = shownName(item.name);
  return items;
}

void VaultService::recordChanged() {
  // The app-data document changes for other reasons too (photos' data):
  // only a different vault record concerns the vault.
  const std::optional<VaultRecord> current = record();
  if (current == m_seenRecord) return;
  m_seenRecord = current;
  // The unlocked vault was erased or replaced by another device: its key no
  // longer opens what the account holds. A password change keeps the vault.
  if (m_key && (!vaultExists(current) || current->id != m_openId || current->r != m_openReset)) {
    lock();
    return;
  }
  // Otherwise a vault made, re-keyed or erased elsewhere still changes what
  // this device shows (the page's vault screen), locked or not.
  changed();
}

void VaultService::setInside(bool inside) {
  const bool left = m_inside && !inside;
  m_inside = inside;
  if (left && !m_moves) lock();
}

void VaultService::setWindowVisible(bool visible) {
  m_visible = visible;
  if (visible) {
    if (m_cancelHidden) std::exchange(m_cancelHidden, nullptr)();
    return;
  }
  armHiddenTimer();
}

void VaultService::armHiddenTimer() {
  if (m_cancelHidden || !m_key) return;
  std::weak_ptr<bool> alive = m_alive;
  m_cancelHidden = m_options.scheduler->after(kHiddenLockMs, [this, alive] {
    if (alive.expired()) return;
    m_cancelHidden = nullptr;
    if (m_visible) return;
    // A move keeps the key; the window still hidden when it ends locks then.
    if (m_moves) return;
    lock();
  });
}

VaultService::MoveHold VaultService::holdForMove() {
  ++m_moves;
  return MoveHold(this);
}

VaultService::MoveHold::~MoveHold() {
  if (m_owner) m_owner->endMove();
}

void VaultService::endMove() {
  if (--m_moves > 0) return;
  // What was suspended during the move takes effect now: the user left the
  // vault, or the window is (still) hidden.
  if (!m_inside) lock();
  else if (!m_visible) armHiddenTimer();
}

std::function<void()> VaultService::subscribe(std::function<void()> callback) {
  const uint64_t id = m_nextSubscriber++;
  m_subscribers.emplace(id, std::move(callback));
  std::weak_ptr<bool> alive = m_alive;
  return [this, alive, id] {
    if (!alive.expired()) m_subscribers.erase(id);
  };
}

void VaultService::changed() {
  ++m_version;
  auto subscribers = m_subscribers;
  for (auto& [id, fn] : subscribers) fn();
}

Json VaultService::state() {
  const std::optional<VaultRecord> current = record();
  Json out{{"configured", vaultExists(current)},
           {"unlocked", unlocked()},
           {"tries", m_tries},
           {"wait", waitLeftSeconds()}};
  if (vaultExists(current)) out["created"] = current->c;
  return out;
}

}  // namespace vantor::vault
