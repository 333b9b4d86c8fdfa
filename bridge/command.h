// The command table of the bridge: how a named call from the page is checked
// and run.
//
// A Command names its argument keys with their types in the order they are
// read. dispatch() checks the call against them before anything of the
// command runs: an unknown name (exact, case-sensitive) fails with
// "Comando desconhecido: {0}"; the first missing or mistyped argument fails
// with "Argumento inválido “{0}” em {1}: {2}" (key, command, reason). Raw-body
// commands take the request bytes instead of an argument object; they also
// receive calls that sent JSON (with `raw` false) and refuse them themselves,
// after checking their headers, so a missing header is reported first.
//
// Where a command runs is part of its contract (`Runs`):
//   Immediate  one at a time, in arrival order, on the host's UI thread (or,
//              without a window, on one serial thread); must stay short
//   Worker     on the worker pool; answers complete in any order
//   Thread     the handler starts its own thread and answers at once
//   Engine     a coroutine on the engine's event loop
// Handlers signal failure by throwing vantor::Error.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "base/json.h"

namespace vantor::bridge {

enum class ArgType {
  String,      // JSON string
  UInt,        // JSON number holding a non-negative integer that fits 64 bits
  Int,         // JSON number holding an integer that fits 64 bits
  Number,      // any JSON number
  Bool,        // JSON true/false
  OptString,   // JSON string, null, or the key left out
  StringList,  // JSON array of strings
  Object,      // JSON object
  Any,         // any JSON value, or left out
};

struct ArgSpec {
  std::string key;
  ArgType type;
};

enum class Runs { Immediate, Worker, Thread, Engine };

// Arguments that passed the checks; accessors never fail for declared keys.
class Args {
 public:
  Args() = default;
  explicit Args(Json object) : m_json(std::move(object)) {}
  std::string str(const std::string& key) const;
  uint64_t uint(const std::string& key) const;
  int64_t integer(const std::string& key) const;
  double number(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::optional<std::string> optStr(const std::string& key) const;
  std::vector<std::string> list(const std::string& key) const;
  const Json& json(const std::string& key) const;
  bool has(const std::string& key) const;
  const Json& all() const { return m_json; }

 private:
  Json m_json = Json::object();
};

struct Call {
  std::string name;
  Args args;
  bool raw = false;  // the body is bytes, not an argument object
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names, for every call
};

// A command's answer: one JSON value, or raw bytes.
struct Reply {
  Json json;
  bool raw = false;
  std::string bytes;
  std::string contentType = "application/octet-stream";

  static Reply value(Json v) { return Reply{std::move(v)}; }
  static Reply null() { return Reply{nullptr}; }
  static Reply rawBytes(std::string data, std::string type = "application/octet-stream") {
    Reply r;
    r.raw = true;
    r.bytes = std::move(data);
    r.contentType = std::move(type);
    return r;
  }
};

using SyncHandler = std::function<Reply(const Call&)>;
// The bridge keeps an AsyncHandler alive until the coroutine it started has
// finished, so a capturing lambda coroutine is safe here.
using AsyncHandler = std::function<Task<Reply>(Call)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Runs runs = Runs::Immediate;
  bool rawBody = false;
  SyncHandler handler;       // Immediate, Worker, Thread
  AsyncHandler task;         // Engine
};

class CommandTable {
 public:
  // Adding a name twice replaces the earlier command (a host may override
  // a headless default).
  void add(Command command);
  const Command* find(const std::string& name) const;
  std::vector<std::string> names() const;

  // Checks `call` against the command's argument list; on success returns
  // the command and leaves the checked arguments in `call.args`.
  Result<const Command*> check(Call& call) const;

 private:
  std::map<std::string, Command> m_commands;
};

// Where Immediate commands run. The desktop host posts to its UI thread; the
// headless server runs them on one serial thread of its own.
using ImmediatePoster = std::function<void(std::function<void()>)>;

}  // namespace vantor::bridge
