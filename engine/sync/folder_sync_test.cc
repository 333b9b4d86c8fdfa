/*
 * Tests FolderSync end to end against a real temporary folder read through std::filesystem
 * (DiskFolders) and a drive held in memory (MemoryDrive), with a ManualScheduler whose clock the
 * test sets and advances. Each test pairs the folder with addPair. It then either runs passNow for
 * one awaited pass, or calls attach() and advances the scheduler to run the timed passes. It
 * checks the drive's items, the counters of uploads, folder creations, edits, opens and scans, and
 * the published PairStatus. make() builds a new FolderSync over the same prefs and store, which is
 * how a restart is checked.
 */
#include "engine/sync/folder_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/model/folder_roles.h"
#include "engine/sync/manual_scheduler.h"
#include "engine/transfer/content_digest.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

// Converts the file's last write time to milliseconds since the Unix epoch through
// file_clock::to_sys. That is the unit of LocalEntry::mtime and of the scheduler clock used for
// the settle check.
int64_t mtimeMs(const fs::path& p) {
  const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

// The computer: a real folder, listed and read with std::filesystem.
class DiskFolders : public LocalFolders {
 public:
  std::set<std::string> unreadable;                          // rel paths whose open fails
  // Wrapped around the source's own read at open time, so a test can change the file between the
  // scan and the upload's read.
  std::function<void(const std::string& rel)> duringRead;   // runs inside every read
  std::map<std::string, std::function<void()>> watches;
  std::optional<bool> tray;
  // Tests compare these against earlier values: an unchanged pass must open nothing, and debounced
  // events must end in one scan.
  int opens = 0;
  int scans = 0;

  // fs::canonical resolves "..", doubled separators and trailing separators, so the path variants
  // in the pairing test reach the same string; a path that does not exist gives the not-found
  // text.
  Task<std::string> admit(std::string path) override {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) throw Error("Arquivo ou pasta não encontrado.");
    if (!fs::is_directory(canonical)) throw Error("O caminho não é uma pasta.");
    co_return canonical.string();
  }
  // Uses the error_code overloads, so an iteration error ends the listing with what was gathered
  // instead of throwing. A missing folder throws the "Pasta não encontrada" text that the
  // missing-folder test looks for.
  Task<std::vector<LocalEntry>> scan(std::string folder) override {
    ++scans;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw Error("Pasta não encontrada: {0}", {folder});
    std::vector<LocalEntry> out;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      LocalEntry e;
      // generic_string gives "/" separators, as LocalEntry::rel requires; folders get size 0.
      e.rel = fs::relative(it->path(), folder).generic_string();
      e.dir = it->is_directory();
      e.size = e.dir ? 0 : static_cast<int64_t>(it->file_size());
      e.mtime = mtimeMs(it->path());
      out.push_back(e);
    }
    co_return out;
  }
  // Throws for names in `unreadable`. Otherwise it pins size and lastModified to the scan's
  // values, so MemoryDrive::upload compares the file as it is now against what the scan saw.
  UploadSource open(const std::string& folder, const LocalEntry& entry) override {
    ++opens;
    if (unreadable.count(entry.rel)) throw Error("Não foi possível abrir o arquivo: {0}", {"Permission denied"});
    UploadSource source = fileSource(fs::path(folder) / entry.rel, localMime(entry.rel));
    source.size = entry.size;
    source.lastModified = entry.mtime;
    auto read = source.read;
    std::string rel = entry.rel;
    // `read` and `rel` are captured by value. `this` is captured so the callback is looked up on
    // each call, and a test can clear it after its first run.
    source.read = [this, read, rel](int64_t start, int64_t end) -> Task<std::string> {
      if (duringRead) duringRead(rel);
      co_return co_await read(start, end);
    };
    return source;
  }
  // Keeps only the latest callback per id; tests call it directly to stand for a folder change,
  // and detach is checked by the map being empty.
  void watch(const std::string& id, const std::string&, std::function<void()> onChange) override {
    watches[id] = std::move(onChange);
  }
  void unwatch(const std::string& id) override { watches.erase(id); }
  void keepInTray(bool on) override { tray = on; }
};

