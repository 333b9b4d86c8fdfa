/*
 * Exercises the transfer commands end to end against a fake channel and fake file calls. The
 * fixture points every service at a fresh temporary folder, registers the commands, and can open a
 * drive on the same io_context. Each helper sends one command and runs that io_context until the
 * answer arrives. Tests then poll the queue until a task ends and check the drive listing, the
 * downloads folder and the spool folder. Tests may assign new service fields after registration,
 * such as files, held, saves and store, and they expect the registered commands to see the change.
 */
#include "bridge/transfer_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "base/random.h"
#include "base/run_task.h"
#include "bridge/drive_commands.h"
#include "bridge/engine_calls.h"
#include "bridge/recording_sink.h"
#include "bridge/upload_spool.h"
#include "engine/account/fake_channel.h"
#include "engine/model/channel.h"
#include "engine/sync/drive.h"
#include "engine/transfer/fake_files.h"
#include "engine/transfer/transfer_queue.h"
#include "engine/view/names.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::ChannelRef;
using engine::DriveItem;
using testing::RecordingSink;

// Transfers through the fakes take longer than a drive edit.
bool waitFor(asio::io_context& io, const std::function<bool()>& done) { return runUntil(io, done, 10s); }

// Well-formed "%XX" sequences decode to their bytes, and "%25" yields a literal percent sign. A
// bare or short "%", non-hex digits, a decoded control character, a cut multi-byte sequence or a
// byte that is not UTF-8 all give nullopt.
TEST(DecodeUriComponent, DecodesOnlyWellFormedText) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"a.txt", "a.txt"},
      {"Relat%C3%B3rio%201.txt", "Relatório 1.txt"},
      {"100%25", "100%"},
      {"%2E%2E%2Fx", "../x"},  // decoded as typed; where it may be written is decided elsewhere
      {"%", std::nullopt},
      {"a%2", std::nullopt},
      {"%zz", std::nullopt},
      {"a%0Ab", std::nullopt},  // control character
      {"%C3", std::nullopt},    // cut UTF-8
      {"%FF", std::nullopt},
  };
  // Streaming c.in names the failing input in the test output.
  for (const auto& c : cases) EXPECT_EQ(decodeUriComponent(c.in), c.out) << c.in;
}

