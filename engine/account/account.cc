/*
 * Picks and checks the API credentials, turns Telegram error text into user messages, formats wait
 * times and account names, filters the list of signed-in devices, and wipes per-device state when
 * a different account signs in. Credentials can come from three places: prefs keys written by
 * storePastedCredentials, a JSON copy in "apiRemote" written by storeRemoteCredentials, and a
 * fallback passed in by the caller. chooseCredentials reads them in that order. The account
 * functions share the "account" prefs marker: holdsOtherAccount reads it, and switchAccount writes
 * it after any clean-up.
 */
#include "engine/account/account.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>

#include "base/json.h"

namespace vantor::engine {
namespace {

constexpr std::string_view kPortalHost = "my.telegram.org";

// Only ASCII letters are lowered; other bytes, including UTF-8 sequences, pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Accepts only a string that is entirely one integer, so "12 " or "+12" gives nullopt; values that
// do not fit int64_t also fail through ec.
std::optional<int64_t> positiveDecimal(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<ApiCredentials> credentialsFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto id = j.find("apiId");
  auto hash = j.find("apiHash");
  if (id == j.end() || hash == j.end() || !hash->is_string()) return std::nullopt;
  // Both signed and unsigned JSON integers are accepted, but a float such as 12.0 is rejected.
  if (!id->is_number_integer() && !id->is_number_unsigned()) return std::nullopt;
  ApiCredentials c{id->get<int64_t>(), hash->get<std::string>()};
  // Ids and hashes that parse but fail the positive-id and 32-hex-digit check are dropped, so a
  // malformed deployment file or stored copy counts as absent.
  if (!usable(c)) return std::nullopt;
  return c;
}

Json credentialsJson(const ApiCredentials& c) { return Json{{"apiId", c.apiId}, {"apiHash", c.apiHash}}; }

}  // namespace

bool isApiHash(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool usable(const ApiCredentials& c) { return c.apiId > 0 && isApiHash(c.apiHash); }

std::optional<ApiCredentials> pastedCredentials(LocalPrefs& prefs) {
  auto id = prefs.get("apiId");
  auto hash = prefs.get("apiHash");
  if (!id || !hash) return std::nullopt;
  auto n = positiveDecimal(*id);
  if (!n || *n == 0) return std::nullopt;
  return ApiCredentials{*n, *hash};
}

bool storePastedCredentials(LocalPrefs& prefs, std::string_view apiId, std::string_view apiHash) {
  auto n = positiveDecimal(apiId);
  // The id is stored again from its parsed value, so "007" is saved as "7".
  if (!n || *n <= 0 || !isApiHash(apiHash)) return false;
  prefs.set("apiId", std::to_string(*n));
  prefs.set("apiHash", apiHash);
  return true;
}

std::optional<ApiCredentials> parseDeploymentConfig(std::string_view body) {
  auto j = parseJson(body);
  if (!j) return std::nullopt;
  return credentialsFromJson(*j);
}

std::optional<ApiCredentials> remoteCredentials(LocalPrefs& prefs) {
  auto text = prefs.get("apiRemote");
  if (!text) return std::nullopt;
  auto j = parseJson(*text);
  if (!j) return std::nullopt;
  return credentialsFromJson(*j);
}

bool storeRemoteCredentials(LocalPrefs& prefs, const ApiCredentials& fetched) {
  // A stored copy that is missing or does not parse compares unequal, so it is always overwritten;
  // equal credentials leave prefs untouched and report no change.
  if (remoteCredentials(prefs) == fetched) return false;
  prefs.set("apiRemote", credentialsJson(fetched).dump());
  return true;
}

std::optional<ApiCredentials> chooseCredentials(LocalPrefs& prefs, const std::optional<ApiCredentials>& fallback) {
  if (auto pasted = pastedCredentials(prefs)) return pasted;
  if (auto remote = remoteCredentials(prefs)) return remote;
  // Only the fallback is checked with usable here; the remote copy has already been checked by
  // credentialsFromJson.
  if (fallback && usable(*fallback)) return fallback;
  return std::nullopt;
}

std::string formatWait(int64_t seconds) {
  // Half up, as the other builds round.
  auto roundDiv = [](int64_t a, int64_t b) { return int64_t(std::floor(double(a) / double(b) + 0.5)); };
  // The limits are 1.5 of the next unit: 89 gives "89 segundos", 90 gives "2 minutos", 5399 gives
  // "90 minutos" and 5400 gives "2 horas".
  if (seconds < 90) return std::to_string(seconds) + " segundos";
  if (seconds < 5400) return std::to_string(roundDiv(seconds, 60)) + " minutos";
  return std::to_string(roundDiv(seconds, 3600)) + " horas";
}

Error describeError(std::string_view text) {
  const std::string raw(text);
  struct Known {
    std::string_view name;
    std::string message;
  };
  static const Known kKnown[] = {
      {"PHONE_NUMBER_INVALID", "Número de telefone inválido. Use o formato +55 65 99999-9999."},
      {"PHONE_CODE_INVALID", "Código incorreto. Confira o código que chegou no Telegram."},
      {"PHONE_CODE_EXPIRED", "O código expirou. Peça um novo."},
      {"PASSWORD_HASH_INVALID", "Senha da verificação em duas etapas incorreta."},
      {"API_ID_INVALID", "api_id ou api_hash inválidos. Confira os valores em " + std::string(kPortalHost) + "."},
      {"API_ID_PUBLISHED_FLOOD",
       "Esta chave de API foi bloqueada pelo Telegram. Gere outra em " + std::string(kPortalHost) + "."},
      {"PHONE_NUMBER_BANNED", "Este número está bloqueado no Telegram."},
      {"PHONE_NUMBER_UNOCCUPIED", "Não existe conta do Telegram com este número."},
      {"SESSION_REVOKED", "A sessão foi encerrada. Entre novamente."},
      {"AUTH_KEY_UNREGISTERED", "A sessão foi encerrada. Entre novamente."},
  };
  // The table is scanned in order and the first name found anywhere in the text wins, not the
  // first one that appears in the text; the raw text is kept as the last argument.
  for (const Known& k : kKnown)
    if (raw.find(k.name) != std::string::npos) return Error(k.message, {}, {}, raw);

  static const std::regex kFlood(R"(FLOOD_WAIT_(\d+))");
  static const std::regex kWaitOf(R"(wait of (\d+) seconds)", std::regex::icase);
  std::smatch m;
  // The Telegram form FLOOD_WAIT_n is tried first, then the prose "wait of n seconds" in any case;
  // m holds the captures of whichever search matched.
  if (std::regex_search(raw, m, kFlood) || std::regex_search(raw, m, kWaitOf)) {
    int64_t seconds = 0;
    const std::string digits = m[1].str();
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // Digits too long for int64_t still produce a message, with a very large number of hours,
    // instead of a wait of 0.
    if (ec == std::errc::result_out_of_range) seconds = INT64_MAX / 2;
    return Error("Muitas tentativas. Aguarde {0} e tente de novo.", {formatWait(seconds)}, {}, raw);
  }
  const std::string low = lower(raw);
  // These words are matched in lowercase anywhere in the text, so "Request TIMEOUT" counts as a
  // connection failure.
  for (std::string_view word : {"not connected", "disconnected", "timeout", "network"})
    if (low.find(word) != std::string::npos) return Error("Sem conexão com o Telegram. Verifique a internet.", {}, {}, raw);
  return Error(raw, {}, {}, raw);
}

Error describeError(const Error& error) {
  // Abort errors are returned unchanged; other errors prefer their Telegram text and fall back to
  // the message when that is empty.
  if (error.isAbort()) return error;
  return describeError(error.telegram().empty() ? error.message() : error.telegram());
}

Error describeEndSessionError(const Error& error) {
  // Unlike describeError, this falls back to text() rather than message(), and the original error
  // is returned as is when FRESH_RESET is absent.
  const std::string& text = error.telegram().empty() ? error.text() : error.telegram();
  if (text.find("FRESH_RESET") != std::string::npos)
    return Error(
        "O Telegram só permite desconectar outros aparelhos depois de 24 horas do seu login neste aparelho.", {}, {},
        text);
  return error;
}

std::string normalizePhone(std::string_view typed) {
  std::string out;
  for (char c : typed)
    if ((c >= '0' && c <= '9') || c == '+') out += c;
  return out;
}

std::string codeDigits(std::string_view typed) {
  std::string out;
  for (char c : typed)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string accountName(const AccountUser& u) {
  std::string name = u.firstName;
  // A last name alone produces no leading space: first "" and last "Silva" gives "Silva".
  if (!u.lastName.empty()) name += (name.empty() ? "" : " ") + u.lastName;
  if (!name.empty()) return name;
  if (!u.phone.empty()) return "+" + u.phone;
  return "Você";
}

AccountInfo accountInfo(const AccountUser& u) {
  AccountInfo info;
  info.name = accountName(u);
  // The raw phone is reduced to its digits here, so "+55 65" becomes "+5565", while accountName
  // prefixes the phone exactly as stored.
  if (!u.phone.empty()) info.phone = "+" + codeDigits(u.phone);
  if (!u.username.empty()) info.username = u.username;
  return info;
}

namespace {
// "a<sep>b", or whichever of the two is not empty.
std::string joinPresent(const std::string& a, const std::string& b, std::string_view sep) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + std::string(sep) + b;
}
}  // namespace

std::vector<SessionInfo> listSessions(const std::vector<Authorization>& auths) {
  std::vector<SessionInfo> out;
  for (const Authorization& a : auths) {
    // This program's devices introduce themselves as "Pelagon …"; the
    // application's registered name carries "vantor".
    auto mentions = [&](std::string_view word) {
      return lower(a.deviceModel).find(word) != std::string::npos || lower(a.appName).find(word) != std::string::npos;
    };
    // Besides the current device, a device is kept only when its model or app name contains
    // "vantor" or "pelagon" in any case.
    const bool ours = mentions("vantor") || mentions("pelagon");
    if (!a.current && !ours) continue;
    SessionInfo s;
    s.hash = std::to_string(a.hash);
    s.current = a.current;
    s.device = a.deviceModel.empty() ? a.appName : a.deviceModel;
    // The platform is left out when the version already names it (a
    // version of "Linux" reported with the platform "Linux").
    const bool named = !a.platform.empty() && lower(a.systemVersion).rfind(lower(a.platform), 0) == 0;
    s.system = named ? a.systemVersion : joinPresent(a.platform, a.systemVersion, " ");
    // Telegram reports seconds; the list uses milliseconds.
    s.lastActive = a.dateActive * 1000;
    s.place = joinPresent(a.region, a.country, ", ");
    out.push_back(std::move(s));
  }
  // Stable sorting keeps Telegram's order among devices with the same activity time.
  std::stable_sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) {
    if (a.current != b.current) return a.current;
    return a.lastActive > b.lastActive;
  });
  return out;
}

