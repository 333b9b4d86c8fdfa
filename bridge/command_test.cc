/*
 * Tests CommandTable::check and the Args accessors on a small table whose handlers all return
 * null, so each case exercises only the checks. Each case pairs a call with the exact message it
 * must produce, or with an empty string when it must pass.
 */
#include "bridge/command.h"

#include <gtest/gtest.h>

namespace vantor::bridge {
namespace {

// Each call builds a fresh table; save_append declares no arguments and takes the raw body.
CommandTable table() {
  CommandTable t;
  t.add({.name = "read_chunk",
         .args = {{"path", ArgType::String}, {"offset", ArgType::UInt}, {"len", ArgType::UInt}},
         .runs = Runs::Worker,
         .handler = [](const Call&) { return Reply::null(); }});
  t.add({.name = "secure_set",
         .args = {{"key", ArgType::String}, {"value", ArgType::OptString}},
         .handler = [](const Call&) { return Reply::null(); }});
  t.add({.name = "migrate_folders",
         .args = {{"paths", ArgType::StringList}},
         .handler = [](const Call&) { return Reply::null(); }});
  t.add({.name = "set_keep_in_tray",
         .args = {{"enabled", ArgType::Bool}},
         .handler = [](const Call&) { return Reply::null(); }});
  t.add({.name = "save_append",
         .runs = Runs::Immediate,
         .rawBody = true,
         .handler = [](const Call&) { return Reply::null(); }});
  return t;
}

Result<const Command*> check(const char* name, const char* json) {
  Call call;
  call.name = name;
  // The arguments always come from parsed JSON here, so raw stays false.
  call.args = Args(Json::parse(json));
  return table().check(call);
}

TEST(Dispatch, ArgumentsAreCheckedInOrderBeforeAnythingRuns) {
  // For {"offset":-1} the error names "path", because keys are checked in declaration order and
  // the check stops at the first failure.
  struct Case {
    const char* name;
    const char* args;
    const char* error;  // message, or "" for success
  } cases[] = {
      {"read_chunk", R"({"path":"/a","offset":0,"len":10})", ""},
      {"read_chunk", R"({"path":"/a","offset":1e3,"len":10})", ""},  // an exact integer in float form
      {"Read_Chunk", R"({})", "Comando desconhecido: Read_Chunk"},
      {"nope", R"({})", "Comando desconhecido: nope"},
      {"read_chunk", R"({"offset":-1})", "Argumento inválido “path” em read_chunk: ausente"},
      {"read_chunk", R"({"path":"/a","offset":-1,"len":"x"})",
       "Argumento inválido “offset” em read_chunk: deve ser um inteiro não negativo"},
      {"read_chunk", R"({"path":"/a","offset":1.5,"len":1})",
       "Argumento inválido “offset” em read_chunk: deve ser um inteiro não negativo"},
      {"read_chunk", R"({"path":"/a","offset":0})", "Argumento inválido “len” em read_chunk: ausente"},
      {"read_chunk", R"({"path":7,"offset":0,"len":1})",
       "Argumento inválido “path” em read_chunk: deve ser um texto"},
      {"secure_set", R"({"key":"k"})", ""},  // optional left out
      {"secure_set", R"({"key":"k","value":null})", ""},
      {"secure_set", R"({"key":"k","value":3})",
       "Argumento inválido “value” em secure_set: deve ser um texto ou nulo"},
      {"migrate_folders", R"({"paths":["a","b"]})", ""},
      {"migrate_folders", R"({"paths":["a",1]})",
       "Argumento inválido “paths” em migrate_folders: deve ser uma lista de textos"},
      {"set_keep_in_tray", R"({"enabled":1})",
       "Argumento inválido “enabled” em set_keep_in_tray: deve ser verdadeiro ou falso"},
      {"save_append", R"({"id":"1"})", ""},  // reaches the command, which refuses JSON itself
  };
  for (const auto& c : cases) {
    auto r = check(c.name, c.args);
    // An empty error string marks a case that must pass.
    if (*c.error == 0)
      EXPECT_TRUE(r.ok()) << c.name << " " << c.args << ": " << r.error().message();
    else
      EXPECT_EQ(r.ok() ? std::string("ok") : r.error().message(), c.error) << c.name << " " << c.args;
  }
}

TEST(Dispatch, RawBodyReachesRawCommandsOnly) {
  CommandTable t = table();
  Call raw;
  raw.name = "save_append";
  raw.raw = true;
  raw.body = "bytes";
  EXPECT_TRUE(t.check(raw).ok());
  // The same raw call sent to a command that reads an argument object gets its arguments cleared,
  // so the first declared key, path, is reported as missing.
  raw.name = "read_chunk";
  auto r = t.check(raw);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Argumento inválido “path” em read_chunk: ausente");
}

TEST(Args, AccessorsReadCheckedValues) {
  Args a(Json::parse(R"({"s":"x","n":1e3,"b":true,"l":["p"],"o":null})"));
  EXPECT_EQ(a.str("s"), "x");
  // 1e3 parses as a float and reads back as 1000.
  EXPECT_EQ(a.uint("n"), 1000u);
  EXPECT_TRUE(a.boolean("b"));
  EXPECT_EQ(a.list("l"), std::vector<std::string>{"p"});
  // An explicit null and a missing key both read as no value.
  EXPECT_FALSE(a.optStr("o"));
  EXPECT_FALSE(a.optStr("missing"));
  EXPECT_TRUE(a.json("missing").is_null());
}

}  // namespace
}  // namespace vantor::bridge