// Each test gets its own profile, a queue on the test's io_context and commands registered in
// SetUp. No drive is open until openDrive runs, which is the state WithoutADriveNothingIsQueued
// tests.
class TransferCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh id in the folder name keeps runs from sharing files.
    dir = fs::temp_directory_path() / ("vantor-transfer-commands-" + newId());
    fs::create_directories(dir / "profile");
    store = std::make_unique<engine::LocalStore>(dir / "profile");
    prefs = std::make_unique<engine::LocalPrefs>(dir / "profile");
    // The fake directory offers one dialog, 777, whose about text is engine::kChannelAbout; the
    // Drive built in openDrive reads this directory.
    directory.dialogs.push_back(ChannelRef{777, 5, "Vantor Drive", true, false, true});
    directory.abouts[777] = std::string(engine::kChannelAbout);
    context.events = &sink;
    engine::TransferQueue::Options q;
    q.ticker = false;
    queue = std::make_unique<engine::TransferQueue>(io.get_executor(), q);
    services.queue = queue.get();
    services.core = &context;
    // Answers null while context.drive is null, as the header's "null while nobody is signed in"
    // asks. The refusals without a drive depend on this.
    services.files = [this]() -> engine::FileApi* { return context.drive ? &files : nullptr; };
    services.downloads = dir / "Downloads" / "Pelagon";
    services.spool = dir / "profile" / "spool";
    // Registration comes after downloads and spool are set. Per the header, it empties the spool
    // folder and makes services.pageUploads.
    registerTransferCommands(table, services);
  }
  // The drive pointer is cleared in the context first. The queue and the drive are then destroyed
  // before the store and prefs that the Drive was built on.
  void TearDown() override {
    context.drive = nullptr;
    queue.reset();
    drive.reset();
    store.reset();
    prefs.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Builds a Drive over the fake directory, with each channel handle made on the one shared fake
  // channel. It then publishes the drive in the context so services.files answers the fake.
  // Finally it runs drive->open on the io_context, rethrowing any error, and fails the test if
  // opening takes longer than waitFor's 10 s.
  void openDrive() {
    engine::DriveOptions options;
    options.pollMs = 60'000;
    options.publishMs = 1;
    drive = std::make_unique<engine::Drive>(
        io.get_executor(), directory,
        [this](const ChannelRef&) { return std::make_unique<engine::ChannelHandle>(channel); }, *store, *prefs, 42,
        options);
    // Set before open finishes, so commands see a drive as soon as the loop runs.
    context.drive = drive.get();
    bool opened = false;
    asio::co_spawn(io, drive->open(), [&](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      opened = true;
    });
    ASSERT_TRUE(waitFor(io, [&] { return opened; }));
  }

  // Sends a call built by hand, which raw bodies and headers need. It expects every transfer
  // command to run on Runs::Engine. It runs the loop until a reply or an exception arrives and
  // rethrows the exception so failure() can read an Error's message.
  Json run(Call c) {
    const Command* cmd = table.check(c).value();
    EXPECT_EQ(cmd->runs, Runs::Engine);
    std::optional<Reply> reply;
    std::exception_ptr error;
    asio::co_spawn(io, cmd->task(c), [&](std::exception_ptr e, Reply r) {
      error = e;
      if (!e) reply = std::move(r);
    });
    // A timeout throws std::runtime_error rather than Error, so failure() does not catch it and
    // the test fails loudly.
    if (!waitFor(io, [&] { return reply || error; })) throw std::runtime_error("no answer");
    if (error) std::rethrow_exception(error);
    return reply->json;
  }
  // Json-argument commands go through the shared callEngine helper on the same table and loop.
  Json call(const std::string& name, Json args = Json::object()) {
    return testing::callEngine(table, io, name, std::move(args));
  }
  // A one-request upload. encodedName must already be URI-encoded, because the command decodes
  // x-name.
  Json upload(const std::string& encodedName, std::string bytes, std::string parent = "root") {
    Call c;
    c.name = "transfer_upload";
    c.raw = true;
    c.body = std::move(bytes);
    c.headers = {{"x-parent", parent}, {"x-name", encodedName}, {"x-mime", "text/plain"}};
    return run(std::move(c));
  }
  // A file sent the way the page sends it: begin, slices, finish.
  Json begin(const std::string& name, int64_t size, const std::string& parent = "root") {
    // Opens a sliced upload with a fixed mime and lastModified. The size is the announced size
    // that every later slice is checked against.
    return call("transfer_upload_begin",
                {{"parentId", parent}, {"name", name}, {"mime", "application/octet-stream"}, {"size", size},
                 {"lastModified", 1700000000000}});
  }
  // Sends one slice; x-offset carries the slice's first byte position as decimal text.
  Json chunk(const std::string& upload, int64_t offset, std::string bytes) {
    Call c;
    c.name = "transfer_upload_chunk";
    c.raw = true;
    c.body = std::move(bytes);
    c.headers = {{"x-upload", upload}, {"x-offset", std::to_string(offset)}};
    return run(std::move(c));
  }
  // Sends data the way the page does, in slices of the size begin answered. With a slice of 4 and
  // 10 bytes of data, the offsets are 0, 4 and 8, and the last slice holds 2 bytes.
  Json sliced(const std::string& name, const std::string& data) {
    Json b = begin(name, static_cast<int64_t>(data.size()));
    const int64_t slice = b["slice"];
    // substr stops at the end of data, so the last slice may be shorter than slice.
    for (int64_t at = 0; at < static_cast<int64_t>(data.size()); at += slice)
      chunk(b["upload"], at, data.substr(static_cast<size_t>(at), static_cast<size_t>(slice)));
    return call("transfer_upload_finish", {{"id", b["upload"]}});
  }
  // A copy of the task as the queue lists it now; nullopt once the task is dropped.
  std::optional<engine::TransferTask> task(const std::string& id) {
    for (auto& t : queue->list())
      if (t.id == id) return t;
    return std::nullopt;
  }
  // Counts the entries in the spool folder. The error_code form makes a missing folder count as 0
  // instead of throwing.
  size_t spooled() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(services.spool, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }

  // Answers the message of the Error that f throws, or "(no error)". Other exception types pass
  // through.
  template <typename F>
  std::string failure(F f) {
    try {
      f();
    } catch (const Error& e) {
      return e.message();
    }
    return "(no error)";
  }
  // Waits until the task ends and answers its final status.
  std::string finished(const std::string& id) {
    // If the task leaves the list, status keeps its last seen value, waitFor times out and the
    // expectation fails.
    std::string status;
    EXPECT_TRUE(waitFor(io, [&] {
      for (auto& t : queue->list())
        if (t.id == id) status = std::string(engine::toString(t.status));
      return status == "done" || status == "error" || status == "canceled";
    }));
    return status;
  }
  // The first listed item whose stored name equals name exactly, after decoding.
  std::optional<DriveItem> named(const std::string& name) {
    for (auto& i : drive->items())
      if (i.name == name) return i;
    return std::nullopt;
  }
  // The whole file as bytes; a file that cannot be opened reads as an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  fs::path dir;
  asio::io_context io;
  engine::FakeDirectory directory;
  engine::FakeChannel channel;
  engine::testing::FakeFiles files;
  std::unique_ptr<engine::LocalStore> store;
  std::unique_ptr<engine::LocalPrefs> prefs;
  std::unique_ptr<engine::Drive> drive;
  std::unique_ptr<engine::TransferQueue> queue;
  RecordingSink sink;
  // Holds the drive pointer and the event sink; services.core points here.
  CoreContext context;
  CommandTable table;
  TransferServices services;
};