// The drive: items in memory; an upload reads the whole source and, like
// the pipeline, refuses a source whose size or time moved meanwhile.
class MemoryDrive : public SyncTarget {
 public:
  // Holds trashed items too, as SyncTarget::items must.
  std::vector<DriveItem> all;
  std::map<std::string, std::string> bytes;  // item id → content
  int uploads = 0, creates = 0, updates = 0;
  bool isReady = true;
  // Incremented for each created item, so created times are distinct and grow in creation order.
  int64_t clock = 1'700'000'000'000;

  bool ready() override { return isReady; }
  std::vector<DriveItem> items() override { return all; }
  DriveItem* find(const std::string& id) {
    for (auto& i : all)
      if (i.id == id) return &i;
    return nullptr;
  }
  // Adds a folder without counting a create; createFolder uses it, and tests use it to prepare the
  // drive before pairing.
  DriveItem folder(const std::string& name, const std::string& parent, std::optional<std::string> special = {}) {
    DriveItem f;
    f.id = newId();
    f.kind = ItemKind::Folder;
    f.name = name;
    f.parentId = parent;
    f.special = special;
    f.created = ++clock;
    all.push_back(f);
    return f;
  }
  Task<DriveItem> createFolder(std::string name, std::string parentId, std::optional<std::string> special) override {
    ++creates;
    co_return folder(name, parentId, special);
  }
  // Applies only trashedAt and special; an unknown id throws, as a failed drive edit would.
  Task<void> update(std::string id, Json patch) override {
    ++updates;
    DriveItem* i = find(id);
    if (!i) throw Error("Item não encontrado.");
    if (patch.contains("trashedAt")) i->trashedAt = patch["trashedAt"].get<int64_t>();
    if (patch.contains("special")) i->special = patch["special"].get<std::string>();
    co_return;
  }
  // Reads the whole source at once. When the source offers a stamp, it refuses a size or time that
  // differs from those pinned at open, or a byte count short of the size. Only an accepted upload
  // is counted.
  Task<DriveItem> upload(UploadSource source, std::string parentId, UploadOptions options) override {
    std::string content = co_await source.read(0, source.size);
    if (source.stamp) {
      SourceStamp now = co_await source.stamp();
      if (now != SourceStamp{source.size, source.lastModified} || static_cast<int64_t>(content.size()) != source.size)
        throw Error(kSourceChangedText);
    }
    ++uploads;
    DriveItem f;
    f.id = newId();
    f.name = source.name;
    f.parentId = parentId;
    f.size = source.size;
    f.mime = source.type;
    f.modified = clock;
    // The content digest the pipeline writes, from the bytes sent.
    ContentTally tally(source.size);
    // Feeds the bytes in kDigestBlock slices; substr clamps the last, shorter slice. An empty file
    // adds nothing, so its digest is that of no blocks.
    for (int64_t at = 0; at < source.size; at += kDigestBlock)
      tally.add(at, std::string_view(content).substr(static_cast<size_t>(at), static_cast<size_t>(kDigestBlock)));
    f.digest = tally.digest();
    f.created = ++clock;
    all.push_back(f);
    bytes[f.id] = content;
    if (options.onProgress) options.onProgress(1.0);
    co_return f;
  }
  // Live items of folder `parentId`, by name.
  std::map<std::string, DriveItem> children(const std::string& parentId) const {
    std::map<std::string, DriveItem> out;
    for (const auto& i : all)
      if (i.parentId == parentId && !i.trashed()) out[i.name] = i;
    return out;
  }
  const DriveItem* childNamed(const std::string& parentId, const std::string& name) const {
    for (const auto& i : all)
      if (i.parentId == parentId && !i.trashed() && i.name == name) return &i;
    return nullptr;
  }
};

