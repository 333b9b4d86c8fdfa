/*
 * Tests the account helpers: how waits and Telegram errors are worded for the user, how phone and
 * code input is cleaned, how the account and its sessions are named and listed, which API
 * credentials are chosen, and what switching accounts clears. The helper tests need no state. The
 * AccountStores tests get a fresh LocalPrefs and LocalStore in their own temporary directory, so
 * values never carry over between tests.
 */
#include "engine/account/account.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, named with newId(), so tests never read each other's prefs or
// store, even when they run in parallel.
class AccountStores : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("vantor-account-test-" + newId());
    m_prefs = std::make_unique<LocalPrefs>(m_dir);
    m_store = std::make_unique<LocalStore>(m_dir);
  }
  // Both stores are released before the directory is removed, so the files are deleted only after
  // the objects opened on them are gone.
  void TearDown() override {
    m_prefs.reset();
    m_store.reset();
    std::error_code ec;
    // The error_code overload means a failed cleanup never throws out of TearDown.
    fs::remove_all(m_dir, ec);
  }
  fs::path m_dir;
  std::unique_ptr<LocalPrefs> m_prefs;
  std::unique_ptr<LocalStore> m_store;
};

// Below 90 seconds the wait stays in seconds. From 90 it is rounded to whole minutes: 149 s is
// 2.48 min and gives 2, 150 s is 2.5 min and gives 3, 5399 s gives 90. From 5400 s (1.5 h) it is
// given in hours, so 5400 rounds up to 2.
TEST(FormatWait, Figures) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  for (const Case& c : {Case{45, "45 segundos"}, Case{89, "89 segundos"}, Case{90, "2 minutos"}, Case{120, "2 minutos"},
                        Case{149, "2 minutos"}, Case{150, "3 minutos"}, Case{5399, "90 minutos"},
                        Case{5400, "2 horas"}, Case{7200, "2 horas"}, Case{0, "0 segundos"}})
    EXPECT_EQ(formatWait(c.seconds), c.text) << c.seconds;
}

// The error name may sit anywhere in the text, as in the auth.signIn line. A flood wait is read
// either from FLOOD_WAIT_<n> or from "A wait of n seconds", and is passed through formatWait as
// the {0} argument. A name with no entry, such as CHANNEL_PRIVATE, comes back as it was.
TEST(DescribeError, Table) {
  struct Case {
    const char* telegram;
    const char* text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"PHONE_NUMBER_INVALID", "Número de telefone inválido. Use o formato +55 65 99999-9999.", {}},
      {"400: PHONE_CODE_INVALID (caused by auth.signIn)", "Código incorreto. Confira o código que chegou no Telegram.", {}},
      {"PHONE_CODE_EXPIRED", "O código expirou. Peça um novo.", {}},
      {"PASSWORD_HASH_INVALID", "Senha da verificação em duas etapas incorreta.", {}},
      {"API_ID_INVALID", "api_id ou api_hash inválidos. Confira os valores em my.telegram.org.", {}},
      {"API_ID_PUBLISHED_FLOOD", "Esta chave de API foi bloqueada pelo Telegram. Gere outra em my.telegram.org.", {}},
      {"PHONE_NUMBER_BANNED", "Este número está bloqueado no Telegram.", {}},
      {"PHONE_NUMBER_UNOCCUPIED", "Não existe conta do Telegram com este número.", {}},
      {"SESSION_REVOKED", "A sessão foi encerrada. Entre novamente.", {}},
      {"AUTH_KEY_UNREGISTERED", "A sessão foi encerrada. Entre novamente.", {}},
      {"FLOOD_WAIT_120", "Muitas tentativas. Aguarde {0} e tente de novo.", {"2 minutos"}},
      {"A wait of 45 seconds is required", "Muitas tentativas. Aguarde {0} e tente de novo.", {"45 segundos"}},
      {"Connection TIMEOUT", "Sem conexão com o Telegram. Verifique a internet.", {}},
      {"Not connected", "Sem conexão com o Telegram. Verifique a internet.", {}},
      {"socket disconnected", "Sem conexão com o Telegram. Verifique a internet.", {}},
      {"Network is unreachable", "Sem conexão com o Telegram. Verifique a internet.", {}},
      {"CHANNEL_PRIVATE", "CHANNEL_PRIVATE", {}},
      // The first listed name decides when several appear.
      {"SESSION_REVOKED after PHONE_CODE_EXPIRED", "O código expirou. Peça um novo.", {}},
  };
  for (const Case& c : cases) {
    const Error e = describeError(c.telegram);
    EXPECT_EQ(e.text(), c.text) << c.telegram;
    EXPECT_EQ(e.args(), c.args) << c.telegram;
  }
  // message() fills the placeholder: FLOOD_WAIT_7200 is 7200 s, which formatWait turns into "2
  // horas".
  EXPECT_EQ(describeError(Error("x", {}, {}, "FLOOD_WAIT_7200")).message(), "Muitas tentativas. Aguarde 2 horas e tente de novo.");
  // A cancellation is not reworded, so callers can still tell it apart from a failure.
  EXPECT_TRUE(describeError(Error::aborted()).isAbort());
}