// A 700 000-byte upload with an encoded name is listed under its decoded name and then downloaded
// twice. The second copy is numbered "Relatório 1 (1).txt" instead of overwriting the first.
TEST_F(TransferCommandsTest, UploadThenDownloadIntoTheDownloadsFolder) {
  openDrive();
  const std::string data = engine::testing::pattern(700'000, 3);
  Json up = upload("Relat%C3%B3rio%201.txt", data);
  ASSERT_TRUE(up.contains("id"));
  EXPECT_EQ(finished(up["id"]), "done");
  auto item = named("Relatório 1.txt");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->size, 700'000);

  Json down = call("transfer_download", {{"id", item->id}, {"openAfter", false}});
  EXPECT_EQ(finished(down["id"]), "done");
  EXPECT_EQ(read(services.downloads / "Relatório 1.txt"), data);
  // A second download of the same file does not overwrite the first.
  Json again = call("transfer_download", {{"id", item->id}, {"openAfter", false}});
  EXPECT_EQ(finished(again["id"]), "done");
  EXPECT_EQ(read(services.downloads / "Relatório 1 (1).txt"), data);

  Json list = call("transfer_list");
  // Three tasks: the upload and both downloads.
  ASSERT_EQ(list.size(), 3u);
  // Each finished download tells the file it became, for "Mostrar na pasta".
  std::map<std::string, Json> byId;
  for (auto& t : list) byId[t["id"].get<std::string>()] = t;
  // Only downloads carry savedPath; an upload task has none.
  EXPECT_FALSE(byId[up["id"].get<std::string>()].contains("savedPath"));
  EXPECT_EQ(byId[down["id"].get<std::string>()].value("savedPath", ""),
            (services.downloads / "Relatório 1.txt").string());
  EXPECT_EQ(byId[again["id"].get<std::string>()].value("savedPath", ""),
            (services.downloads / "Relatório 1 (1).txt").string());
  // Looks for a "transfers" event that carried all three tasks at once, since the event sends the
  // whole list.
  bool published = false;
  for (auto& [event, payload] : sink.events)
    if (event == "transfers" && payload.is_array() && payload.size() == 3u) published = true;
  EXPECT_TRUE(published);
}

// The upload's name is held in the reservations from the moment the upload is queued until the
// item is listed. A failed upload keeps holding it until its task is dropped.
TEST_F(TransferCommandsTest, AnUploadKeepsItsNameReservedUntilItIsListed) {
  engine::UploadReservations names;
  services.uploadNames = &names;
  openDrive();
  auto reserved = [&] {
    engine::TakenNames taken;
    // addTo copies the names reserved under "root" into taken, and the check uses the same
    // collisionKey form.
    names.addTo("root", taken);
    return taken.count(engine::collisionKey("Nota.txt")) > 0;
  };
  Json up = upload("Nota.txt", "conteúdo");
  EXPECT_TRUE(reserved()) << "queued: another upload asking now must not get this name";
  EXPECT_EQ(finished(up["id"]), "done");
  EXPECT_TRUE(named("Nota.txt"));
  EXPECT_FALSE(reserved()) << "listed: the list itself holds the name now";

  // A failed upload holds its name while it can be retried; dropping the
  // task gives it back.
  files.fault = [](const std::string& method) -> std::optional<Error> {
    // Only the upload.save calls fail, so the upload itself ends in error.
    if (method.starts_with("upload.save")) return engine::testing::telegramError("CHANNEL_INVALID");
    return std::nullopt;
  };
  Json failed = upload("Nota.txt", "outro");
  EXPECT_EQ(finished(failed["id"]), "error");
  EXPECT_TRUE(reserved());
  // Cancelling the errored task and then clearFinished drop it; the name is free only after both
  // steps.
  call("transfer_cancel", {{"id", failed["id"]}});
  queue->clearFinished();
  EXPECT_FALSE(reserved());
}

// A download made to be opened is written to openCache/<item id>/<name>, the same path each time.
// It carries no savedPath and leaves the downloads folder untouched.
TEST_F(TransferCommandsTest, AFileDownloadedToOpenIsKeptInTheOpenCacheAndNotAnnounced) {
  std::vector<fs::path> opened;
  services.open = [&](const fs::path& p) { opened.push_back(p); };
  services.openCache = dir / "open";
  openDrive();
  Json up = upload("ver.txt", "abc");
  EXPECT_EQ(finished(up["id"]), "done");
  const std::string id = named("ver.txt")->id;
  for (int round = 0; round < 2; ++round) {
    Json down = call("transfer_download", {{"id", id}, {"openAfter", true}});
    EXPECT_EQ(finished(down["id"]), "done");
    for (auto& t : queue->list())
      if (t.id == down["id"].get<std::string>()) EXPECT_FALSE(t.toJson().contains("savedPath"));
  }
  // Both opens use the one cached copy, where the host looks for it next
  // time; nothing went to the downloads folder.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], services.openCache / id / "ver.txt");
  EXPECT_EQ(opened[1], opened[0]);
  EXPECT_EQ(read(opened[0]), "abc");
  // The downloads folder may never have been made, so the check passes when it is missing or
  // empty.
  EXPECT_FALSE(fs::exists(services.downloads) && !fs::is_empty(services.downloads));
}

// Records when names are reserved, over the plain folder saves.
class RecordingSaves final : public DownloadFiles {
 public:
  // Wraps real folder saves and notes each path begin reserves.
  explicit RecordingSaves(std::shared_ptr<DownloadFiles> inner) : m_inner(std::move(inner)) {}
  // Only successful begins are noted, in call order. This lets a test see names taken while tasks
  // are queued, before any bytes arrive.
  Result<std::pair<std::string, fs::path>> begin(const std::string& name,
                                                 const std::optional<std::string>& key) override {
    auto begun = m_inner->begin(name, key);
    if (begun) reserved.push_back(begun.value().second);
    return begun;
  }
  Result<void> append(const std::string& id, std::string_view bytes) override {
    // Counts every append before passing it on.
    ++appends;
    return m_inner->append(id, bytes);
  }
  Result<fs::path> finish(const std::string& id) override { return m_inner->finish(id); }
  void abort(const std::string& id) override { m_inner->abort(id); }

  std::vector<fs::path> reserved;
  int appends = 0;

 private:
  std::shared_ptr<DownloadFiles> m_inner;
};

// Each of two downloads and two archives reserves its target as soon as its command answers. The
// plain names therefore come out as "foto.jpg" and "foto (1).jpg", and the two archives get
// different paths.
TEST_F(TransferCommandsTest, NamesAreReservedWhenDownloadsAreQueued) {
  auto saves = std::make_shared<RecordingSaves>(folderDownloads(services.downloads, {}));
  services.saves = saves;
  openDrive();
  Json up = upload("foto.jpg", "imagem");
  EXPECT_EQ(finished(up["id"]), "done");
  const std::string id = named("foto.jpg")->id;
  Json first = call("transfer_download", {{"id", id}, {"openAfter", false}});
  Json second = call("transfer_download", {{"id", id}, {"openAfter", false}});
  Json zip = call("transfer_download_zip", {{"ids", {id}}});
  Json zipAgain = call("transfer_download_zip", {{"ids", {id}}});
  // Both names are taken before either task has written a byte.
  ASSERT_EQ(saves->reserved.size(), 4u);
  EXPECT_EQ(saves->reserved[0], services.downloads / "foto.jpg");
  EXPECT_EQ(saves->reserved[1], services.downloads / "foto (1).jpg");
  EXPECT_NE(saves->reserved[2], saves->reserved[3]);
  for (const Json& task : {first, second, zip, zipAgain}) EXPECT_EQ(finished(task["id"]), "done");
  EXPECT_EQ(read(services.downloads / "foto.jpg"), "imagem");
  EXPECT_EQ(read(services.downloads / "foto (1).jpg"), "imagem");
  EXPECT_TRUE(fs::exists(saves->reserved[2]) && fs::exists(saves->reserved[3]));
  size_t partial = 0;
  // A bool added to a size_t counts as 0 or 1, so this counts the leftover ".vantor-part" files.
  for (auto& e : fs::directory_iterator(services.downloads)) partial += e.path().extension() == ".vantor-part";
  EXPECT_EQ(partial, 0u);

  // A task dropped (cancelled, whether it had started or not) gives its
  // name back: no partial file stays behind.
  Json later = call("transfer_download", {{"id", id}, {"openAfter", false}});
  // Cancelled straight after queuing, so the task may not have started. clearFinished then drops
  // it.
  call("transfer_cancel", {{"id", later["id"]}});
  queue->clearFinished();
  auto partials = [&] {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(services.downloads)) n += e.path().extension() == ".vantor-part";
    return n;
  };
  // Polled, because removing the partial file may happen later on the loop.
  EXPECT_TRUE(waitFor(io, [&] { return partials() == 0; })) << "a partial file stayed behind";
}

