// People named on one device are named on the other: two devices of one
// account share the faces document through the emulator's channel (over
// loopback sockets), and each groups the faces itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/sync/shared_doc_store.h"
#include "engine/testing/emulator_device.h"
#include "formats/faces.h"
#include "photos/people/people.h"
#include "tgemu/testing/local_emulator.h"

namespace vantor::photos {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPhone = "+5565900000019";
constexpr const char* kCode = "24680";

// A face of person `who`: a fixed random centre with a little noise.
FaceRecord faceOf(int who, int variant) {
  std::mt19937 centre(uint32_t(900 + who));
  std::mt19937 noise(uint32_t(who * 613 + variant));
  std::normal_distribution<float> n(0.0f, 1.0f);
  FaceRecord f{300, 200, 200, 260, 95, {}};
  for (float& v : f.d) v = n(centre) * 0.06f;
  for (float& v : f.d) v = float(quantizeDescriptorValue(v + n(noise) * 0.012f)) / 400.0f;
  return f;
}

struct Device {
  engine::testing::EmulatorDevice engine;
  std::unique_ptr<engine::FaceStore> faces;
  std::unique_ptr<People> people;
};

class PeopleE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    tgemu::testing::LocalEmulatorOptions o;
    o.emulator.world.code = kCode;
    o.accounts = {std::string(kPhone) + ":Ana"};
    local = std::make_unique<tgemu::testing::LocalEmulator>(o, io);
    profile = fs::temp_directory_path() / ("vantor-people-e2e-" + newId());
    fs::create_directories(profile);
  }
  void TearDown() override {
    for (Device* d : {&a, &b}) {
      d->people.reset();
      d->faces.reset();
      d->engine.close();
    }
    local->stop();
    io.restart();
    io.run_for(std::chrono::seconds(3));
    std::error_code ec;
    fs::remove_all(profile, ec);
  }

  Task<void> open(Device& d, const std::string& label) {
    telegram::ServerConfig servers = local->servers();
    std::string phone = kPhone, code = kCode;
    fs::path dir = profile / label;
    co_await d.engine.open(io.get_executor(), std::move(servers), std::move(phone), std::move(code), std::move(dir));
    d.faces = std::make_unique<engine::FaceStore>(d.engine.store(), io.get_executor(),
                                                  engine::loopScheduler(io.get_executor()));
    d.people = std::make_unique<People>(*d.faces, pool, io.get_executor(), engine::loopScheduler(io.get_executor()));
    d.faces->attach(d.engine.docChannel());
  }

  // Waits for the device's grouping of its current faces document: woken by
  // each new model, never by the clock.
  Task<const PeopleModel*> grouped(Device& d) {
    asio::steady_timer wake(io, asio::steady_timer::time_point::max());
    std::function<void()> off = d.people->subscribe([&wake] { wake.cancel(); });
    while (!(d.people->model() && d.people->model()->version == d.faces->version())) {
      boost::system::error_code ec;
      co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      wake.expires_at(asio::steady_timer::time_point::max());
    }
    off();
    co_return d.people->model().get();
  }

  void run(const std::function<Task<void>()>& body) { engine::testing::runOnLoop(io, body); }

  asio::io_context io{1};
  WorkerPool pool{2};
  std::unique_ptr<tgemu::testing::LocalEmulator> local;
  fs::path profile;
  Device a, b;
};

TEST_F(PeopleE2e, ANameGivenOnOneDeviceShowsOnTheOther) {
  std::string groupOnB, nameOnB, personOnB, renamedOnA;
  size_t photosOnB = 0, suggestionsOnA = 1;
  run([&]() -> Task<void> {
    co_await open(a, "a");
    // Device A analysed four photos: Ana in three, Bia in two.
    a.faces->setPhoto("p1", encodeFaces({faceOf(1, 1), faceOf(2, 1)}));
    a.faces->setPhoto("p2", encodeFaces({faceOf(1, 2)}));
    a.faces->setPhoto("p3", encodeFaces({faceOf(1, 3), faceOf(2, 3)}));
    a.faces->setPhoto("p4", encodeFaces({}));
    EXPECT_TRUE(co_await a.faces->syncNow());

    co_await open(b, "b");
    EXPECT_TRUE(co_await b.faces->syncNow());
    const PeopleModel* onB = co_await grouped(b);
    EXPECT_EQ(onB->groups.size(), 2u);
    if (onB->groups.empty()) co_return;
    groupOnB = onB->groups[0].id;  // the same automatic id on both devices

    // Named on A…
    const PeopleModel* onA = co_await grouped(a);
    EXPECT_EQ(onA->groups.size(), 2u);
    if (onA->groups.empty()) co_return;
    EXPECT_EQ(onA->groups[0].id, groupOnB);
    const std::string ana = a.people->name(groupOnB, "Ana");
    EXPECT_TRUE(co_await a.faces->syncNow());

    // …and on B once it has seen the channel move.
    co_await b.engine.drive().refresh();
    EXPECT_TRUE(co_await b.faces->syncNow());
    onB = co_await grouped(b);
    const PersonGroup* person = onB->group(ana);
    if (person) {
      nameOnB = person->name;
      photosOnB = person->photos.size();
      personOnB = person->id;
    }
    if (!person) co_return;
    // B renames her; A takes the newer record.
    b.people->rename(ana, "Ana Lima");
    EXPECT_TRUE(co_await b.faces->syncNow());
    co_await a.engine.drive().refresh();
    EXPECT_TRUE(co_await a.faces->syncNow());
    onA = co_await grouped(a);
    if (const PersonGroup* g = onA->group(ana)) renamedOnA = g->name;
    suggestionsOnA = onA->suggestions.size();
  });
  EXPECT_EQ(groupOnB, "c:p1:0");
  EXPECT_EQ(nameOnB, "Ana");
  EXPECT_EQ(personOnB.size(), 12u);
  EXPECT_EQ(photosOnB, 3u);
  EXPECT_EQ(renamedOnA, "Ana Lima");
  EXPECT_EQ(suggestionsOnA, 0u);
}

}  // namespace
}  // namespace vantor::photos
