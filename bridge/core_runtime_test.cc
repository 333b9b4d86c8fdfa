#include "bridge/core_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;

Json run(CoreRuntime& core, const std::string& name, Json args) {
  Call call;
  call.name = name;
  call.args = Args(std::move(args));
  const Command* cmd = core.commands().check(call).value();
  if (cmd->runs == Runs::Engine)
    return asio::co_spawn(core.engine().executor(), cmd->task(call), asio::use_future).get().json;
  return cmd->handler(call).json;
}

class CoreRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("vantor-core-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(CoreRuntimeTest, PreferencesOutliveTheRunAndDemoKeepsItsOwn) {
  {
    CoreRuntime core(m_dir, false);
    run(core, "prefs_set", {{"key", "vantor.lang"}, {"value", "es"}});
    run(core, "prefs_set", {{"key", "vantor.settings"}, {"value", "{\"theme\":\"dark\"}"}});
    EXPECT_EQ(run(core, "prefs_get", {{"key", "vantor.lang"}}), "es");
  }
  {
    CoreRuntime core(m_dir, false);
    EXPECT_EQ(run(core, "prefs_get", {{"key", "vantor.lang"}}), "es");
    EXPECT_EQ(run(core, "prefs_get", {{"key", "vantor.settings"}}), "{\"theme\":\"dark\"}");
    run(core, "prefs_set", {{"key", "vantor.settings"}, {"value", nullptr}});
    EXPECT_TRUE(run(core, "prefs_get", {{"key", "vantor.settings"}}).is_null());
  }
  CoreRuntime demo(m_dir, true);
  // The language is the user's everywhere; everything else of the demo is
  // kept apart from the real drive.
  EXPECT_EQ(run(demo, "prefs_get", {{"key", "vantor.lang"}}), "es");
  run(demo, "prefs_set", {{"key", "vantor.settings"}, {"value", "demo"}});
  EXPECT_EQ(run(demo, "app_info", Json::object())["demo"], true);
  CoreRuntime real(m_dir, false);
  EXPECT_TRUE(run(real, "prefs_get", {{"key", "vantor.settings"}}).is_null());
}

TEST_F(CoreRuntimeTest, PreferenceKeysAreChecked) {
  CoreRuntime core(m_dir, false);
  EXPECT_THROW(run(core, "prefs_get", {{"key", ""}}), Error);
  EXPECT_THROW(run(core, "prefs_get", {{"key", std::string(300, 'k')}}), Error);
}

}  // namespace
}  // namespace vantor::bridge