// With file calls gone, a download, a download to open and an archive all read the copy that held
// offers. Once held is cleared, a download errors.
TEST_F(TransferCommandsTest, HeldContentIsReadWithoutTelegram) {
  std::vector<fs::path> opened;
  services.open = [&](const fs::path& p) { opened.push_back(p); };
  services.openCache = dir / "open";
  openDrive();
  Json up = upload("nota.txt", "conteúdo");
  EXPECT_EQ(finished(up["id"]), "done");
  const DriveItem item = *named("nota.txt");
  // The copy held on this device (the same size, as the file cache serves
  // only a valid entry); the network is gone.
  const fs::path copy = dir / "held";
  // Upper-case text distinguishes the held copy from the uploaded bytes. It has the same 9-byte
  // size as "conteúdo", because both accented letters take two bytes in UTF-8.
  std::ofstream(copy, std::ios::binary) << "CONTEÚDO";
  // held is trusted only for content of the item's size, so the sizes must match.
  ASSERT_EQ(int64_t(fs::file_size(copy)), item.size);
  services.held = [&](const DriveItem& i) -> std::optional<fs::path> {
    if (i.id == item.id) return copy;
    return std::nullopt;
  };
  // No file calls, so any read from Telegram fails.
  services.files = []() -> engine::FileApi* { return nullptr; };

  Json down = call("transfer_download", {{"id", item.id}, {"openAfter", false}});
  EXPECT_EQ(finished(down["id"]), "done");
  EXPECT_EQ(read(services.downloads / "nota.txt"), "CONTEÚDO");
  Json open = call("transfer_download", {{"id", item.id}, {"openAfter", true}});
  EXPECT_EQ(finished(open["id"]), "done");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(read(opened[0]), "CONTEÚDO");
  Json zip = call("transfer_download_zip", {{"ids", {item.id}}});
  EXPECT_EQ(finished(zip["id"]), "done");
  EXPECT_NE(read(services.downloads / zip["name"].get<std::string>()).find("CONTEÚDO"), std::string::npos);

  // What is not held still needs Telegram.
  services.held = nullptr;
  // Not held and no file calls: the task ends in error.
  Json offline = call("transfer_download", {{"id", item.id}, {"openAfter", false}});
  EXPECT_EQ(finished(offline["id"]), "error");
}