class FolderSyncTest : public ::testing::Test {
 protected:
  // Each test gets its own directory: "profile" backs the prefs and store, and "pc" is the folder
  // being paired.
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("vantor-folder-sync-" + newId());
    fs::create_directories(m_dir / "profile");
    fs::create_directories(m_dir / "pc");
    prefs = std::make_unique<LocalPrefs>(m_dir / "profile");
    store = std::make_unique<LocalStore>(m_dir / "profile");
    scheduler = std::make_shared<ManualScheduler>();
    // Files written by the test are older than the settle time.
    scheduler->m_now = wallNow() + 60'000;
    make();
  }
  // The instance goes before the folder, so nothing it holds outlives the files; removal errors
  // are ignored.
  void TearDown() override {
    sync.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  static int64_t wallNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // The old instance is destroyed first, so only one FolderSync uses the prefs and store at a
  // time. failurePauseMs 0 keeps a failing file from pausing before the next. The new instance
  // loads pairs and state from what was saved.
  void make() {
    sync.reset();
    FolderSync::Options options;
    options.failurePauseMs = 0;
    sync = std::make_unique<FolderSync>(io.get_executor(), *prefs, *store, local, drive, scheduler, options);
  }
  fs::path pc(const std::string& rel = {}) const { return rel.empty() ? m_dir / "pc" : m_dir / "pc" / rel; }
  void write(const std::string& rel, const std::string& content) {
    fs::create_directories(pc(rel).parent_path());
    std::ofstream(pc(rel), std::ios::binary) << content;
  }
  // Moves the file's time by `ms` so a rewrite of the same size still counts as a change.
  void touch(const std::string& rel, int64_t ms) {
    fs::last_write_time(pc(rel), fs::last_write_time(pc(rel)) + std::chrono::milliseconds(ms));
  }
  // Without `parent`, addPair uses the automatic folder; runTask drives `io` until the task ends.
  SyncPair add(std::optional<std::string> parent = std::nullopt) {
    return runTask(io, sync->addPair(pc().string(), parent));
  }
  PairStatus passNow(const std::string& id) { return runTask(io, sync->passNow(id)); }
  // Moves the manual clock and runs on `io` what became due.
  void advance(int64_t ms) { scheduler->advance(ms, io); }
  // The drive folder that mirrors `rel` ("" = the pair's folder).
  std::string folderOf(const SyncPair& pair, const std::string& rel) {
    std::string at = pair.remoteId;
    std::string rest = rel;
    while (!rest.empty()) {
      auto cut = rest.find('/');
      std::string seg = rest.substr(0, cut);
      rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
      const DriveItem* f = drive.childNamed(at, seg);
      if (!f) return {};
      at = f->id;
    }
    return at;
  }

  fs::path m_dir;
  asio::io_context io;
  std::unique_ptr<LocalPrefs> prefs;
  std::unique_ptr<LocalStore> store;
  std::shared_ptr<ManualScheduler> scheduler;
  DiskFolders local;
  MemoryDrive drive;
  std::unique_ptr<FolderSync> sync;
};

