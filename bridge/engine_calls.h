// Test helper: calling an Engine command of a command table the way the
// server does, on an io_context the test drives.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json.h"
#include "base/run_task.h"
#include "bridge/command.h"

namespace vantor::bridge::testing {

// Checks the arguments as the server would (a refusal is thrown as its
// Error), runs the command on `io` until it answers and returns its JSON;
// the command's own Error is thrown too. The commands tested this way touch
// the engine's state, so each must run on the engine's loop.
inline Json callEngine(CommandTable& table, asio::io_context& io, const std::string& name,
                       Json args = Json::object()) {
  Call call;
  call.name = name;
  call.args = Args(std::move(args));
  auto checked = table.check(call);
  if (!checked.ok()) throw checked.error();
  const Command* command = checked.value();
  EXPECT_EQ(command->runs, Runs::Engine) << name << " touches the engine, which lives on its loop";
  return runTask(io, command->task(std::move(call))).json;
}

// The message of the Error the command fails with; "(no error)" when it
// answers.
inline std::string engineFailure(CommandTable& table, asio::io_context& io, const std::string& name,
                                 Json args = Json::object()) {
  try {
    callEngine(table, io, name, std::move(args));
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

}  // namespace vantor::bridge::testing