// "%2E%2E%2F" decodes as typed, so the item is stored as "../../fora.txt". Its download must still
// land as one file inside the downloads folder.
TEST_F(TransferCommandsTest, StoredNameCannotLeaveTheDownloadsFolder) {
  openDrive();
  Json up = upload("%2E%2E%2F%2E%2E%2Ffora.txt", "abc");
  EXPECT_EQ(finished(up["id"]), "done");
  auto item = named("../../fora.txt");
  ASSERT_TRUE(item);
  Json down = call("transfer_download", {{"id", item->id}, {"openAfter", false}});
  EXPECT_EQ(finished(down["id"]), "done");
  // These two paths are where the two "../" steps would reach from dir/Downloads/Pelagon.
  EXPECT_FALSE(fs::exists(dir / "fora.txt"));
  EXPECT_FALSE(fs::exists(dir / "Downloads" / "fora.txt"));
  size_t inside = 0;
  for (auto& e : fs::directory_iterator(services.downloads)) {
    ++inside;
    EXPECT_EQ(read(e.path()), "abc");
  }
  EXPECT_EQ(inside, 1u);
}

// The part message is cut to 1000 bytes, so the download fails with the incomplete-file error. It
// also has no savedPath and leaves no partial file.
TEST_F(TransferCommandsTest, FailedDownloadLeavesNoFileAndShowsTheError) {
  openDrive();
  Json up = upload("a.bin", engine::testing::pattern(300'000, 4));
  EXPECT_EQ(finished(up["id"]), "done");
  auto item = named("a.bin");
  ASSERT_TRUE(item);
  // Cuts the first part's document to its first 1000 of 300 000 bytes.
  files.truncate(item->parts[0].msgId, 1000);
  Json down = call("transfer_download", {{"id", item->id}, {"openAfter", false}});
  EXPECT_EQ(finished(down["id"]), "error");
  for (auto& t : queue->list())
    if (t.id == down["id"].get<std::string>()) {
      EXPECT_EQ(t.error, "Arquivo incompleto no Telegram.");
      EXPECT_FALSE(t.toJson().contains("savedPath"));
    }
  // is_empty throws on a missing path, so this also expects the folder to have been created.
  EXPECT_TRUE(fs::is_empty(services.downloads));
}

// A malformed name, an unknown parent and a missing x-name header are each refused by the command
// itself. None reaches the queue.
TEST_F(TransferCommandsTest, RefusesBadUploadsBeforeQueueingThem) {
  openDrive();
  EXPECT_EQ(failure([&] { upload("%zz", "x"); }), "dados inválidos");
  EXPECT_EQ(failure([&] { upload("a.txt", "x", "nao-existe"); }), "Pasta não encontrada.");
  Call missing;
  missing.name = "transfer_upload";
  missing.raw = true;
  missing.headers = {{"x-parent", "root"}, {"x-mime", ""}};
  // The error text names the missing header.
  EXPECT_NE(failure([&] { run(missing); }).find("x-name"), std::string::npos);
  EXPECT_TRUE(queue->list().empty());
}

// With no drive, uploads and downloads are refused with the same message, and the list stays
// empty.
TEST_F(TransferCommandsTest, WithoutADriveNothingIsQueued) {
  EXPECT_EQ(failure([&] { upload("a.txt", "x"); }), "Sem conexão com o Telegram");
  EXPECT_EQ(failure([&] { call("transfer_download", {{"id", "abc"}, {"openAfter", false}}); }),
            "Sem conexão com o Telegram");
  EXPECT_TRUE(call("transfer_list").empty());
}

// An archive of two items reports its file count in the reply, before it is written. Once done, it
// is the only file in the downloads folder, at the savedPath its task reports.
TEST_F(TransferCommandsTest, ZipOfAFolderHoldsItsFiles) {
  openDrive();
  Json a = upload("um.txt", "primeiro");
  Json b = upload("dois.txt", "segundo");
  EXPECT_EQ(finished(a["id"]), "done");
  EXPECT_EQ(finished(b["id"]), "done");
  Json zip = call("transfer_download_zip", {{"ids", {named("um.txt")->id, named("dois.txt")->id}}});
  // Known at once, before the archive is written.
  EXPECT_EQ(zip.value("files", -1), 2);
  const std::string name = zip.value("name", "");
  EXPECT_TRUE(name.starts_with("Pelagon ") && name.ends_with(".zip")) << name;
  EXPECT_EQ(finished(zip["id"]), "done");
  std::string savedPath;
  for (auto& t : call("transfer_list"))
    if (t["id"] == zip["id"]) savedPath = t.value("savedPath", "");
  EXPECT_EQ(savedPath, (services.downloads / name).string());
  size_t archives = 0;
  for (auto& e : fs::directory_iterator(services.downloads)) {
    ++archives;
    EXPECT_EQ(e.path().extension(), ".zip");
    const std::string bytes = read(e.path());
    // The archive's first four bytes are checked against a fixed signature.
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    // The archive is expected to hold the texts uncompressed, so the plain strings appear in its
    // bytes.
    EXPECT_NE(bytes.find("primeiro"), std::string::npos);  // stored entries
    EXPECT_NE(bytes.find("segundo"), std::string::npos);
  }
  EXPECT_EQ(archives, 1u);
}

// Thumbnails always come as a raw reply, empty when there is nothing to show. The first request
// for an item fetches from the file calls, and a later one is served from the store.
TEST_F(TransferCommandsTest, ThumbnailsComeAsRawJpegOnceAndEmptyWhenThereIsNone) {
  auto thumb = [&](const std::string& id) {
    Call c;
    c.name = "drive_thumb";
    c.args = Args(Json{{"id", id}});
    const Command* cmd = table.check(c).value();
    std::optional<Reply> reply;
    asio::co_spawn(io, cmd->task(c), [&](std::exception_ptr e, Reply r) {
      if (!e) reply = std::move(r);
    });
    EXPECT_TRUE(waitFor(io, [&] { return reply.has_value(); }));
    EXPECT_TRUE(reply && reply->raw);
    return reply ? reply->bytes : std::string("(failed)");
  };
  // With no drive open the answer is still a raw reply, just empty.
  EXPECT_EQ(thumb("abc"), "");  // no drive open
  services.store = store.get();
  openDrive();
  // A grey picture the upload makes a thumbnail of.
  std::string pgm = "P5 64 48 255\n" + std::string(64 * 48, '\x80');
  Call up;
  up.name = "transfer_upload";
  up.raw = true;
  up.body = pgm;
  up.headers = {{"x-parent", "root"}, {"x-name", "cinza.pgm"}, {"x-mime", "image/x-portable-graymap"}};
  EXPECT_EQ(finished(run(std::move(up))["id"]), "done");
  ASSERT_TRUE(waitFor(io, [&] { return named("cinza.pgm").has_value(); }));
  auto picture = named("cinza.pgm");
  ASSERT_TRUE(picture->hasThumb) << "the upload made no thumbnail (libvips comes from scripts/bootstrap)";
  const std::string jpeg = thumb(picture->id);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(jpeg, files.docOfMessage(picture->metaMsgId)->thumb);
  EXPECT_EQ(thumb(picture->id), jpeg);
  // thumbGets stays at 1, so the second thumbnail was read from the store.
  EXPECT_EQ(files.thumbGets.size(), 1u);  // the second came from the store
  EXPECT_EQ(store->getThumb(picture->id), (engine::StoredThumb{false, jpeg}));

  // While the music section holds the gate, only priority requests go on.
  store->clearThumbs();
  call("drive_thumb_gate", {{"raised", true}});
  auto ask = [&](Json args, std::optional<Reply>& into) {
    Call c;
    c.name = "drive_thumb";
    c.args = Args(std::move(args));
    asio::co_spawn(io, table.check(c).value()->task(c), [&into](std::exception_ptr, Reply r) { into = std::move(r); });
  };
  std::optional<Reply> held, first;
  ask(Json{{"id", picture->id}}, held);
  ask(Json{{"id", picture->id}, {"priority", true}}, first);
  EXPECT_TRUE(waitFor(io, [&] { return first.has_value(); }));
  EXPECT_EQ(first->bytes, jpeg);
  // The first reply has arrived, but the ungated request is still waiting.
  EXPECT_FALSE(held);
  call("drive_thumb_gate", {{"raised", false}});
  // Lowering the gate releases the request that was held.
  EXPECT_TRUE(waitFor(io, [&] { return held.has_value(); }));
  EXPECT_EQ(held->bytes, jpeg);

  EXPECT_EQ(finished(upload("nota.txt", "texto")["id"]), "done");
  ASSERT_TRUE(waitFor(io, [&] { return named("nota.txt").has_value(); }));
  // A text file has no thumbnail, and an unknown id also answers empty.
  EXPECT_EQ(thumb(named("nota.txt")->id), "");
  EXPECT_EQ(thumb("desconhecido"), "");
}

}  // namespace
}  // namespace vantor::bridge