// The empty file still counts as a file and is uploaded; the empty folder "Vazia" is still
// created. Byte total: 4 + 0 + 3,000 + 6 = 3,010.
TEST_F(FolderSyncTest, FirstPassCopiesTheTreeAndAnUnchangedTreeSendsNothing) {
  write("notas.txt", "olá");
  write("vazio.bin", "");
  write("Fotos/2024/praia.jpg", std::string(3000, 'j'));
  write("Fotos/leia.md", "# leia");
  fs::create_directories(pc("Vazia"));
  SyncPair pair = add();

  // The pair lives under the automatic folder, with the roles the drive warns about.
  const DriveItem* root = drive.childNamed(std::string(kRootId), std::string(kPcRootName));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->special, std::string(kRolePcRoot));
  EXPECT_EQ(pair.remoteParentId, root->id);
  EXPECT_EQ(drive.find(pair.remoteId)->special, std::string(kRolePcFolder));
  EXPECT_EQ(drive.find(pair.remoteId)->name, pc().filename().string());

  PairStatus s = passNow(pair.id);
  EXPECT_EQ(s.phase, "idle") << s.message;
  EXPECT_EQ(s.files, 4);
  EXPECT_EQ(s.bytes, 4 + 0 + 3000 + 6);  // "olá" is 4 bytes
  EXPECT_GT(s.lastSync, 0);
  EXPECT_EQ(drive.uploads, 4);
  for (const auto& [rel, content] : std::map<std::string, std::string>{
           {"notas.txt", "olá"}, {"vazio.bin", ""}, {"Fotos/2024/praia.jpg", std::string(3000, 'j')},
           {"Fotos/leia.md", "# leia"}}) {
    const auto cut = rel.rfind('/');
    const std::string dir = cut == std::string::npos ? "" : rel.substr(0, cut);
    const DriveItem* f = drive.childNamed(folderOf(pair, dir), rel.substr(cut == std::string::npos ? 0 : cut + 1));
    ASSERT_NE(f, nullptr) << rel;
    EXPECT_EQ(drive.bytes[f->id], content) << rel;
  }
  // Only the automatic folder and the pair's folder get a role; subfolders stay plain.
  EXPECT_EQ(drive.find(folderOf(pair, "Fotos/2024"))->special, std::nullopt);
  EXPECT_FALSE(folderOf(pair, "Vazia").empty());
  EXPECT_EQ(drive.childNamed(folderOf(pair, "Fotos/2024"), "praia.jpg")->mime, "image/jpeg");

  // Nothing changed: no upload, no folder, no edit, no file opened.
  const int creates = drive.creates, updates = drive.updates, opens = local.opens;
  s = passNow(pair.id);
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(drive.uploads, 4);
  EXPECT_EQ(drive.creates, creates);
  EXPECT_EQ(drive.updates, updates);
  EXPECT_EQ(local.opens, opens);
}

// "dois" differs in size from "um", so the file is changed. The touch keeps it older than the
// settle time. The result is one live child: a new item, with the old one in the trash.
TEST_F(FolderSyncTest, AChangedFileIsSentAgainAndItsOldVersionGoesToTheTrash) {
  write("a.txt", "um");
  SyncPair pair = add();
  passNow(pair.id);
  const std::string first = drive.childNamed(pair.remoteId, "a.txt")->id;

  write("a.txt", "dois");
  touch("a.txt", -10'000);
  PairStatus s = passNow(pair.id);
  EXPECT_EQ(s.phase, "idle");
  const DriveItem* now = drive.childNamed(pair.remoteId, "a.txt");
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now->id, first);
  EXPECT_EQ(drive.bytes[now->id], "dois");
  EXPECT_TRUE(drive.find(first)->trashed());
  EXPECT_EQ(drive.children(pair.remoteId).size(), 1u);
}