// Only the too-recent-login refusal gets its own text; any other error keeps its text unchanged.
TEST(DescribeError, EndSession) {
  EXPECT_EQ(describeEndSessionError(Error("x", {}, {}, "FRESH_RESET_AUTHORISATION_FORBIDDEN")).text(),
            "O Telegram só permite desconectar outros aparelhos depois de 24 horas do seu login neste aparelho.");
  EXPECT_EQ(describeEndSessionError(Error("boom")).text(), "boom");
}

// Only digits are kept, plus a leading plus sign when one was typed; no plus is added to " 1 555
// 0100 ".
TEST(SignInInput, PhoneAndCode) {
  EXPECT_EQ(normalizePhone("+55 (65) 99999-9999"), "+5565999999999");
  EXPECT_EQ(normalizePhone(" 1 555 0100 "), "15550100");
  EXPECT_EQ(codeDigits("12 3-45"), "12345");
}

// The first and last names are joined with one space, or a lone name is used with no extra space.
// Without either name, the phone is used with a "+" in front, and with nothing at all the result
// is "Você". accountInfo leaves phone and username empty when they are missing.
TEST(Account, NameAndInfo) {
  EXPECT_EQ(accountName({"Ana", "Souza", "5511", ""}), "Ana Souza");
  EXPECT_EQ(accountName({"Ana", "", "5511", ""}), "Ana");
  EXPECT_EQ(accountName({"", "Souza", "", ""}), "Souza");
  EXPECT_EQ(accountName({"", "", "5511999", ""}), "+5511999");
  EXPECT_EQ(accountName({}), "Você");
  AccountInfo info = accountInfo({"Ana", "", "5511999", "ana"});
  EXPECT_EQ(info.name, "Ana");
  EXPECT_EQ(info.phone, "+5511999");
  EXPECT_EQ(info.username, "ana");
  EXPECT_FALSE(accountInfo({}).phone);
  EXPECT_FALSE(accountInfo({}).username);
}

// Seven authorizations go in and six come out: the official iOS app (hash 2) is dropped. An entry
// is kept by its application name in any letter case ("VANTOR web"), or by its Pelagon device
// model even under another application name ("Drive").
TEST(Account, ConnectedDevices) {
  std::vector<Authorization> auths = {
      {1, false, "Pelagon Windows", "Vantor", "Windows", "11", "SP", "Brasil", 100},
      {2, false, "iPhone", "Telegram iOS", "iOS", "17", "RJ", "Brasil", 500},  // not ours
      {3, true, "Pelagon Linux", "vantor-cli", "Linux", "6.1", "MG", "Brasil", 50},
      {4, false, "", "VANTOR web", "Web", "", "", "", 300},
      // Our own device model, whatever the application is called.
      {5, false, "Pelagon Android", "Drive", "Android", "14", "", "Portugal", 200},
      // The version names the system already: said once.
      {6, false, "Pelagon Linux", "vantor", "Linux", "Linux", "", "", 40},
      {7, false, "Pelagon Linux", "vantor", "linux", "Linux 6.1", "", "", 30},
  };
  auto list = listSessions(auths);
  // Order: the current session (3) first, then the others newest first by date (300, 200, 100, 40,
  // 30).
  ASSERT_EQ(list.size(), 6u);
  // The version "Linux" repeats the system, so it is shown once; "Linux 6.1" already begins with
  // "linux" in another case, so only the version is shown.
  EXPECT_EQ(list[4].system, "Linux");
  EXPECT_EQ(list[5].system, "Linux 6.1");
  // Dates are scaled by 1000 (50 becomes 50000). The place is "region, country", or just the part
  // that is present, as "Portugal" is for hash 5.
  EXPECT_EQ(list[0], (SessionInfo{"3", true, "Pelagon Linux", "Linux 6.1", 50000, "MG, Brasil"}));
  EXPECT_EQ(list[1].hash, "4");
  EXPECT_EQ(list[1].device, "VANTOR web") << "application name when no model";
  EXPECT_EQ(list[1].system, "Web") << "no trailing space without a version";
  EXPECT_EQ(list[1].place, "") << "no lone comma without region and country";
  EXPECT_EQ(list[2], (SessionInfo{"5", false, "Pelagon Android", "Android 14", 200000, "Portugal"}));
  EXPECT_EQ(list[3].hash, "1");
}