bool holdsOtherAccount(LocalPrefs& prefs, int64_t userId) {
  const std::string mine = std::to_string(userId);
  // When the marker is present it decides alone. For userId 42 without a marker, the keys
  // channel.7 give true, channel.7 plus channel.42 give false, and no channel keys give false.
  if (auto account = prefs.get("account")) return *account != mine;
  const auto channels = prefs.names("channel.");
  if (channels.empty()) return false;
  return std::none_of(channels.begin(), channels.end(),
                      [&](const std::string& key) { return key == "channel." + mine; });
}

bool switchAccount(LocalPrefs& prefs, LocalStore& store, int64_t userId, const std::function<void()>& resetOthers) {
  const bool other = holdsOtherAccount(prefs, userId);
  if (other) {
    for (const char* key : {"backup", "backup.folders", "backup.lastRun", "backup.rootId", "sync.pairs", "offline.pins",
                            "faces.scan"})
      prefs.remove(key);
    for (const std::string& key : prefs.names("sync.last.")) prefs.remove(key);
    // Every LocalStore table is cleared only on a switch; the empty default resetOthers is
    // skipped.
    store.clearAll();
    if (resetOthers) resetOthers();
  }
  // The marker is written even when nothing was cleared, so later checks go by the marker rather
  // than by channel keys.
  prefs.set("account", std::to_string(userId));
  return other;
}

}  // namespace vantor::engine