// Both files have the same size and only new times. "igual.bin" must be read to compare digests,
// but nothing is uploaded; "mudou.bin" differs at byte 600,000, so its digest differs and it is
// the one upload.
TEST_F(FolderSyncTest, ATouchedFileWhoseContentIsTheSameIsNotSentAgain) {
  const std::string big(1'300'000, 'b');  // several digest blocks
  write("igual.bin", big);
  write("mudou.bin", big);
  SyncPair pair = add();
  passNow(pair.id);
  const std::string same = drive.childNamed(pair.remoteId, "igual.bin")->id;
  touch("igual.bin", -20'000);
  // Same size, one byte changed where a sampled fingerprint would not look.
  std::string changed = big;
  changed[600'000] = 'c';
  write("mudou.bin", changed);
  touch("mudou.bin", -20'000);
  const int uploads = drive.uploads;
  PairStatus s = passNow(pair.id);
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(drive.uploads, uploads + 1);
  EXPECT_EQ(drive.childNamed(pair.remoteId, "igual.bin")->id, same);
  EXPECT_EQ(drive.bytes[drive.childNamed(pair.remoteId, "mudou.bin")->id], changed);
  // The touch is recorded: the next pass reads nothing.
  const int opens = local.opens;
  passNow(pair.id);
  EXPECT_EQ(local.opens, opens);
}

// Each case empties the folder and pairs it directly under the root. removePair at the end lets
// the next case pair the same path again, which would otherwise fail as already synced.
TEST_F(FolderSyncTest, DeletionsReachTheDriveOnlyWhenMirrored) {
  struct Case {
    bool mirror;
    bool trashed;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.mirror);
    fs::remove_all(pc());
    write("fica.txt", "x");
    write("sai.txt", "y");
    write("Velha/dentro.txt", "z");
    SyncPair pair = add(std::string(kRootId));
    sync->update(pair.id, Json{{"mirrorDeletes", c.mirror}});
    passNow(pair.id);
    const std::string gone = drive.childNamed(pair.remoteId, "sai.txt")->id;
    const std::string goneDir = folderOf(pair, "Velha");
    const std::string inside = drive.childNamed(goneDir, "dentro.txt")->id;

    // Both cases expect one file in the status; only with mirroring do the file, the vanished
    // folder and the file it held go to the trash.
    fs::remove(pc("sai.txt"));
    fs::remove_all(pc("Velha"));
    PairStatus s = passNow(pair.id);
    EXPECT_EQ(s.phase, "idle");
    EXPECT_EQ(s.files, 1);
    EXPECT_EQ(drive.find(gone)->trashed(), c.trashed);
    EXPECT_EQ(drive.find(goneDir)->trashed(), c.trashed);
    EXPECT_EQ(drive.find(inside)->trashed(), c.trashed);
    EXPECT_FALSE(drive.find(drive.childNamed(pair.remoteId, "fica.txt")->id)->trashed());

    // The file coming back is a new upload when its copy went to the trash.
    const int uploads = drive.uploads;
    write("sai.txt", "y");
    touch("sai.txt", -10'000);
    passNow(pair.id);
    EXPECT_EQ(drive.uploads, uploads + (c.trashed ? 1 : 0));
    ASSERT_NE(drive.childNamed(pair.remoteId, "sai.txt"), nullptr);
    sync->removePair(pair.id);
  }
}

// The clock is set to novo's time plus 1,000 ms. The first pass runs 1,500 ms after attach, when
// the file is 2,500 ms old: under 3,000, so it waits. The rerun 4,000 ms later sees it 6,500 ms
// old and uploads it.
TEST_F(FolderSyncTest, AFileStillBeingWrittenWaitsAndIsSentByTheNextPass) {
  write("velho.txt", "v");
  touch("velho.txt", -10'000);
  SyncPair pair = add();
  write("novo.txt", "acabou de ser salvo");
  // Saved one second before the pass.
  scheduler->m_now = mtimeMs(pc("novo.txt")) + 1000;
  sync->attach();
  advance(kSyncFirstPassMs);
  EXPECT_EQ(sync->get().at(pair.id).phase, "waiting");
  EXPECT_EQ(drive.childNamed(pair.remoteId, "novo.txt"), nullptr);
  EXPECT_NE(drive.childNamed(pair.remoteId, "velho.txt"), nullptr);
  advance(kSyncWaitingMs);
  EXPECT_EQ(sync->get().at(pair.id).phase, "idle");
  EXPECT_NE(drive.childNamed(pair.remoteId, "novo.txt"), nullptr);
  sync->detach();
}

// The first read appends a line, so the stamp no longer matches the scan and the upload is refused
// with nothing stored. The callback clears itself, so the second pass reads the whole grown file.
TEST_F(FolderSyncTest, AFileThatChangesWhileReadIsNeverStoredTorn) {
  write("log.txt", "linha 1\n");
  SyncPair pair = add();
  local.duringRead = [this](const std::string&) {
    std::ofstream(pc("log.txt"), std::ios::app) << "linha 2\n";
    local.duringRead = nullptr;
  };
  PairStatus s = passNow(pair.id);
  EXPECT_EQ(s.phase, "waiting");
  EXPECT_EQ(drive.uploads, 0);
  EXPECT_EQ(drive.childNamed(pair.remoteId, "log.txt"), nullptr);

  touch("log.txt", -10'000);
  s = passNow(pair.id);
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(drive.bytes[drive.childNamed(pair.remoteId, "log.txt")->id], "linha 1\nlinha 2\n");
}

// Open fails only for "trancado.txt": the other two files are sent and the status is "error" with
// a count of failed files. kSyncRetryMs later the retry uploads just the missing file, three
// uploads in all.
TEST_F(FolderSyncTest, AnUnreadableFileIsReportedAndTheRestGoesOnThenItIsRetried) {
  write("a.txt", "a");
  write("trancado.txt", "t");
  write("z.txt", "z");
  SyncPair pair = add();
  local.unreadable = {"trancado.txt"};
  sync->attach();
  advance(kSyncFirstPassMs);
  const PairStatus& s = sync->get().at(pair.id);
  EXPECT_EQ(s.phase, "error");
  EXPECT_EQ(s.message, "1 arquivo não foi enviado. Nova tentativa em breve.");
  EXPECT_EQ(s.files, 2);
  EXPECT_NE(drive.childNamed(pair.remoteId, "z.txt"), nullptr);

  local.unreadable.clear();
  advance(kSyncRetryMs);
  EXPECT_EQ(sync->get().at(pair.id).phase, "idle");
  EXPECT_NE(drive.childNamed(pair.remoteId, "trancado.txt"), nullptr);
  EXPECT_EQ(drive.uploads, 3);
  sync->detach();
}

// A name whose bytes are not valid text fails as one file, and the pass goes on. make() reads the
// saved state back, showing it still parses and counts one file.
TEST_F(FolderSyncTest, NamesThatAreNotTextAreReportedPerFile) {
  write("bom.txt", "b");
  std::ofstream(pc() / std::string("ru\xff\xfeim.txt")) << "r";
  SyncPair pair = add();
  PairStatus s = passNow(pair.id);
  EXPECT_EQ(s.phase, "error");
  EXPECT_EQ(s.message, "1 arquivo não foi enviado. Nova tentativa em breve.");
  EXPECT_NE(drive.childNamed(pair.remoteId, "bom.txt"), nullptr);
  EXPECT_EQ(drive.uploads, 1);
  // The state stays valid JSON: a new instance reads it back.
  make();
  EXPECT_EQ(sync->get().at(pair.id).files, 1);
}

// The saved state predates the second c.txt ("c2", same size as "c1", new time). With that state
// restored, the pass finds a live c.txt of that name, size and digest and sends nothing.
TEST_F(FolderSyncTest, ARestartAfterUploadsThatWereNotRecordedSendsNothingTwice) {
  write("a.txt", "a");
  write("Sub/b.txt", "bb");
  write("c.txt", "c1");
  SyncPair pair = add();
  passNow(pair.id);
  const auto saved = store->getKv("sync.state." + pair.id);
  ASSERT_TRUE(saved);

  // The pass that sent a new c.txt ended before its state was saved.
  write("c.txt", "c2");
  touch("c.txt", -10'000);
  passNow(pair.id);
  const std::string newest = drive.childNamed(pair.remoteId, "c.txt")->id;
  store->setKv("sync.state." + pair.id, *saved);
  make();
  int uploads = drive.uploads;
  PairStatus s = passNow(pair.id);
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(drive.uploads, uploads);
  EXPECT_EQ(drive.childNamed(pair.remoteId, "c.txt")->id, newest);

  // The whole state lost: everything is found in its folder again.
  store->removeKv("sync.state." + pair.id);
  make();
  s = passNow(pair.id);
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(drive.uploads, uploads);
  EXPECT_EQ(s.files, 3);
  EXPECT_EQ(drive.children(pair.remoteId).size(), 3u);  // a.txt, c.txt, Sub
}

// A folder with the pc folder's name already sits under the root, so addPair takes it and gives it
// the pair role. The prepared "igual.txt" has the local name and size, 5 bytes, so only
// "outro.txt" is uploaded.
TEST_F(FolderSyncTest, ADriveFolderThatAlreadyHoldsTheFilesTakesThemWithoutUploading) {
  DriveItem there = drive.folder(pc().filename().string(), std::string(kRootId));
  write("igual.txt", "12345");
  write("outro.txt", "abc");
  DriveItem copy;
  copy.id = newId();
  copy.name = "igual.txt";
  copy.parentId = there.id;
  copy.size = 5;
  drive.all.push_back(copy);
  SyncPair pair = add(std::string(kRootId));
  EXPECT_EQ(pair.remoteId, there.id);
  EXPECT_EQ(drive.find(there.id)->special, std::string(kRolePcFolder));
  passNow(pair.id);
  EXPECT_EQ(drive.uploads, 1);
  EXPECT_EQ(drive.children(there.id).size(), 2u);
}

// The pass makes a new folder with the role in the same parent, moves the pair to it, and uploads
// both files again: 2 + 2 = 4 uploads.
TEST_F(FolderSyncTest, ATrashedDriveFolderIsMadeAgainAndFilledAgain) {
  write("a.txt", "a");
  write("Sub/b.txt", "b");
  SyncPair pair = add();
  passNow(pair.id);
  drive.find(pair.remoteId)->trashedAt = 5;
  PairStatus s = passNow(pair.id);
  EXPECT_EQ(s.phase, "idle");
  SyncPair now = sync->pairs().front();
  EXPECT_NE(now.remoteId, pair.remoteId);
  EXPECT_EQ(drive.find(now.remoteId)->special, std::string(kRolePcFolder));
  EXPECT_EQ(drive.find(now.remoteId)->parentId, pair.remoteParentId);
  EXPECT_EQ(drive.uploads, 4);
  EXPECT_NE(drive.childNamed(folderOf(now, "Sub"), "b.txt"), nullptr);
}

// scan throws for the removed folder; the status turns "missing" and carries the scan's text.
TEST_F(FolderSyncTest, AMissingFolderShowsWhy) {
  write("a.txt", "a");
  SyncPair pair = add();
  fs::remove_all(pc());
  PairStatus s = passNow(pair.id);
  EXPECT_EQ(s.phase, "missing");
  EXPECT_NE(s.message.find("Pasta não encontrada"), std::string::npos);
}

// Trailing and doubled separators, upper case and ".." must all name the paired folder. Its
// subfolder, or the directory that holds it, overlaps. A path that does not exist gets admit's
// text.
TEST_F(FolderSyncTest, AFolderIsPairedOnceAndNeverInsideAnotherPair) {
  fs::create_directories(pc("Sub"));
  fs::create_directories(m_dir / "fora");
  add();
  const std::string base = pc().string();
  std::string upper = base;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{base + "/", kAlreadySyncedText},
                                         {base + "//", kAlreadySyncedText},
                                         {upper, kAlreadySyncedText},
                                         {base + "/Sub/../", kAlreadySyncedText},
                                         {base + "/Sub", kOverlapText},
                                         {m_dir.string(), kOverlapText},
                                         {base + "/nada", "Arquivo ou pasta não encontrado."}}) {
    SCOPED_TRACE(c.path);
    try {
      runTask(io, sync->addPair(c.path));
      ADD_FAILURE() << "paired";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.error);
    }
  }
  // A sibling folder is fine.
  EXPECT_NO_THROW(runTask(io, sync->addPair((m_dir / "fora").string())));
  EXPECT_EQ(sync->pairs().size(), 2u);
}

// attach applies the tray choice, on while none is saved. Each event is posted to the loop, so
// io.poll runs it. Three events 1 s apart keep restarting the 4 s debounce, so the single scan
// comes 4 s after the last.
TEST_F(FolderSyncTest, WatchEventsAreDebouncedIntoOnePassAndPauseStopsPasses) {
  write("a.txt", "a");
  SyncPair pair = add();
  sync->attach();
  EXPECT_EQ(local.tray, true);
  advance(kSyncFirstPassMs);
  const int scans = local.scans;
  for (int i = 0; i < 3; ++i) {
    local.watches.at(pair.id)();
    io.restart();
    io.poll();
    advance(1000);
  }
  EXPECT_EQ(local.scans, scans);
  advance(kSyncDebounceMs);
  EXPECT_EQ(local.scans, scans + 1);

  // While paused, neither an event nor the 10-minute periodic pass scans; unpausing schedules a
  // pass at once.
  sync->update(pair.id, Json{{"paused", true}});
  EXPECT_EQ(sync->get().at(pair.id).phase, "paused");
  write("b.txt", "b");
  local.watches.at(pair.id)();
  io.restart();
  io.poll();
  advance(kSyncRescanMs);
  EXPECT_EQ(local.scans, scans + 1);
  EXPECT_EQ(drive.childNamed(pair.remoteId, "b.txt"), nullptr);

  sync->update(pair.id, Json{{"paused", false}});
  advance(0);
  EXPECT_EQ(sync->get().at(pair.id).phase, "idle");
  EXPECT_NE(drive.childNamed(pair.remoteId, "b.txt"), nullptr);

  // A drive still loading holds the queue and is asked again.
  drive.isReady = false;
  sync->syncNow();
  advance(kSyncNotReadyMs * 2);
  EXPECT_EQ(local.scans, scans + 2);
  drive.isReady = true;
  advance(kSyncNotReadyMs);
  EXPECT_EQ(local.scans, scans + 3);

  sync->detach();
  EXPECT_TRUE(local.watches.empty());
}

// A new instance rebuilds the status from what was kept: files and bytes from the pair's state
// ("abc" is 3 bytes) and lastSync from the last-pass time.
TEST_F(FolderSyncTest, PairsAndTheirStateSurviveARestartAndRemovingForgetsThem) {
  write("a.txt", "abc");
  SyncPair pair = add();
  sync->update(pair.id, Json{{"mirrorDeletes", true}});
  passNow(pair.id);
  make();
  ASSERT_EQ(sync->pairs().size(), 1u);
  EXPECT_TRUE(sync->pairs()[0].mirrorDeletes);
  EXPECT_EQ(sync->pairs()[0], *pairFromJson(toJson(sync->pairs()[0])));
  const PairStatus& s = sync->get().at(pair.id);
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(s.files, 1);
  EXPECT_EQ(s.bytes, 3);
  EXPECT_GT(s.lastSync, 0);

  // The off choice is kept as "0" and handed on to LocalFolders.
  sync->setKeepInTray(false);
  EXPECT_EQ(prefs->get("sync.tray"), "0");
  EXPECT_EQ(local.tray, false);

  // Removing deletes the pair's state and last-pass time from the device only.
  sync->removePair(pair.id);
  EXPECT_TRUE(sync->pairs().empty());
  EXPECT_FALSE(store->getKv("sync.state." + pair.id));
  EXPECT_FALSE(prefs->get("sync.last." + pair.id));
  // Nothing in the drive went away.
  EXPECT_FALSE(drive.find(pair.remoteId)->trashed());
  EXPECT_NE(drive.childNamed(pair.remoteId, "a.txt"), nullptr);
}

// Extensions match without regard to case, and only the last one counts ("d.tar.gz" is gzip). No
// extension, or an unknown one, gives octet-stream.
TEST(LocalMime, ByExtension) {
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"a.JPG", "image/jpeg"},
           {"b.opus", "audio/ogg"},
           {"c.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
           {"d.tar.gz", "application/gzip"},
           {"sem", "application/octet-stream"},
           {"e.xyz", "application/octet-stream"}})
    EXPECT_EQ(localMime(name), type) << name;
}

}  // namespace
}  // namespace vantor::engine
