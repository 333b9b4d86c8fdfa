/*
 * Drives a TransferQueue on one io_context with a fake clock and the ticker off, so starts,
 * finishes, stalls and publications happen only when a test polls the loop or calls tick(). Each
 * task's work is a Gate: it records its TransferControl, waits on a timer until the test opens it
 * or its cancel signal fires, then ends by throwing the cancellation or a chosen Error. The tests
 * read results back through list(), activity() and listener calls.
 */
#include "engine/transfer/transfer_queue.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vantor::engine {
namespace {

// A work that reports some progress, then waits until the test lets it end.
struct Gate {
  explicit Gate(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  bool opened = false;
  std::optional<Error> failWith;
  TransferControl* control = nullptr;

  // The work captures this Gate by pointer, so the Gate must outlive its task; the fixture keeps
  // every Gate in m_gates for the whole test.
  TransferWork work() {
    return [this](TransferControl& c) -> Task<void> {
      // control is set only while the work runs, so tests can report progress, notes or a saved
      // path only in that window.
      control = &c;
      // A real work stops when its signal is cancelled.
      c.signal().onCancel([this] { timer.cancel(); });
      // An already opened Gate skips the wait, so a retried task whose Gate was opened earlier
      // runs straight through to its end.
      if (!opened) {
        // A deadline of max never expires by itself; only open() or the cancel callback ends the
        // wait.
        timer.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ec;
        // redirect_error puts the operation_aborted from timer.cancel() into ec instead of
        // throwing it, so the work goes on to the checks below.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      control = nullptr;
      // Cancellation is checked before failWith, so a cancelled task ends as cancelled even when a
      // failure was set.
      c.signal().throwIfCancelled();
      if (failWith) throw *failWith;
    };
  }
  void open() {
    // opened is set before cancelling so a work that has not reached its wait yet skips it instead
    // of waiting forever.
    opened = true;
    timer.cancel();
  }
};

class TransferQueueTest : public ::testing::Test {
 protected:
  TransferQueue::Options options() {
    TransferQueue::Options o;
    // The clock and the upload setting are read through the fixture's fields at call time, so a
    // test changes m_now or m_parallel and the queue sees it on its next read.
    o.now = [this] { return m_now; };
    o.parallelUploads = [this] { return m_parallel; };
    o.ticker = false;
    return o;
  }
  Gate& gate() { return *m_gates.emplace_back(std::make_unique<Gate>(m_io)); }
  void settle() {
    // restart is needed because a poll that ran out of ready handlers leaves the context stopped;
    // poll never waits, so tasks behind closed Gates stay running.
    m_io.restart();
    m_io.poll();
  }
  TransferTask task(const std::string& id) {
    for (auto& t : m_queue.list())
      if (t.id == id) return t;
    // ADD_FAILURE rather than a fatal assertion, which cannot be used in a function returning a
    // value; the test fails and gets an empty task.
    ADD_FAILURE() << "no task " << id;
    return {};
  }
  std::vector<TransferStatus> statuses() {
    std::vector<TransferStatus> out;
    for (auto& t : m_queue.list()) out.push_back(t.status);
    return out;
  }

  asio::io_context m_io;
  int64_t m_now = 1'000'000;
  int m_parallel = 2;
  std::vector<std::unique_ptr<Gate>> m_gates;
  // Declared after m_io and m_gates, so it is destroyed first, before the Gates its works point at
  // and the context it runs on.
  TransferQueue m_queue{m_io.get_executor(), options()};
};

using S = TransferStatus;

TEST_F(TransferQueueTest, UploadsRunUpToTheSettingAndAMovedTaskStartsNext) {
  std::vector<Gate*> gates;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    gates.push_back(&gate());
    ids.push_back(m_queue.add(TransferKind::Upload, "f" + std::to_string(i), 100, {}, gates.back()->work()));
  }
  // With m_parallel 2 only two of the five uploads start; the rest stay queued in list order.
  settle();
  EXPECT_EQ(statuses(), (std::vector<S>{S::Running, S::Running, S::Queued, S::Queued, S::Queued}));
  m_queue.prioritize(ids[4]);  // third in the queue moves to the front of the queued ones
  EXPECT_EQ(m_queue.list()[2].id, ids[4]);
  // Opening the first Gate frees one slot; the pump starts the first queued task in list order,
  // now ids[4], leaving ids[2] queued.
  gates[0]->open();
  settle();
  EXPECT_EQ(task(ids[0]).status, S::Done);
  // A finished task shows full progress although its work never reported any.
  EXPECT_EQ(task(ids[0]).progress, 1);
  EXPECT_EQ(task(ids[4]).status, S::Running);
  EXPECT_EQ(task(ids[2]).status, S::Queued);
}

TEST_F(TransferQueueTest, LimitsArePerKindAndClamped) {
  struct Case {
    int parallel;
    TransferKind kind;
    int running;
  } cases[] = {{0, TransferKind::Upload, 1}, {3, TransferKind::Upload, 3}, {9, TransferKind::Upload, 4},
               {4, TransferKind::Download, 2}};
  for (const auto& c : cases) {
    // Each case first cancels what the last one left and settles, so the cancelled works end and
    // free their slots before new tasks are counted.
    m_queue.cancelAll();
    settle();
    m_parallel = c.parallel;
    for (int i = 0; i < 6; ++i) m_queue.add(c.kind, "x", 1, {}, gate().work());
    settle();
    int n = 0;
    for (auto s : statuses()) n += s == S::Running;
    EXPECT_EQ(n, c.running) << c.parallel;
  }
  m_queue.cancelAll();
  settle();
}

// A plain Error ends as Error with the short text from transferError; Error::aborted() ends as
// Canceled with no error text.
TEST_F(TransferQueueTest, FailuresBecomeErrorsOrCancellations) {
  Gate& failing = gate();
  failing.failWith = Error("FILE_REFERENCE_EXPIRED");
  Gate& aborting = gate();
  aborting.failWith = Error::aborted();
  auto a = m_queue.add(TransferKind::Download, "a", 10, {}, failing.work());
  auto b = m_queue.add(TransferKind::Download, "b", 10, {}, aborting.work());
  settle();
  failing.open();
  aborting.open();
  settle();
  EXPECT_EQ(task(a).status, S::Error);
  EXPECT_EQ(task(a).error, "Referência expirada. Tente de novo.");
  EXPECT_EQ(task(b).status, S::Canceled);
  EXPECT_FALSE(task(b).error);
}

TEST_F(TransferQueueTest, OnlyAFinishedTaskTellsWhereItWasSaved) {
  Gate& ok = gate();
  Gate& failing = gate();
  failing.failWith = Error("disk full");
  auto a = m_queue.add(TransferKind::Download, "a.txt", 10, {}, ok.work());
  auto b = m_queue.add(TransferKind::Download, "b.txt", 10, {}, failing.work());
  settle();
  ASSERT_TRUE(ok.control && failing.control);
  // The path is recorded while both works still run; only the one that ends Done shows it.
  ok.control->saved("/home/u/Downloads/Pelagon/a.txt");
  failing.control->saved("/home/u/Downloads/Pelagon/b.txt");
  // Still running: the panel must not offer a file that may yet fail.
  EXPECT_FALSE(task(a).toJson().contains("savedPath"));
  ok.open();
  failing.open();
  settle();
  EXPECT_EQ(task(a).toJson()["savedPath"], "/home/u/Downloads/Pelagon/a.txt");
  EXPECT_EQ(task(b).status, S::Error);
  EXPECT_FALSE(task(b).savedPath);
  EXPECT_FALSE(task(b).toJson().contains("savedPath"));

  // A retried run starts without the earlier run's file.
  failing.failWith.reset();
  m_queue.retry(b);
  settle();
  EXPECT_EQ(task(b).status, S::Done);
  EXPECT_FALSE(task(b).toJson().contains("savedPath"));
}

TEST_F(TransferQueueTest, CancelShowsAtOnceButFreesTheSlotWhenTheWorkStops) {
  Gate& first = gate();
  auto a = m_queue.add(TransferKind::Download, "a", 10, {}, first.work());
  auto b = m_queue.add(TransferKind::Download, "b", 10, {}, gate().work());
  auto c = m_queue.add(TransferKind::Download, "c", 10, {}, gate().work());
  settle();
  // Cancel shows at once, but b and a's still running work fill both download slots, so c waits
  // until first is opened and polled.
  m_queue.cancel(a);
  EXPECT_EQ(task(a).status, S::Canceled);
  EXPECT_EQ(task(c).status, S::Queued);  // a's work has not stopped yet
  first.open();
  settle();
  EXPECT_EQ(task(a).status, S::Canceled);
  EXPECT_EQ(task(c).status, S::Running);
  (void)b;
}

TEST_F(TransferQueueTest, RetryStartsAgainFromZero) {
  Gate& g = gate();
  g.failWith = Error("disco cheio");
  auto id = m_queue.add(TransferKind::Upload, "a", 10, {}, g.work());
  settle();
  // Progress from the failed run must not carry into the retry: retry resets it to 0 before the
  // work starts again.
  g.control->progress(0.5);
  g.open();
  settle();
  ASSERT_EQ(task(id).status, S::Error);
  // A short text with no known pattern passes through transferError unchanged.
  EXPECT_EQ(task(id).error, "disco cheio");
  g.failWith.reset();
  m_queue.retry(id);
  EXPECT_EQ(task(id).progress, 0);
  settle();
  EXPECT_EQ(task(id).status, S::Done);
  EXPECT_FALSE(task(id).error);
}

TEST_F(TransferQueueTest, SpeedIsSmoothedAndStallsAreMarked) {
  Gate& g = gate();
  auto id = m_queue.add(TransferKind::Download, "a", 10'000, {}, g.work());
  settle();
  m_now += 1000;
  // Size 10,000 turns fractions into bytes: 0.1 after 1 s is 1000 B/s, the first sample taken as
  // is.
  g.control->progress(0.1);  // 1000 B in 1 s
  EXPECT_DOUBLE_EQ(*task(id).speed, 1000);
  m_now += 1000;
  g.control->progress(0.4);  // 3000 B in 1 s
  // The next second moves 3000 B; the smoothed speed weights old 0.6 and new 0.4, giving 1800.
  EXPECT_DOUBLE_EQ(*task(id).speed, 0.6 * 1000 + 0.4 * 3000);
  int64_t lastProgress = m_now;
  m_now += 15'000;
  m_queue.tick();
  EXPECT_FALSE(task(id).stalledSince);  // exactly 15 s is not yet stalled
  m_now += 1000;
  m_queue.tick();
  // stalledSince is the time of the last progress, not when the stall was noticed, and the shown
  // speed drops to 0.
  EXPECT_EQ(task(id).stalledSince, lastProgress);
  EXPECT_EQ(task(id).speed, 0);
  // Any new progress clears the stall.
  g.control->progress(0.5);
  EXPECT_FALSE(task(id).stalledSince);
  g.open();
  settle();
}

TEST_F(TransferQueueTest, PausesWaitUntilTheirEnd) {
  Gate& g = gate();
  auto id = m_queue.add(TransferKind::Download, "a", 10, {}, g.work());
  settle();
  // A note with an end time turns the task Waiting and records that end as until.
  g.control->note("O Telegram pediu uma pausa", m_now + 90'000);
  EXPECT_EQ(task(id).status, S::Waiting);
  EXPECT_EQ(task(id).until, m_now + 90'000);
  m_now += 120'000;
  m_queue.tick();  // no stall while paused; the past end is cleared
  EXPECT_FALSE(task(id).until);
  // An empty note ends the pause and returns the task to Running with no note.
  g.control->note("");
  EXPECT_EQ(task(id).status, S::Running);
  EXPECT_FALSE(task(id).note);
  g.open();
  settle();
  EXPECT_EQ(task(id).status, S::Done);
}

TEST_F(TransferQueueTest, ListenersSeeChangesAndActivityCountsActiveTasks) {
  int published = 0;
  int token = m_queue.subscribe([&](const std::vector<TransferTask>&) { ++published; });
  Gate& g = gate();
  m_queue.add(TransferKind::Upload, "up", 100, {}, g.work());
  m_queue.add(TransferKind::Download, "down", 50, {}, gate().work());
  settle();
  EXPECT_GT(published, 0);
  // 0.5 of the 100 B upload plus nothing of the download gives doneBytes 50 of totalBytes 150.
  g.control->progress(0.5);
  TransferActivity a = m_queue.activity();
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.uploads, 1);
  EXPECT_EQ(a.downloads, 1);
  EXPECT_EQ(a.totalBytes, 150);
  EXPECT_EQ(a.doneBytes, 50);
  EXPECT_EQ(a.currentName, "up");
  g.open();
  settle();
  // Only the Done upload is cleared; the running download stays.
  m_queue.clearFinished();
  EXPECT_EQ(m_queue.list().size(), 1u);
  m_queue.unsubscribe(token);
  m_queue.cancelAll();
  settle();
  EXPECT_TRUE(m_queue.list().empty());
}

// The three connection failures map to one text whatever their case; 120 characters are cut to 80
// plus an ellipsis, while exactly 80 stay whole.
TEST(TransferError, ShortTexts) {
  std::string long120(120, 'x');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"FILE_REFERENCE_EXPIRED", "Referência expirada. Tente de novo."},
      {"Network error", "Sem conexão"},
      {"Not connected", "Sem conexão"},
      {"request TIMEOUT", "Sem conexão"},
      {long120, std::string(80, 'x') + "…"},
      {std::string(80, 'y'), std::string(80, 'y')},
      {"disco cheio", "disco cheio"},
  };
  for (const auto& c : cases) EXPECT_EQ(transferError(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vantor::engine