// With nothing saved, a usable fallback is the only source, and an apiId of 0 makes the fallback
// unusable. A config is accepted only with a numeric, non-zero apiId and a 32-character hex
// apiHash in either letter case.
TEST_F(AccountStores, CredentialSources) {
  const ApiCredentials fallback{111, std::string(32, 'a')};
  EXPECT_EQ(chooseCredentials(*m_prefs, std::nullopt), std::nullopt);
  EXPECT_EQ(chooseCredentials(*m_prefs, ApiCredentials{0, std::string(32, 'a')}), std::nullopt);
  EXPECT_EQ(chooseCredentials(*m_prefs, fallback), fallback);

  struct Config {
    const char* body;
    bool accepted;
  };
  for (const Config& c : {Config{R"({"apiId":222,"apiHash":"0123456789ABCDEF0123456789abcdef"})", true},
                          Config{R"({"apiId":0,"apiHash":"0123456789abcdef0123456789abcdef"})", false},
                          Config{R"({"apiId":"222","apiHash":"0123456789abcdef0123456789abcdef"})", false},
                          Config{R"({"apiId":222,"apiHash":"0123456789abcdef0123456789abcdeg"})", false},
                          Config{R"({"apiId":222,"apiHash":"0123"})", false}, Config{"<html>", false}})
    EXPECT_EQ(parseDeploymentConfig(c.body).has_value(), c.accepted) << c.body;

  const ApiCredentials remote = *parseDeploymentConfig(R"({"apiId":222,"apiHash":"0123456789ABCDEF0123456789abcdef"})");
  // The result says whether the stored value changed; storing the same credentials twice reports
  // false the second time.
  EXPECT_TRUE(storeRemoteCredentials(*m_prefs, remote)) << "changed";
  EXPECT_FALSE(storeRemoteCredentials(*m_prefs, remote)) << "unchanged";
  EXPECT_EQ(chooseCredentials(*m_prefs, fallback), remote);

  // A pasted id must be digits only and not zero, and the hash must be valid. A rejected paste
  // leaves the stored remote credentials in use.
  EXPECT_FALSE(storePastedCredentials(*m_prefs, "12a", std::string(32, 'b')));
  EXPECT_FALSE(storePastedCredentials(*m_prefs, "0", std::string(32, 'b')));
  EXPECT_FALSE(storePastedCredentials(*m_prefs, "333", "xyz"));
  EXPECT_EQ(chooseCredentials(*m_prefs, fallback), remote);
  // A valid paste takes precedence over both the remote credentials and the fallback.
  EXPECT_TRUE(storePastedCredentials(*m_prefs, "333", std::string(32, 'b')));
  EXPECT_EQ(chooseCredentials(*m_prefs, fallback), (ApiCredentials{333, std::string(32, 'b')}));
}

TEST_F(AccountStores, SwitchingAccountsClearsTheOtherAccountsData) {
  // Device used by account 1.
  m_prefs->set("account", "1");
  m_prefs->set("channel.1", R"({"id":"5","hash":"6"})");
  for (const char* key : {"sync.pairs", "sync.last.p1", "sync.last.p2", "offline.pins", "backup.rootId", "faces.scan"})
    m_prefs->set(key, "x");
  m_prefs->set("settings", R"({"theme":"dark"})");
  m_store->setKv("index", OrderedJson(1));
  m_store->putThumb("t", "T");

  // The "account" marker already names account 1, so switching to 1 reports no switch and clears
  // nothing.
  EXPECT_FALSE(holdsOtherAccount(*m_prefs, 1));
  EXPECT_FALSE(switchAccount(*m_prefs, *m_store, 1));
  EXPECT_TRUE(m_store->getKv("index")) << "same account: nothing cleared";

  bool othersReset = false;
  // Switching to another account runs the callback, rewrites the marker, and removes the sync,
  // offline, backup and faces keys as well as the store's kv entries and thumbnails. "settings" is
  // kept.
  EXPECT_TRUE(switchAccount(*m_prefs, *m_store, 2, [&] { othersReset = true; }));
  EXPECT_TRUE(othersReset);
  EXPECT_EQ(m_prefs->get("account"), "2");
  for (const char* key : {"sync.pairs", "sync.last.p1", "sync.last.p2", "offline.pins", "backup.rootId", "faces.scan"})
    EXPECT_FALSE(m_prefs->get(key)) << key;
  EXPECT_EQ(m_prefs->get("settings"), R"({"theme":"dark"})") << "settings survive";
  EXPECT_FALSE(m_store->getKv("index"));
  EXPECT_FALSE(m_store->getThumb("t"));
}

// With no "account" marker, the channel.<id> keys decide. No key, or a key for this user even
// beside others, means no other account; only keys for other users mean another account was here.
TEST_F(AccountStores, WithoutMarkerTheRememberedChannelsDecide) {
  EXPECT_FALSE(holdsOtherAccount(*m_prefs, 7)) << "fresh device";
  m_prefs->set("channel.7", "{}");
  EXPECT_FALSE(holdsOtherAccount(*m_prefs, 7));
  m_prefs->set("channel.8", "{}");
  EXPECT_FALSE(holdsOtherAccount(*m_prefs, 7)) << "one of them is the user's";
  m_prefs->remove("channel.7");
  EXPECT_TRUE(holdsOtherAccount(*m_prefs, 7));
  EXPECT_FALSE(holdsOtherAccount(*m_prefs, 8));
}

}  // namespace
}  // namespace vantor::engine
