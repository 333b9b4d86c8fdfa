/*
 * Tests Uploader::replaceContent against fake files and an in-memory index. Each test uploads a
 * file with put, replaces its content with replace, then inspects the returned item, the index,
 * the fake's edited and deleted message lists and the bytes read back. The cases cover a
 * single-piece edit in place, collapsing many pieces into one, failed edits and deletions, caption
 * changes made elsewhere in the meantime, an item deleted elsewhere, empty files and contents,
 * vault content, and the blob cache with source closing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/model/caption.h"
#include "engine/transfer/blob_cache.h"
#include "engine/transfer/fake_files.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/upload.h"

namespace vantor::engine {
namespace {

using testing::pattern;
using testing::runTask;
using testing::telegramError;

// Piece size used by the uploader, so anything over 1 MiB spans several pieces: 2 MiB + 300 bytes
// makes three.
constexpr int64_t kMiB = 1024 * 1024;
// Fixed start of the clock in milliseconds; each replace advances it by 1000, so a replaced item's
// modified time is kNow + 1000.
constexpr int64_t kNow = 1'700'000'000'000;

class ReplaceContentTest : public ::testing::Test {
 protected:
  // Built anew for each call with the fixture's shared fakes, clock and sleeps; blobs stays null
  // until a test creates a cache.
  Uploader uploader() {
    UploaderOptions o;
    o.pieceSize = kMiB;
    o.testServer = true;
    o.sleep = sleeps.fn();
    o.now = [this] { return now; };
    o.blobs = blobs.get();
    return Uploader(io.get_executor(), files, index, o);
  }
  DriveItem put(const std::string& name, const std::string& bytes, const std::string& mime = {}) {
    Uploader up = uploader();
    return runTask(io, up.upload(memorySource(name, bytes, mime), "root"));
  }
  DriveItem replace(const DriveItem& item, UploadSource content, std::optional<VaultContent> vault = {}) {
    // Moving the clock before the replacement gives it a modified time distinct from the upload's.
    now += 1000;
    Uploader up = uploader();
    return runTask(io, up.replaceContent(item, std::move(content), vault));
  }
  std::optional<DriveItem> listed(const std::string& id) { return index.item(id); }
  // Downloads the item through a FileReader and joins every chunk handed to the callback, so it
  // returns exactly what a reader would see.
  std::string readBack(const DriveItem& item) {
    FileReaderOptions o;
    o.sleep = sleeps.fn();
    FileReader reader(io.get_executor(), files, o);
    std::string out;
    runTask(io, reader.download(item, [&](std::string_view b) -> Task<void> {
      out.append(b);
      co_return;
    }));
    return out;
  }
  std::string fingerprintOf(const std::string& bytes) {
    UploadSource s = memorySource("x", bytes);
    return runTask(io, fingerprint(s));
  }

  asio::io_context io;
  testing::FakeFiles files;
  testing::MemoryIndex index;
  testing::RecordedSleeps sleeps;
  int64_t now = kNow;
  std::unique_ptr<BlobCache> blobs;
};

TEST_F(ReplaceContentTest, OnePieceFileIsEditedInPlaceKeepingItsIdAndRecord) {
  DriveItem old = put("notas.md", "# velho\n", "text/markdown");
  const std::string fresh = "# novo e mais longo\n";
  // The source's own name is ignored: the item keeps its stored name, and only the meta message is
  // edited, with nothing deleted.
  DriveItem item = replace(old, memorySource("ignored.txt", fresh, "text/markdown"));
  EXPECT_EQ(item.id, old.id);
  EXPECT_EQ(item.name, "notas.md");
  EXPECT_EQ(item.parentId, old.parentId);
  EXPECT_EQ(item.created, old.created);
  EXPECT_EQ(item.modified, kNow + 1000);
  EXPECT_EQ(item.metaMsgId, old.metaMsgId);
  EXPECT_EQ(item.size, static_cast<int64_t>(fresh.size()));
  EXPECT_EQ(item.totalParts, 1);
  EXPECT_EQ(item.hash, fingerprintOf(fresh));
  EXPECT_EQ(files.edited, std::vector<int64_t>{old.metaMsgId});
  EXPECT_TRUE(files.deleted.empty());
  const auto* doc = files.docOfMessage(old.metaMsgId);
  EXPECT_EQ(doc->fileName, "notas.md");
  EXPECT_EQ(doc->remote.mime, "text/markdown");
  EXPECT_EQ(readBack(*listed(old.id)), fresh);
  EXPECT_EQ(index.items().size(), 1u);
}

TEST_F(ReplaceContentTest, ManyPiecesBecomeOneEditedMetaAndTheOtherPiecesGo) {
  DriveItem old = put("video.bin", pattern(static_cast<size_t>(2 * kMiB + 300), 3));
  ASSERT_EQ(old.totalParts, 3);
  std::vector<int64_t> others;
  // Every piece except index 0 is expected to be deleted; piece 0 lives in the meta message, which
  // is edited instead.
  for (auto& p : old.parts)
    if (p.index != 0) others.push_back(p.msgId);
  const std::string fresh = pattern(100'000, 4);
  DriveItem item = replace(old, memorySource("video.bin", fresh));
  EXPECT_EQ(item.id, old.id);
  EXPECT_EQ(item.totalParts, 1);
  ASSERT_EQ(item.parts.size(), 1u);
  EXPECT_EQ(item.parts[0].msgId, old.metaMsgId);
  EXPECT_EQ(item.mime, old.mime);  // the content named no type
  // Both lists are sorted because the order of deletion is not part of the contract.
  std::sort(others.begin(), others.end());
  std::vector<int64_t> deleted = files.deleted;
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, others);
  EXPECT_EQ(readBack(item), fresh);
}

TEST_F(ReplaceContentTest, AFailedEditLeavesTheOldContentWhole) {
  const std::string before = pattern(static_cast<size_t>(kMiB + 10), 5);
  DriveItem old = put("a.bin", before);
  // Failing only the edit shows that nothing is deleted before the new content is in place.
  files.fault = [](const std::string& method) -> std::optional<Error> {
    if (method == "messages.editMessage") return telegramError("CHANNEL_INVALID");
    return std::nullopt;
  };
  EXPECT_THROW(replace(old, memorySource("a.bin", "novo")), Error);
  EXPECT_TRUE(files.deleted.empty());
  auto still = listed(old.id);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->size, old.size);
  EXPECT_EQ(readBack(*still), before);
}

TEST_F(ReplaceContentTest, AnotherDevicesRenameMoveAndStarMadeMeanwhileStay) {
  DriveItem old = put("rascunho.md", "# v1\n", "text/markdown");
  DriveItem folder;
  folder.id = "pasta-b";
  folder.kind = ItemKind::Folder;
  folder.name = "B";
  // The folder is created by sending its caption and ingesting the resulting facts, so the new
  // parent exists in the index.
  const SentMessage made = runTask(io, files.sendText(captionFor(metaFromItem(folder))));
  index.ingest(made.facts);
  // Another device renames, moves and stars the file (and writes a key this
  // build does not know); this device's record is still the old one.
  DriveItem theirs = old;
  theirs.name = "final.md";
  theirs.parentId = "pasta-b";
  theirs.starred = true;
  CaptionMeta edited = metaFromItem(theirs);
  edited.json["zz"] = "de um leitor novo";
  // The meta message's caption now holds the other device's changes, including an unknown key zz,
  // while old still describes the earlier state.
  files.setCaption(old.metaMsgId, captionFor(edited));

  const std::string fresh = "# v2, mais longo\n";
  DriveItem item = replace(old, memorySource("rascunho.md", fresh, "text/markdown"));
  // The stored caption keeps name, parent and the unknown key from the message and takes only size
  // and hash from the new content.
  const std::optional<CaptionMeta> stored = parseCaption(files.captionOf(old.metaMsgId));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text("n"), "final.md");
  EXPECT_EQ(stored->text("p"), "pasta-b");
  EXPECT_EQ(stored->text("zz"), "de um leitor novo");
  EXPECT_EQ(stored->integer("s"), static_cast<int64_t>(fresh.size()));
  EXPECT_EQ(stored->text("h"), fingerprintOf(fresh));
  EXPECT_EQ(item.name, "final.md");
  EXPECT_EQ(item.parentId, "pasta-b");
  EXPECT_TRUE(item.starred);
  EXPECT_EQ(item.modified, kNow + 1000);
  // The document's file name follows the caption's current name, not the name in the stale record.
  EXPECT_EQ(files.docOfMessage(old.metaMsgId)->fileName, "final.md");
  EXPECT_EQ(readBack(item), fresh);
}

TEST_F(ReplaceContentTest, AnItemDeletedElsewhereIsNotFoundAndNothingIsEdited) {
  DriveItem old = put("sumiu.txt", "antes", "text/plain");
  // Deleting the meta message behind the uploader's back simulates a deletion made elsewhere.
  files.deleteMessage(old.metaMsgId);
  try {
    replace(old, memorySource("sumiu.txt", "depois", "text/plain"));
    ADD_FAILURE() << "replaced a file that is gone";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Item não encontrado.");
  }
  EXPECT_TRUE(files.edited.empty());
  // The failed replacement also removes the vanished item from the index.
  EXPECT_FALSE(listed(old.id));
}

TEST_F(ReplaceContentTest, PiecesLeftBehindByAFailedDeletionAreNotRead) {
  DriveItem old = put("b.bin", pattern(static_cast<size_t>(kMiB + 10), 6));
  files.fault = [](const std::string& method) -> std::optional<Error> {
    if (method == "channels.deleteMessages") return telegramError("CHANNEL_INVALID");
    return std::nullopt;
  };
  const std::string fresh = "conteúdo novo";
  DriveItem item = replace(old, memorySource("b.bin", fresh));
  // Two parts remain listed because deleting the old piece failed, yet totalParts 1 limits readers
  // to the new one, as the full read and the ranged read both show.
  EXPECT_EQ(item.parts.size(), 2u);  // the old piece 1 is still in the channel
  EXPECT_EQ(item.totalParts, 1);
  EXPECT_EQ(readBack(item), fresh);
  FileReader reader(io.get_executor(), files);
  EXPECT_EQ(runTask(io, reader.readRange(item, 0, static_cast<int64_t>(fresh.size()))), fresh);
}

TEST_F(ReplaceContentTest, EmptyFilesAndEmptyContents) {
  // An empty file is a message without a document: it is sent anew under
  // the same id.
  DriveItem empty = put("vazio.txt", "", "text/plain");
  ASSERT_TRUE(empty.parts.empty());
  // Filling an empty file deletes its old message and sends a new one under the same id, leaving a
  // single index entry.
  DriveItem filled = replace(empty, memorySource("vazio.txt", "abc", "text/plain"));
  EXPECT_EQ(filled.id, empty.id);
  EXPECT_EQ(files.deleted, std::vector<int64_t>{empty.metaMsgId});
  EXPECT_NE(filled.metaMsgId, empty.metaMsgId);
  EXPECT_EQ(readBack(filled), "abc");
  ASSERT_TRUE(listed(empty.id));
  EXPECT_EQ(index.items().size(), 1u);
  // An empty content is kept as one line feed.
  DriveItem cleared = replace(filled, memorySource("vazio.txt", "", "text/plain"));
  EXPECT_EQ(cleared.size, 1);
  EXPECT_EQ(readBack(cleared), "\n");
  EXPECT_EQ(cleared.hash, fingerprintOf("\n"));
}

TEST_F(ReplaceContentTest, VaultContentIsNamedByIdWithThePlainSizeAndType) {
  DriveItem old = put("segredo.txt", "texto claro", "text/plain");
  // Sixty-four pattern bytes stand for ciphertext, while VaultContent gives the plain size 11 and
  // type that the item reports.
  DriveItem item = replace(old, memorySource("x", pattern(64, 7)), VaultContent{11, "text/plain"});
  EXPECT_TRUE(item.enc);
  EXPECT_EQ(item.size, 11);
  EXPECT_EQ(item.mime, "text/plain");
  // Vault items carry no content hash.
  EXPECT_FALSE(item.hash);
  const auto* doc = files.docOfMessage(item.metaMsgId);
  EXPECT_EQ(doc->fileName, "cofre-" + old.id + ".bin");
  EXPECT_EQ(doc->remote.mime, "application/octet-stream");
  EXPECT_EQ(files.edited, std::vector<int64_t>{old.metaMsgId});
}

TEST_F(ReplaceContentTest, NewContentGoesToTheBlobCacheAndTheSourceIsClosed) {
  const auto dir = std::filesystem::temp_directory_path() / ("vantor-replace-" + std::to_string(::getpid()));
  // Removing the directory first keeps leftovers from earlier runs out of the cache.
  std::filesystem::remove_all(dir);
  blobs = std::make_unique<BlobCache>(dir, false, [] { return kNow; });
  DriveItem old = put("c.txt", "antes", "text/plain");
  // The old content is cached under the old record so the test can check that it is no longer
  // served once the record changes.
  blobs->put(old.id, "antes", "text/plain", std::nullopt, &old);
  int closed = 0;
  UploadSource content = memorySource("c.txt", "depois", "text/plain");
  content.close = [&closed]() -> Task<void> {
    ++closed;
    co_return;
  };
  DriveItem item = replace(old, std::move(content));
  // The source is closed exactly once after a successful replacement.
  EXPECT_EQ(closed, 1);
  auto hit = blobs->get(item.id, &item);
  ASSERT_TRUE(hit);
  std::ifstream in(hit->path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "depois");
  EXPECT_FALSE(blobs->get(old.id, &old));  // the old content is not served for the old record
  // Vault ciphertext is never cached; a failed replacement still closes.
  files.fault = [](const std::string& m) -> std::optional<Error> {
    // Failing the piece upload makes this replacement throw, which still closes the source,
    // raising the count to two.
    if (m == "upload.saveFilePart") return telegramError("FILE_PARTS_INVALID");
    return std::nullopt;
  };
  UploadSource failing = memorySource("c.txt", "nunca", "text/plain");
  failing.close = [&closed]() -> Task<void> {
    ++closed;
    co_return;
  };
  EXPECT_THROW(replace(item, std::move(failing)), Error);
  EXPECT_EQ(closed, 2);
  // The cache is destroyed before its directory is removed.
  blobs.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantor::engine
