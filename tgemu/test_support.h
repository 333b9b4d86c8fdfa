// Shared fixture for the emulator's unit tests: a World on a manual clock
// with two declared accounts and a helper that signs a key in.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tgemu/world.h"

namespace vantor::tgemu::testing {

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<ManualClock>();
    faults = std::make_shared<Faults>();
    WorldOptions o;
    o.code = "24680";
    o.dcs = 3;
    world = std::make_unique<World>(o, clock, faults);
    ASSERT_TRUE(world->declareAccount("+55 11 90000-0001:Ana:Souza"));
    ASSERT_TRUE(world->declareAccount("5511900000002:Bruno@2"));
  }

  // Signs `key` in as the first account (no password) on DC 1.
  Caller signedIn(uint64_t key, uint64_t connection = 0) {
    Caller c{1, key, connection};
    ClientInfo info;
    info.deviceModel = "PC " + std::to_string(key);
    info.apiId = "42";
    world->setClientInfo(key, info);
    auto sent = world->sendCode(c, "5511900000001");
    EXPECT_TRUE(sent.ok());
    auto in = world->signIn(c, "5511900000001", sent->phoneCodeHash, "24680");
    EXPECT_TRUE(in.ok()) << (in.ok() ? "" : in.error().message);
    return c;
  }

  // A channel of the first account, created through `c`.
  const Channel* channel(const Caller& c, const std::string& title = "Vantor Drive") {
    auto r = world->createChannel(c, title, "", true);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->channel : nullptr;
  }

  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<Faults> faults;
  std::unique_ptr<World> world;
};

inline std::string errorOf(const RpcError& e) { return e.message; }

}  // namespace vantor::tgemu::testing
