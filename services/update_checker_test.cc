/*
 * Tests the version comparison, the offer parsing and the checker's rules against a fake backend
 * and host. The fixture answers fetches from an address-to-response map and throws for unknown
 * addresses. It counts Store questions and records every request, publication and executable
 * handed over, and it supplies a settable clock that starts at 100 hours. make() builds a fresh
 * checker over the same prefs, so calling it again stands for a restart. Coroutines run on the
 * fixture's io_context through runTask or runUntil.
 */
#include "services/update_checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "base/error.h"
#include "base/loop.h"
#include "base/random.h"
#include "base/run_task.h"
#include "engine/model/local_prefs.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One hour in milliseconds, the unit of both the clock and the spacing.
constexpr int64_t kHour = 3'600'000;
constexpr const char* kOfferUrl = "https://pelagon.test/api/atualizacao?plataforma=exe";
// A 1000-byte body that serves as the downloaded executable.
const std::string kExe = "MZ" + std::string(998, 'x');
// Its SHA-256, in upper case: the comparison ignores the case.
constexpr const char* kExeDigest = "6E3B9B6A86D1527913DDEF6BB372CB3EEB021AE65832CD509BB653ECEFC60C0B";

TEST(CompareVersions, ComparesTheFirstThreePiecesAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Each pair is also checked reversed below. Example: "" pads to three empty pieces, read as
  // 0.0.0, so it is older than "0.0.1".
  const std::vector<Case> cases = {
      {"0.38.0", "0.38.1", -1},
      {"0.38.0", "0.38.0", 0},
      {"0.38.0", "0.38.0.1", 0},  // a fourth piece is ignored
      {"0.38.0", "1.0", -1},
      {"0.38", "0.38.0", 0},     // missing pieces are 0
      {"0.9.0", "0.10.0", -1},   // numbers, not text
      {"0.38.0", "0.38.x", 0},   // not a number: 0
      {"0.38.1", "0.38.1b", 1},  // "1b" is not a number either
      {"1.0.0", "0.99.99", 1},
      {"0.038.0", "0.38.0", 0},                        // leading zeros
      {"0.38.0", "0.38.99999999999999999999999", -1},  // beyond 64 bits
      {"", "0.0.1", -1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(OfferFromJson, CountsOnlyANewerVersionWithAnAddress) {
  struct Case {
    Json answer;
    bool counts;
  };
  // These cases are judged against the default kBuildVersion and hold only while its first three
  // pieces equal 0.38.0.
  const std::vector<Case> cases = {
      {{{"versao", "0.38.1"}, {"url", "https://x/v.exe"}}, true},
      {{{"versao", "1.0"}, {"url", "https://x/v.exe"}}, true},
      {{{"versao", "0.38.0"}, {"url", "https://x/v.exe"}}, false},
      {{{"versao", "0.38.0.1"}, {"url", "https://x/v.exe"}}, false},
      {{{"versao", "0.37.9"}, {"url", "https://x/v.exe"}}, false},
      {{{"versao", "0.39.0"}}, false},
      {{{"url", "https://x/v.exe"}}, false},
      {{{"versao", "0.39.0"}, {"url", ""}}, false},
      {{{"versao", 39}, {"url", "https://x/v.exe"}}, false},
      {Json::object(), false},
      {Json(nullptr), false},
      {Json::array({1, 2}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(offerFromJson(c.answer).has_value(), c.counts) << c.answer.dump();

  // Every optional field set with the right type survives offerFromJson and toJson unchanged.
  auto full = offerFromJson({{"versao", "0.39.0"},
                             {"url", "https://x/v.exe"},
                             {"sha256", "AB"},
                             {"tamanho", 1234},
                             {"obrigatoria", true},
                             {"notas", "n"},
                             {"canal", "teste"}});
  ASSERT_TRUE(full);
  EXPECT_EQ(toJson(*full), Json({{"versao", "0.39.0"},
                                 {"url", "https://x/v.exe"},
                                 {"sha256", "AB"},
                                 {"tamanho", 1234},
                                 {"obrigatoria", true},
                                 {"notas", "n"},
                                 {"canal", "teste"}}));
  // Optional fields of the wrong type are left out rather than refusing the offer.
  auto loose =
      offerFromJson({{"versao", "0.39.0"}, {"url", "https://x"}, {"tamanho", "big"}, {"obrigatoria", "sim"}});
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->tamanho);
  // "sim" is not a boolean, so obrigatoria keeps its default.
  EXPECT_FALSE(loose->obrigatoria);
}

// A backend and a host that answer what the test says, and a clock it sets.
class UpdateCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own prefs directory under a random name, so stored times and postponed
    // versions never carry over between tests.
    dir = fs::temp_directory_path() / ("vantor-update-test-" + newId());
    prefs = std::make_unique<LocalPrefs>(dir);
  }
  void TearDown() override {
    // The checker goes first because it holds a reference to the prefs.
    checker.reset();
    prefs.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void make(UpdateOptions options = {}) {
    // Fills in the offer address unless notHandled asks for a build without one.
    if (options.offerUrl.empty() && !notHandled) options.offerUrl = kOfferUrl;
    UpdateHooks hooks;
    // An unknown address throws like a failed connection, which both checks and installs must turn
    // into errors.
    hooks.fetch = [this](UpdateRequest request) -> Task<UpdateResponse> {
      requests.push_back(request);
      auto it = answers.find(request.url);
      if (it == answers.end()) throw Error("Could not resolve host");
      UpdateResponse response = it->second;
      // Only the download sets onProgress: it reports half and then all of the body, with the
      // announced length or 0.
      if (request.onProgress) {
        const uint64_t total = response.length.value_or(0);
        request.onProgress(response.body.size() / 2, total);
        request.onProgress(response.body.size(), total);
        co_await sleepFor(1ms);  // lets the reports arrive before the answer
      }
      co_return response;
    };
    hooks.isStore = [this]() -> Task<bool> {
      ++storeQuestions;
      co_return storeInstall;
    };
    // Runs a manual check and a dismiss in the middle of the installation, so tests can see that
    // both leave it alone; a non-empty hostRefusal then fails it.
    hooks.install = [this](std::string bytes) -> Task<void> {
      installed.push_back(bytes);
      // Whatever runs meanwhile must leave the installation alone.
      auto during = checker->check(true);
      offerDuringInstall = co_await std::move(during);
      checker->dismiss();
      if (!hostRefusal.empty()) throw Error(hostRefusal);
    };
    hooks.publish = [this](const UpdateState& s) { published.push_back(s); };
    hooks.now = [this] { return clock; };
    checker = std::make_unique<UpdateChecker>(io.get_executor(), *prefs, options, hooks);
  }

  // Runs the check to completion on the fixture's io_context.
  std::optional<UpdateOffer> check(bool manual) { return runTask(io, checker->check(manual)); }
  void install() { runTask(io, checker->install()); }

  // Serves `offer` as a 200 answer at the offer address.
  void answer(Json offer) { answers[kOfferUrl] = UpdateResponse{200, offer.dump(), {}}; }
  size_t offerFetches() const {
    size_t n = 0;
    // Counts only offer requests, not downloads.
    for (const auto& r : requests) n += r.url == kOfferUrl;
    return n;
  }

  asio::io_context io;
  fs::path dir;
  std::unique_ptr<LocalPrefs> prefs;
  std::unique_ptr<UpdateChecker> checker;
  std::map<std::string, UpdateResponse> answers;
  std::vector<UpdateRequest> requests;
  std::vector<UpdateState> published;
  std::vector<std::string> installed;
  std::optional<UpdateOffer> offerDuringInstall;
  std::string hostRefusal;
  bool storeInstall = false;
  bool notHandled = false;
  int storeQuestions = 0;
  // Starts well above 0, which checkedAt uses to mean never checked.
  int64_t clock = 100 * kHour;
};

TEST_F(UpdateCheckerTest, AutomaticChecksKeepSixHoursApartAcrossRestarts) {
  make();
  answer({{"versao", "0.38.1"}, {"url", "https://dl.test/v.exe"}});
  auto offer = check(false);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->versao, "0.38.1");
  EXPECT_EQ(checker->state().available, offer);
  EXPECT_EQ(prefs->get(kUpdateCheckedKey), std::to_string(clock));
  EXPECT_FALSE(checker->state().checking);
  // The first publication is the checking=true one, sent before the fetch.
  EXPECT_TRUE(published.front().checking);

  // One millisecond short of six hours, still within the spacing.
  clock += 6 * kHour - 1;
  EXPECT_EQ(check(false), offer);  // the held offer, without asking
  EXPECT_EQ(offerFetches(), 1u);
  check(true);  // a manual check always asks
  EXPECT_EQ(offerFetches(), 2u);

  // A restart remembers the last check.
  make();
  // The new checker read checkedAt from the prefs and holds no offer yet, so the automatic check
  // returns nothing without asking.
  EXPECT_FALSE(check(false));
  EXPECT_EQ(offerFetches(), 2u);
  // Exactly six hours after the manual check's recorded time: an elapsed time equal to the spacing
  // no longer holds the check back.
  clock += 6 * kHour;
  EXPECT_TRUE(check(false));
  EXPECT_EQ(offerFetches(), 3u);
  EXPECT_EQ(storeQuestions, 2);  // once per run
}

TEST_F(UpdateCheckerTest, AStoredTimeAheadOfTheClockDoesNotHoldChecksBack) {
  // A stored time 48 hours ahead gives a negative elapsed time, which the spacing rule ignores.
  prefs->set(kUpdateCheckedKey, std::to_string(clock + 48 * kHour));
  make();
  answer({{"versao", "0.38.1"}, {"url", "https://dl.test/v.exe"}});
  EXPECT_TRUE(check(false));
  EXPECT_EQ(offerFetches(), 1u);
}

TEST_F(UpdateCheckerTest, PostponedVersionComesBackOnlyByHandOrWhenNewer) {
  make();
  answer({{"versao", "0.39.0"}, {"url", "https://dl.test/v.exe"}});
  ASSERT_TRUE(check(false));
  checker->dismiss();
  EXPECT_FALSE(checker->state().available);
  EXPECT_EQ(prefs->get(kUpdateSkippedKey), "0.39.0");

  clock += 7 * kHour;
  // Seven hours later the automatic check asks, but it drops the postponed 0.39.0.
  EXPECT_FALSE(check(false));
  EXPECT_FALSE(checker->state().available);
  EXPECT_TRUE(check(true));  // "Procurar atualização" shows it again
  EXPECT_TRUE(checker->state().available);

  checker->dismiss();
  // A version newer than the postponed one is offered again by an automatic check.
  answer({{"versao", "0.39.1"}, {"url", "https://dl.test/v.exe"}});
  clock += 7 * kHour;
  auto newer = check(false);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->versao, "0.39.1");
}

TEST_F(UpdateCheckerTest, MandatoryOfferCannotBePostponed) {
  prefs->set(kUpdateSkippedKey, "0.39.0");  // postponed while it was optional
  make();
  answer({{"versao", "0.39.0"}, {"url", "https://dl.test/v.exe"}, {"obrigatoria", true}});
  ASSERT_TRUE(check(false));
  // dismiss does nothing for a mandatory offer and leaves both the state and the prefs untouched.
  checker->dismiss();
  EXPECT_TRUE(checker->state().available);
  EXPECT_EQ(prefs->get(kUpdateSkippedKey), "0.39.0");
}

TEST_F(UpdateCheckerTest, FailuresSpeakOnlyForManualChecks) {
  make();
  struct Case {
    std::optional<UpdateResponse> response;  // none: no connection
  };
  // No connection, a body that is not JSON and an error status must all look the same to the user.
  const std::vector<Case> cases = {
      {std::nullopt},
      {UpdateResponse{200, "<html>", {}}},
      {UpdateResponse{503, "{}", {}}},
  };
  for (const auto& c : cases) {
    answers.clear();
    if (c.response) answers[kOfferUrl] = *c.response;
    EXPECT_FALSE(check(true));
    EXPECT_EQ(checker->state().error, kUpdateCheckFailed);
    EXPECT_EQ(checker->state().errorText, kUpdateCheckFailed);
    EXPECT_FALSE(checker->state().checking);
    // The automatic check right after is not held back, since failures record no time, and it
    // clears the manual check's message.
    EXPECT_FALSE(check(false));
    EXPECT_EQ(checker->state().error, "");
  }
  // A failed check is no check: the next automatic one asks at once.
  EXPECT_FALSE(prefs->get(kUpdateCheckedKey));
  EXPECT_EQ(checker->state().checkedAt, 0);
}

TEST_F(UpdateCheckerTest, StoreCopiesAndBuildsWithoutAnEndpointNeverAsk) {
  storeInstall = true;
  make();
  answer({{"versao", "0.39.0"}, {"url", "https://dl.test/v.exe"}});
  // Neither check asks the backend, and the Store hook is asked once for both.
  EXPECT_FALSE(check(true));
  EXPECT_FALSE(check(false));
  EXPECT_EQ(storeQuestions, 1);

  storeInstall = false;
  // An empty offer address stops even the Store question and every publication.
  notHandled = true;
  make();
  EXPECT_FALSE(check(true));
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(published.empty());
}

TEST_F(UpdateCheckerTest, TimersCheckAfterStartAndAgainAfterEachInterval) {
  UpdateOptions options;
  // Millisecond timers let real waits pass quickly, while the fake clock alone drives the spacing
  // rule.
  options.firstCheck = 1ms;
  options.interval = 2ms;
  make(options);
  answer({{"versao", "0.39.0"}, {"url", "https://dl.test/v.exe"}});
  checker->start();
  ASSERT_TRUE(runUntil(io, [&] { return offerFetches() == 1; }));
  // The timer's next firing asks only once the fake clock has passed the spacing.
  clock += 6 * kHour;
  ASSERT_TRUE(runUntil(io, [&] { return offerFetches() == 2; }));
  // Within the spacing nothing more is asked however often the timer fires.
  runUntil(
      io, [] { return false; }, 30ms);
  // 30 ms of 2 ms intervals fire many timers, and the spacing refuses them all.
  EXPECT_EQ(offerFetches(), 2u);

  // Becoming visible again is an automatic check too.
  clock += 6 * kHour;
  // visibleAgain spawns an automatic check at once, under the same spacing rule.
  checker->visibleAgain();
  ASSERT_TRUE(runUntil(io, [&] { return offerFetches() == 3; }));
}

TEST_F(UpdateCheckerTest, StoreCopyStartsNoTimers) {
  storeInstall = true;
  UpdateOptions options;
  options.firstCheck = 1ms;
  options.interval = 1ms;
  make(options);
  answer({{"versao", "0.39.0"}, {"url", "https://dl.test/v.exe"}});
  checker->start();
  runUntil(
      io, [] { return false; }, 20ms);
  // The schedule returned at the Store answer, so no timer ever fetched.
  EXPECT_TRUE(requests.empty());
}

TEST_F(UpdateCheckerTest, InstallsOnlyAVerifiedDownload) {
  struct Case {
    std::string name;
    std::string url;
    std::optional<UpdateResponse> download;
    std::optional<std::string> sha256;
    std::string hostRefusal;
    std::string error;  // empty: handed to the host
  };
  const std::string url = "https://dl.test/v.exe";
  const std::vector<Case> cases = {
      {"no digest", url, UpdateResponse{200, kExe, {}}, std::nullopt, "", ""},
      {"digest matches", url, UpdateResponse{200, kExe, {}}, kExeDigest, "", ""},
      {"digest differs", url, UpdateResponse{200, kExe + "!", {}}, kExeDigest, "", kUpdateDigestMismatch},
      {"not found", url, UpdateResponse{404, "gone", {}}, std::nullopt, "",
       "Não foi possível baixar a atualização (404)."},
      {"empty body", url, UpdateResponse{200, "", {}}, std::nullopt, "",
       "Não foi possível baixar a atualização (200)."},
      {"no connection", url, std::nullopt, std::nullopt, "",
       "Não foi possível baixar a atualização (Could not resolve host)."},
      {"plain http", "http://dl.test/v.exe", UpdateResponse{200, kExe, {}}, std::nullopt, "",
       kUpdateAddressRefused},
      {"host refuses", url, UpdateResponse{200, kExe, {}}, std::nullopt,
       "O arquivo de atualização não é um programa válido.",
       "O arquivo de atualização não é um programa válido."},
  };
  // Each case builds a fresh checker and resets the download answers, so no response carries over
  // from the previous case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    Json offer = {{"versao", "0.39.0"}, {"url", c.url}};
    if (c.sha256) offer["sha256"] = *c.sha256;
    answer(offer);
    answers.erase(url);
    answers.erase("http://dl.test/v.exe");
    if (c.download) answers[c.url] = *c.download;
    hostRefusal = c.hostRefusal;
    installed.clear();
    requests.clear();
    // A manual check, so the time recorded by earlier cases does not hold it back.
    ASSERT_TRUE(check(true));
    install();
    const UpdateState& s = checker->state();
    EXPECT_FALSE(s.progress);
    EXPECT_EQ(s.error, c.error);
    EXPECT_TRUE(s.available);  // a failure keeps the offer for another try
    // The host sees the bytes when every step passed, and also when the host itself is the one
    // that refuses.
    const bool handedOver = c.error.empty() || !c.hostRefusal.empty();
    EXPECT_EQ(installed.size(), handedOver ? 1u : 0u);
    // A plain http address fails before any download request, so only the offer fetch is recorded.
    if (c.url.rfind("http://", 0) == 0) EXPECT_EQ(requests.size(), 1u);  // only the offer: never fetched
    for (const auto& r : requests)
      if (r.url != kOfferUrl) EXPECT_TRUE(r.httpsOnly);
  }
}

TEST_F(UpdateCheckerTest, ProgressFollowsTheAnnouncedSizeAndStaysWithinOne) {
  make();
  answer({{"versao", "0.39.0"}, {"url", "https://dl.test/v.exe"}, {"tamanho", 500}, {"sha256", kExeDigest}});
  // Announced as 500 bytes while 1000 arrive: the bar stops at 1.
  answers["https://dl.test/v.exe"] = UpdateResponse{200, kExe, {}};
  ASSERT_TRUE(check(true));
  install();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0], kExe);
  // The fractions published are 0 at the start, then 1.0 for 500 of the announced 500 bytes; the
  // 1000-byte report clamps to the same percent and is dropped.
  std::vector<double> progress;
  for (const auto& s : published)
    if (s.progress) progress.push_back(*s.progress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);
  for (double p : progress) EXPECT_LE(p, 1.0);
  EXPECT_FALSE(checker->state().progress);
  // The check and the "Depois" made during the installation left it alone.
  EXPECT_TRUE(offerDuringInstall);
  EXPECT_TRUE(checker->state().available);
  EXPECT_FALSE(prefs->get(kUpdateSkippedKey));
  // Still one offer fetch: the manual check inside the install hook returned the held offer
  // without asking, because an installation was running.
  EXPECT_EQ(offerFetches(), 1u);
}

TEST_F(UpdateCheckerTest, NothingToInstallWithoutAnOffer) {
  make();
  // Without a check there is no offer, so install returns before fetching or publishing.
  install();
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(published.empty());
}

}  // namespace
}  // namespace vantor::engine
