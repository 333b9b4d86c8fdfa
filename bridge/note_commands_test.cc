/*
 * Tests noteType directly, and the note commands through a whole CoreRuntime. The save test needs
 * the demonstration engine and its sample drive. Without it the test is skipped, or it fails when
 * CI is "true". run sends Engine commands to the engine's executor and waits on a future, and
 * calls other commands' handlers in place. failureOf returns the thrown Error's message, or "(no
 * error)" when nothing was thrown.
 */
#include "bridge/note_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bridge/core_runtime.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;

Reply run(CoreRuntime& core, const std::string& name, Json args) {
  Call call;
  call.name = name;
  call.args = Args(std::move(args));
  const Command* cmd = core.commands().check(call).value();
  // get() blocks this thread until the task ends on the engine's loop, and it rethrows any Error
  // the task threw.
  if (cmd->runs == Runs::Engine) return asio::co_spawn(core.engine().executor(), cmd->task(call), asio::use_future).get();
  return cmd->handler(call);
}

std::string failureOf(CoreRuntime& core, const std::string& name, Json args) {
  try {
    run(core, name, std::move(args));
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(NoteType, MarkdownByItsExtension) {
  EXPECT_EQ(noteType("Lista.md"), "text/markdown");
  EXPECT_EQ(noteType("Ideias.MARKDOWN"), "text/markdown");
  EXPECT_EQ(noteType("Receitas.txt"), "text/plain");
  EXPECT_EQ(noteType("sem extensão"), "text/plain");
  EXPECT_EQ(noteType("md"), "text/plain");
}

class NoteCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named by process id and test name, and is cleared first so leftovers from
    // an earlier run do no harm.
    m_dir = fs::temp_directory_path() / ("vantor-note-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(NoteCommandsTest, SavingReplacesTheContentAndKeepsTheFile) {
#if !VANTOR_DEMO_ENGINE
  const char* ci = std::getenv("CI");
  if (ci && std::string_view(ci) == "true") FAIL() << "built without the emulator";
  GTEST_SKIP() << "built without the emulator";
#endif
  CoreOptions options;
  options.demoEngine = true;
  CoreRuntime core(m_dir, true, std::move(options));
  // The demonstration signs in by itself; its list settles once.
  Json note, folder;
  // Polls up to 2000 times, 10 ms apart, until the snapshot is no longer syncing and the note is
  // found. Errors while signing in are ignored. folder ends as the last folder listed.
  for (int i = 0; i < 2000 && note.is_null(); ++i) {
    try {
      Json snapshot = run(core, "drive_snapshot", Json::object()).json;
      if (!snapshot["syncing"].get<bool>())
        for (const Json& item : snapshot["items"]) {
          if (item["name"] == "Lista da viagem.md") note = item;
          if (item["kind"] == "folder") folder = item;
        }
    } catch (const Error&) {
    }
    if (note.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(note.is_null()) << "the sample drive was listed";

  const std::string text = "# Viagem\n\n- [x] passagens\n- [ ] protetor solar 🌞\n";
  Json saved = run(core, "note_save", {{"id", note["id"]}, {"text", text}}).json;
  EXPECT_EQ(saved["id"], note["id"]);
  EXPECT_EQ(saved["name"], "Lista da viagem.md");
  EXPECT_EQ(saved["parentId"], note["parentId"]);
  // The size is the text's UTF-8 byte count, emoji included.
  EXPECT_EQ(saved["size"], text.size());
  EXPECT_EQ(saved["mime"], "text/markdown");
  EXPECT_EQ(run(core, "viewer_file", {{"id", note["id"]}}).bytes, text);

  // An emptied note is kept as one line feed, which the editor reads as empty.
  saved = run(core, "note_save", {{"id", note["id"]}, {"text", ""}}).json;
  EXPECT_EQ(saved["size"], 1);
  EXPECT_EQ(run(core, "viewer_file", {{"id", note["id"]}}).bytes, "\n");

  EXPECT_EQ(failureOf(core, "note_save", {{"id", folder["id"]}, {"text", "x"}}), "Item não encontrado.");

  // A new note is made whole at once, in the folder asked for.
  Json made = run(core, "note_create", {{"parentId", folder["id"]}, {"name", "  Nota sem título.md "}}).json;
  EXPECT_EQ(made["name"], "Nota sem título.md");
  EXPECT_EQ(made["parentId"], folder["id"]);
  EXPECT_EQ(made["mime"], "text/markdown");
  EXPECT_EQ(run(core, "viewer_file", {{"id", made["id"]}}).bytes, "\n");
  EXPECT_EQ(run(core, "note_create", {{"parentId", "root"}, {"name", "Texto.txt"}}).json["mime"], "text/plain");
  EXPECT_EQ(failureOf(core, "note_create", {{"parentId", "root"}, {"name", "a/b.md"}}), "O nome não pode ter / ou \\.");
  // A note is a file, not a folder, so it cannot be a parent.
  EXPECT_EQ(failureOf(core, "note_create", {{"parentId", note["id"]}, {"name", "x.md"}}), "Item não encontrado.");
  EXPECT_EQ(failureOf(core, "note_save", {{"id", "nope"}, {"text", "x"}}), "Item não encontrado.");
}

TEST_F(NoteCommandsTest, NothingIsSavedWithoutADrive) {
  // With no drive open, note_save fails before the id is looked up.
  CoreRuntime core(m_dir, false);
  EXPECT_EQ(failureOf(core, "note_save", {{"id", "f1"}, {"text", "x"}}), "Sem conexão com o Telegram");
}

}  // namespace
}  // namespace vantor::bridge
