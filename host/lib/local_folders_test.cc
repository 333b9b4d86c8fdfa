/*
 * Tests HostLocalFolders by driving its tasks to completion with runTask on a local io_context.
 * Admit must refuse the top of the file system, the program folders, any folder that contains one
 * of them, and a missing path, and it must leave the allowed list empty after those refusals. An
 * accepted path comes back in canonical form and is written to allowed-folders.json. Scanning is
 * refused until a folder is admitted. An opened source checks the path again on each read, so a
 * link put in after the listing is refused.
 */
#include "host/lib/local_folders.h"

#include <gtest/gtest.h>

#include "base/run_task.h"
#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::TempDir;
using testing::writeFile;

std::string failure(asio::io_context& io, Task<std::string> task) {
  try {
    runTask(io, std::move(task));
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

TEST(HostLocalFolders, RefusesTheSystemAndTheProgramsOwnFolders) {
  TempDir temp;
  fs::create_directories(temp / "perfil/dados");
  fs::create_directories(temp / "Documentos");
  AppState state(temp / "perfil/allowed-folders.json");
  // Only "perfil" is a program folder. The case for temp itself shows that a folder holding a
  // program folder is refused too.
  HostLocalFolders local(state, nullptr, {temp / "perfil"});
  asio::io_context io;
  struct Case {
    fs::path path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {temp.path().root_path(), kSystemFolderText},
           {temp / "perfil", kProgramFolderText},
           {temp / "perfil/dados", kProgramFolderText},
           {temp.path(), kProgramFolderText},  // holds the profile
           {temp / "nada", kNotFoundText},
       }) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(failure(io, local.admit(c.path.string())), c.error);
  }
  // No refusal wrote anything to the allowed list.
  EXPECT_TRUE(state.allowed.list().empty());

  // A chosen folder is allowed (and kept in allowed-folders.json) in its canonical form.
  const std::string chosen = (temp / "Documentos/../Documentos").string();
  const std::string admitted = runTask(io, local.admit(chosen));
  // Compared against fs::canonical, so the test holds even when the temp folder sits under a
  // symlink.
  EXPECT_EQ(fs::path(admitted), fs::canonical(temp / "Documentos"));
  EXPECT_EQ(state.allowed.list().size(), 1u);
  EXPECT_TRUE(fs::exists(temp / "perfil/allowed-folders.json"));
}

TEST(HostLocalFolders, ListsAndReadsOnlyInsideAllowedFolders) {
  TempDir temp;
  writeFile(temp / "Documentos/a.txt", "abc");
  writeFile(temp / "Documentos/sub/b.txt", "bb");
  writeFile(temp / "fora/segredo.txt", "não");
  // A state with no file behind it still admits folders in memory.
  AppState state(std::nullopt);
  HostLocalFolders local(state, nullptr, {});
  asio::io_context io;
  EXPECT_THROW(runTask(io, local.scan((temp / "Documentos").string())), Error);  // not chosen yet
  const std::string folder = runTask(io, local.admit((temp / "Documentos").string()));
  auto entries = runTask(io, local.scan(folder));
  std::set<std::string> rels;
  // A trailing "/" marks folders, so the set checks kind and relative path together. "sub/b.txt"
  // shows that the listing goes down into subfolders.
  for (const auto& e : entries) rels.insert(e.rel + (e.dir ? "/" : ""));
  EXPECT_EQ(rels, (std::set<std::string>{"a.txt", "sub/", "sub/b.txt"}));

  // An entry built by hand with relative path "a.txt", not a folder, size 3.
  engine::LocalEntry entry{"a.txt", false, 3, 0};
  engine::UploadSource source = local.open(folder, entry);
  EXPECT_EQ(source.name, "a.txt");
  // The type comes from the ".txt" name, not from the content.
  EXPECT_EQ(source.type, "text/plain");
  EXPECT_EQ(runTask(io, source.read(0, 3)), "abc");

  // The file replaced by a link leading out of the folder after the
  // listing: the read is refused instead of following it.
  fs::remove(temp / "Documentos/a.txt");
  std::error_code ec;
  // Link creation can fail on some systems, so the error code is checked before going on.
  fs::create_symlink(temp / "fora/segredo.txt", temp / "Documentos/a.txt", ec);
  ASSERT_FALSE(ec) << ec.message();
  try {
    // The same source that was opened before the swap now refuses, so the guard runs at read time
    // and not only at open.
    runTask(io, source.read(0, 3));
    ADD_FAILURE() << "read through the link";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), kNotAllowedText);
  }
}

}  // namespace
}  // namespace vantor::host