namespace vantor::bridge {
namespace {

// A file of two full slices plus 123 457 bytes is listed as a task at begin. Its spool file is
// private to the owner, and nothing is listed on the drive until finish. When the upload is done,
// the spool file is removed.
TEST_F(TransferCommandsTest, AFileSentInSlicesIsSpooledPrivatelyThenUploaded) {
  openDrive();
  const std::string data = engine::testing::pattern(static_cast<size_t>(2 * kUploadSlice + 123'457), 9);
  Json b = begin("Filme.bin", static_cast<int64_t>(data.size()));
  // begin tells the page the slice size to use.
  EXPECT_EQ(b.value("slice", 0), kUploadSlice);
  const std::string upload = b["upload"], id = b["task"];
  // Listed in the panel from the start, before any byte arrived.
  ASSERT_TRUE(task(id));
  EXPECT_EQ(task(id)->name, "Filme.bin");

  EXPECT_EQ(chunk(upload, 0, data.substr(0, kUploadSlice)).value("received", 0), kUploadSlice);
  ASSERT_TRUE(waitFor(io, [&] { return task(id)->progress > 0; })) << "progress from the first slice";
  // The received share is scaled into the first 10 %. One slice of 2·S + 123 457 bytes is under
  // half of it, so progress stays below 0.05.
  EXPECT_LT(task(id)->progress, 0.1);
  // The spool is the user's content: owner only.
  struct stat folder {}, file {};
  ASSERT_EQ(stat(services.spool.c_str(), &folder), 0);
  // The folder is owner-only, 0700, and the spool file at 726 is 0600.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(spooled(), 1u);
  ASSERT_EQ(stat((services.spool / (upload + ".part")).c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_FALSE(named("Filme.bin")) << "nothing listed before the last byte";

  chunk(upload, kUploadSlice, data.substr(kUploadSlice, kUploadSlice));
  chunk(upload, 2 * kUploadSlice, data.substr(2 * kUploadSlice));
  EXPECT_EQ(call("transfer_upload_finish", {{"id", upload}}).value("task", ""), id);
  EXPECT_EQ(finished(id), "done");
  auto item = named("Filme.bin");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->size, static_cast<int64_t>(data.size()));
  EXPECT_EQ(spooled(), 0u) << "the spool file goes once the upload is done";

  Json down = call("transfer_download", {{"id", item->id}, {"openAfter", false}});
  EXPECT_EQ(finished(down["id"]), "done");
  EXPECT_EQ(read(services.downloads / "Filme.bin"), data);
}

// Each case begins a 10-byte upload, sends "abcd" so byte 4 is expected next, then makes one bad
// move. "Past the size" sends bytes 4 to 13 of 10, and "finished early" has only 4 of 10 bytes.
TEST_F(TransferCommandsTest, BadSlicesAreRefusedAndNothingIsListed) {
  openDrive();
  struct Case {
    const char* what;
    std::function<void(const std::string& upload)> act;
    std::string error;
  };
  const Case cases[] = {
      {"out of order", [&](const std::string& u) { chunk(u, 5, "abc"); },
       "Parte do arquivo fora de ordem: esperado o byte 4, recebido o 5."},
      {"repeated", [&](const std::string& u) { chunk(u, 0, "abcd"); },
       "Parte do arquivo fora de ordem: esperado o byte 4, recebido o 0."},
      {"past the size", [&](const std::string& u) { chunk(u, 4, "0123456789"); },
       "O arquivo enviado passou do tamanho anunciado (10 bytes)."},
      {"finished early", [&](const std::string& u) { call("transfer_upload_finish", {{"id", u}}); },
       "O envio terminou antes do fim do arquivo (4 de 10 bytes)."},
      {"unknown upload", [&](const std::string&) { chunk("naoexiste", 0, "abc"); },
       "Envio não encontrado. Envie o arquivo de novo."},
  };
  for (const auto& c : cases) {
    Json b = begin(std::string("ruim-") + c.what + ".txt", 10);
    const std::string upload = b["upload"];
    chunk(upload, 0, "abcd");
    EXPECT_EQ(failure([&] { c.act(upload); }), c.error) << c.what;
    // An unknown id leaves the real upload untouched, so it is aborted here to empty the spool.
    if (std::string(c.what) == "unknown upload") {
      call("transfer_upload_abort", {{"id", upload}});
    } else {
      // A refused slice or finish cancels the task.
      EXPECT_EQ(finished(b["task"]), "canceled") << c.what;
      // The refused upload is over: its next slice is refused too.
      EXPECT_NE(failure([&] { chunk(upload, 4, "efghij"); }), "(no error)") << c.what;
    }
  }
  // No refused upload was listed, and every spool file is gone.
  for (auto& i : drive->items()) EXPECT_FALSE(i.name.starts_with("ruim-")) << i.name;
  EXPECT_EQ(spooled(), 0u);
  EXPECT_EQ(failure([&] { begin("a.txt", 3, "nao-existe"); }), "Pasta não encontrada.");
  // A name holding a newline is refused like a badly encoded one.
  EXPECT_EQ(failure([&] { begin("a\nb.txt", 3); }), "dados inválidos");
}

// Cancelling the task removes its spool file, and the page's next slice fails with AbortError. An
// abort from the page cancels its task in the same way.
TEST_F(TransferCommandsTest, CancellingASlicedUploadStopsItsSlicesAndRemovesItsSpool) {
  openDrive();
  Json b = begin("Grande.bin", 3 * kUploadSlice);
  const std::string upload = b["upload"], id = b["task"];
  chunk(upload, 0, std::string(kUploadSlice, 'x'));
  ASSERT_EQ(spooled(), 1u);
  call("transfer_cancel", {{"id", id}});
  EXPECT_EQ(finished(id), "canceled");
  // The page learns at its next slice, with the cancellation itself.
  try {
    chunk(upload, kUploadSlice, std::string(kUploadSlice, 'x'));
    ADD_FAILURE() << "a slice of a cancelled upload was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.name(), "AbortError");
  }
  EXPECT_EQ(spooled(), 0u);
  EXPECT_FALSE(named("Grande.bin"));

  // The page may give up by itself (a file it could not read).
  Json other = begin("Outro.bin", 10);
  chunk(other["upload"], 0, "abc");
  call("transfer_upload_abort", {{"id", other["upload"]}});
  EXPECT_EQ(finished(other["task"]), "canceled");
  EXPECT_EQ(spooled(), 0u);
}

// The failed upload keeps its single spool file. After retry succeeds, the item is listed and the
// spool file is gone.
TEST_F(TransferCommandsTest, AFailedSlicedUploadKeepsItsSpoolForRetryingUntilDropped) {
  openDrive();
  files.fault = [](const std::string& method) -> std::optional<Error> {
    if (method.starts_with("upload.save")) return engine::testing::telegramError("CHANNEL_INVALID");
    return std::nullopt;
  };
  Json f = sliced("Tentar.txt", "conteúdo");
  const std::string id = f["task"];
  EXPECT_EQ(finished(id), "error");
  EXPECT_EQ(spooled(), 1u);
  files.fault = nullptr;
  call("transfer_retry", {{"id", id}});
  EXPECT_EQ(finished(id), "done");
  EXPECT_TRUE(named("Tentar.txt"));
  EXPECT_EQ(spooled(), 0u);
}

// Two .part files from an earlier run sit in the folder before the spool starts. cleanStale
// removes those 2, and an upload begun in this run stays until finish.
TEST(UploadSpoolTest, FilesLeftByAnEarlierRunAreRemovedAtStart) {
  const fs::path dir = fs::temp_directory_path() / ("vantor-spool-" + newId());
  fs::create_directories(dir / "spool");
  std::ofstream(dir / "spool" / "abc.part") << "old";
  std::ofstream(dir / "spool" / "def.part") << "older";
  {
    UploadSpool spool(dir / "spool");
    auto live = spool.begin(3);
    ASSERT_TRUE(live);
    // Two, not three: the live upload's file is kept.
    EXPECT_EQ(spool.cleanStale(), 2u);
    EXPECT_TRUE(fs::exists(live.value()->path)) << "an upload of this run stays";
    EXPECT_TRUE(spool.append(live.value()->id, 0, "abc"));
    EXPECT_TRUE(spool.finish(live.value()->id));
  }
  // Destroyed with the core: nothing stays behind.
  EXPECT_TRUE(fs::is_empty(dir / "spool"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace vantor::bridge

namespace vantor::bridge {
namespace {

// While the file calls answer null but a drive is open, uploads wait with a note instead of
// failing. They complete, and the note goes, once the calls come back.
TEST_F(TransferCommandsTest, UploadsWaitForADriveThatIsNotOpenYet) {
  openDrive();
  // The drive cannot reach Telegram for now (it is trying again).
  bool reachable = false;
  services.files = [&]() -> engine::FileApi* { return reachable ? &files : nullptr; };
  Json later = upload("depois.txt", "def");
  Json sliced = begin("fatiado.txt", 3);
  chunk(sliced["upload"], 0, "ghi");
  call("transfer_upload_finish", {{"id", sliced["upload"]}});
  ASSERT_TRUE(waitFor(io, [&] {
    auto t = task(later["id"]);
    return t && t->note == "Esperando a conexão com o Telegram…";
  }));
  // Both the one-request upload and the sliced one are still waiting, not failed.
  for (const std::string id : {later["id"].get<std::string>(), sliced["task"].get<std::string>()})
    EXPECT_NE(task(id)->status, engine::TransferStatus::Error);
  reachable = true;
  EXPECT_EQ(finished(later["id"]), "done");
  EXPECT_EQ(finished(sliced["task"]), "done");
  EXPECT_TRUE(named("depois.txt"));
  EXPECT_TRUE(named("fatiado.txt"));
  EXPECT_FALSE(task(later["id"])->note) << "the note goes once the drive is there";

  // Signed out: nothing to wait for.
  reachable = false;
  Json orphan = upload("orfao.txt", "x");
  // With no drive at all there is nothing to wait for, so the queued upload errors.
  context.drive = nullptr;
  EXPECT_EQ(finished(orphan["id"]), "error");
}

}  // namespace
}  // namespace vantor::bridge
