/*
 * Tests for DriveIndex and for the JSON form of its snapshots. Small builders turn caption fields
 * into MessageInfo values, which are ingested in chosen or permuted orders. The tests then read
 * back items(), item(), piece lists, lookup(), shared-document lists, orphan messages and
 * changes(). Snapshot tests pass an index through toJson and snapshotFromJson and check what is
 * kept, what is skipped one entry at a time, and which stored copies are refused.
 */
#include "engine/model/drive_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vantor::engine {
namespace {

// A folder meta message, kind "d". Its document size is 0 and it has no thumbnail, so only the
// caption matters.
MessageInfo folderMsg(int64_t msgId, const std::string& id, const std::string& name,
                      const std::string& parent = "root") {
  OrderedJson j = {{"v", 1}, {"k", "d"}, {"id", id}, {"p", parent}, {"n", name}, {"c", 1}, {"u", 1}};
  return {msgId, captionFor(CaptionMeta{j}), 0, false};
}

// A file meta message. `np` is the total piece count, and `docSize` becomes the size of piece 0,
// because the meta message's own document is piece 0 (see OlderMetaTakesOverPieceZero, which
// expects {10, 0, 7}).
MessageInfo fileMsg(int64_t msgId, const std::string& id, const std::string& name, int64_t size, int np,
                    int64_t docSize, bool thumb = false, const std::string& parent = "root") {
  OrderedJson j = {{"v", 1}, {"k", "f"}, {"id", id}, {"p", parent}, {"n", name}, {"s", size},
                   {"m", "application/octet-stream"}, {"c", 1}, {"u", 1}, {"np", np}};
  return {msgId, captionFor(CaptionMeta{j}), docSize, thumb};
}

// A piece message for piece `i` of `np`. Its document size is the size the piece gets in the
// item's parts.
MessageInfo pieceMsg(int64_t msgId, const std::string& id, int i, int np, int64_t docSize) {
  OrderedJson j = {{"v", 1}, {"k", "p"}, {"id", id}, {"i", i}, {"np", np}};
  return {msgId, captionFor(CaptionMeta{j}), docSize, false};
}

// A shared-document caption of one kind and revision. Passing `docSize` 0 makes a caption without
// a document, which the index ignores.
MessageInfo sharedMsg(int64_t msgId, SharedKind kind, int64_t rev, int64_t docSize = 100) {
  return {msgId, sharedCaptionFor({rev, "Windows", kind}), docSize, false};
}

std::vector<std::string> names(const DriveIndex& index) {
  std::vector<std::string> out;
  for (const DriveItem& i : index.items()) out.push_back(i.name);
  return out;
}

using Names = std::vector<std::string>;

// Runs twice, once with each arrival order. Both runs must end with msg 10 defining the item, and
// with the later ingest of msg 20 changing nothing.
TEST(DriveIndex, OldestMetaOfAnIdWinsInEitherOrder) {
  for (bool olderFirst : {true, false}) {
    SCOPED_TRACE(olderFirst ? "older first" : "newer first");
    DriveIndex index;
    const MessageInfo older = folderMsg(10, "a", "original");
    const MessageInfo newer = folderMsg(20, "a", "duplicate");
    index.ingest(olderFirst ? older : newer);
    index.ingest(olderFirst ? newer : older);
    // A repeat of the newer one (a later difference) changes nothing.
    index.ingest(newer);
    ASSERT_EQ(names(index), Names{"original"});
    EXPECT_EQ(index.items()[0].metaMsgId, 10);
    EXPECT_EQ(index.messagesOf("a"), std::vector<int64_t>{10});
    // Message 20 has no mapping at all, which is why removing it below leaves the item alone.
    EXPECT_FALSE(index.lookup(20)) << "the duplicate is not tracked, so never deleted with the item";
    // Deleting the duplicate's message does not touch the item.
    index.remove({20});
    EXPECT_EQ(names(index), Names{"original"});
    index.remove({10});
    EXPECT_TRUE(index.items().empty());
  }
}

// The newer meta arrives first and makes piece 0 {20, 0, 5}. The older meta then replaces both the
// definition and piece 0, which becomes {msgId 10, index 0, size 7}.
TEST(DriveIndex, OlderMetaTakesOverPieceZero) {
  DriveIndex index;
  index.ingest(fileMsg(20, "f", "new copy", 5, 1, 5));
  index.ingest(fileMsg(10, "f", "first", 7, 1, 7));
  auto items = index.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "first");
  EXPECT_EQ(items[0].parts, (std::vector<PartRef>{{10, 0, 7}}));
}

TEST(DriveIndex, FileListedOnlyWhenEveryPieceArrived) {
  // Every arrival order of the meta and its two further pieces.
  std::vector<MessageInfo> msgs = {fileMsg(30, "big", "big.iso", 5000, 3, 2000), pieceMsg(31, "big", 1, 3, 2000),
                                   pieceMsg(32, "big", 2, 3, 1000)};
  // next_permutation starts from the sorted order {0,1,2}, so the loop visits all six arrival
  // orders exactly once.
  std::vector<int> order = {0, 1, 2};
  do {
    DriveIndex index;
    for (size_t n = 0; n < order.size(); ++n) {
      index.ingest(msgs[order[n]]);
      const bool last = n + 1 == order.size();
      // The file needs pieces 0, 1 and 2, so it appears only after the third message, whatever
      // that message is.
      ASSERT_EQ(index.items().size(), last ? 1u : 0u) << "after " << n + 1 << " messages";
    }
    const DriveItem f = index.items()[0];
    // PartRef reads {msgId, index, size}. Each size comes from the document size of the message
    // that carries that piece.
    EXPECT_EQ(f.parts, (std::vector<PartRef>{{30, 0, 2000}, {31, 1, 2000}, {32, 2, 1000}}));
    EXPECT_EQ(f.totalParts, 3);
    EXPECT_EQ(index.messagesOf("big"), (std::vector<int64_t>{30, 31, 32}));
    // Losing a piece hides the file again.
    index.remove({31});
    EXPECT_TRUE(index.items().empty());
  } while (std::next_permutation(order.begin(), order.end()));
}

// item(id) answers what items() lists for that id: an incomplete file is
// not listed, and a folder in a circle keeps the parent the circle rule gave it.
TEST(DriveIndex, OneItemIsWhatTheWholeListHoldsForIt) {
  // The setup builds several cases. a and b name each other as parent, which makes a circle. c
  // sits under a. big declares 2 pieces but only piece 0 arrives. d and lost name an unknown
  // parent. odd names a file as parent. kept sits under d.
  DriveIndex index;
  index.ingest(folderMsg(10, "a", "A", "b"));
  index.ingest(folderMsg(11, "b", "B", "a"));
  index.ingest(folderMsg(12, "c", "C", "a"));
  index.ingest(fileMsg(20, "big", "big.iso", 5000, 2, 3000));
  index.ingest(fileMsg(21, "small", "small.txt", 10, 1, 10, true));
  // Moved into a folder deleted for good elsewhere, or named under a file.
  index.ingest(folderMsg(13, "d", "D", "gone"));
  index.ingest(fileMsg(22, "lost", "lost.txt", 10, 1, 10, false, "gone"));
  index.ingest(fileMsg(23, "odd", "odd.txt", 10, 1, 10, false, "small"));
  index.ingest(fileMsg(24, "kept", "kept.txt", 10, 1, 10, false, "d"));
  const std::vector<DriveItem> all = index.items();
  // "unknown" was never ingested, so item() and the whole list must both give nothing for it.
  for (const std::string id : {"a", "b", "c", "d", "big", "small", "lost", "odd", "kept", "unknown"}) {
    std::optional<DriveItem> listed;
    for (const DriveItem& i : all)
      if (i.id == id) listed = i;
    EXPECT_EQ(index.item(id), listed) << id;
  }
  EXPECT_FALSE(index.item("big"));
  ASSERT_TRUE(index.item("a"));
  EXPECT_EQ(index.item("a")->parentId, "root") << "the circle is broken at its smallest folder";
  for (const char* id : {"d", "lost", "odd"}) {
    ASSERT_TRUE(index.item(id)) << id;
    EXPECT_EQ(index.item(id)->parentId, "root") << id << " is shown at the top level";
  }
  EXPECT_EQ(index.item("kept")->parentId, "d");
  // Only what is shown changes: the caption keeps the parent it names.
  EXPECT_EQ(index.meta("lost")->meta.text("p"), "gone");
}

// Uploads look for same-content files this way: the listed files of one
// size and fingerprint, in the order they were first seen.
TEST(DriveIndex, FilesWithAFingerprint) {
  // The hash is passed as JSON so that a non-text value can be tested. The document size equals
  // the size, so each single-piece file is complete at once.
  const auto file = [](int64_t msgId, const std::string& id, int64_t size, const OrderedJson& hash, int np = 1) {
    OrderedJson j = {{"v", 1}, {"k", "f"}, {"id", id}, {"p", "root"}, {"n", id}, {"s", size},
                     {"m", "text/plain"}, {"c", 1}, {"u", 1}, {"np", np}, {"h", hash}};
    return MessageInfo{msgId, captionFor(CaptionMeta{j}), size, false};
  };
  DriveIndex index;
  index.ingest(file(12, "later", 10, "abc"));
  index.ingest(file(11, "first", 10, "abc"));
  index.ingest(file(13, "other-size", 11, "abc"));
  index.ingest(file(14, "other-hash", 10, "abd"));
  index.ingest(file(15, "hash-not-text", 10, 7));
  index.ingest(file(16, "incomplete", 10, "abc", 2));
  index.ingest(folderMsg(17, "folder", "abc"));
  std::vector<std::string> ids;
  for (const DriveItem& i : index.filesWithFingerprint(10, "abc")) ids.push_back(i.id);
  // The ids come in first-seen order: "later" (msg 12) was ingested before "first" (msg 11). Left
  // out are a different size, a different hash, a numeric hash, a file still missing piece 1, and
  // a folder named "abc".
  EXPECT_EQ(ids, (std::vector<std::string>{"later", "first"}));
  EXPECT_TRUE(index.filesWithFingerprint(10, "zzz").empty());
}

TEST(DriveIndex, EmptyFileIsListedWithoutPieces) {
  DriveIndex index;
  // A file with size 0 and np 0 is listed with totalParts 1 and an empty parts list, so zero
  // pieces are enough to complete it.
  index.ingest(fileMsg(5, "e", "vazio.txt", 0, 0, 0));
  auto items = index.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].size, 0);
  EXPECT_EQ(items[0].totalParts, 1);
  EXPECT_TRUE(items[0].parts.empty());
}

TEST(DriveIndex, FolderAlwaysListedAndThumbOnlyForFiles) {
  DriveIndex index;
  index.ingest(folderMsg(1, "d", "Docs"));
  index.ingest(fileMsg(2, "p", "foto.jpg", 10, 1, 10, true));
  auto items = index.items();
  ASSERT_EQ(items.size(), 2u);
  // The folder was ingested first, so it comes first in the list, even though a file follows.
  EXPECT_EQ(items[0].name, "Docs") << "first-seen order";
  EXPECT_FALSE(items[0].hasThumb);
  EXPECT_TRUE(items[1].hasThumb);
}

TEST(DriveIndex, TagRemovedAndRestoredByEdits) {
  DriveIndex index;
  const MessageInfo original = fileMsg(7, "f", "notas.txt", 3, 1, 3);
  index.ingest(original);
  ASSERT_EQ(names(index), Names{"notas.txt"});

  struct Edit {
    std::string text;
    Names expected;
  };
  // Each edit re-ingests msg 7 with new text. Removing the caption tag hides the item. The title
  // before "#vantor " can change freely. Dropping the last character breaks the JSON, which also
  // hides the item.
  const Edit edits[] = {
      {"📄 notas.txt", {}},                                           // tag removed
      {original.text, {"notas.txt"}},                                 // restored
      {"meu título\n" + original.text.substr(original.text.find("#vantor ")), {"notas.txt"}},  // title edited
      {original.text.substr(0, original.text.size() - 1), {}},        // JSON broken
      {original.text, {"notas.txt"}},
  };
  for (const Edit& e : edits) {
    const uint64_t before = index.changes();
    index.ingest({7, e.text, 3, false});
    EXPECT_EQ(names(index), e.expected) << e.text;
    // Every edit must raise changes(), including those that only hide or restore the item.
    EXPECT_GT(index.changes(), before);
  }
  // After the final restore, piece 0 is again msg 7 with size 3.
  EXPECT_EQ(index.items()[0].parts, (std::vector<PartRef>{{7, 0, 3}}));
}

TEST(DriveIndex, MessageEditedToAnotherItemGivesUpTheOldOne) {
  DriveIndex index;
  // The same msg 3 is first the meta of "a" and then edited into the meta of "b". The index must
  // drop "a" rather than keep both.
  index.ingest(folderMsg(3, "a", "A"));
  index.ingest(folderMsg(3, "b", "B"));
  EXPECT_EQ(names(index), Names{"B"});
  EXPECT_EQ(index.meta("a"), nullptr);

  // A piece whose index changes by an edit leaves no stale piece behind.
  index.ingest(fileMsg(10, "f", "f.bin", 10, 3, 4));
  index.ingest(pieceMsg(11, "f", 1, 3, 4));
  // Msg 11 is re-edited from piece 1 to piece 2. Piece 1 is no longer present, so f (3 pieces) is
  // incomplete and only folder B is listed.
  index.ingest(pieceMsg(11, "f", 2, 3, 4));
  EXPECT_EQ(names(index), Names{"B"}) << "piece 1 is missing now";
  EXPECT_EQ(index.messagesOf("f"), (std::vector<int64_t>{10, 11}));
}

TEST(DriveIndex, DeletingAnOlderCopyOfAPieceKeepsTheNewerOne) {
  DriveIndex index;
  // Two messages, 11 and 12, both carry piece 1 of f.
  index.ingest(fileMsg(10, "f", "f.bin", 10, 2, 6));
  index.ingest(pieceMsg(11, "f", 1, 2, 4));
  index.ingest(pieceMsg(12, "f", 1, 2, 4));  // the same piece sent again
  index.remove({11});
  ASSERT_EQ(index.items().size(), 1u);
  EXPECT_EQ(index.items()[0].parts[1].msgId, 12);
}

TEST(DriveIndex, NewestCopyOfAPieceHoldsItInEitherOrder) {
  // A device pulling meets the copies oldest first, one scanning the
  // history newest first: both must list the same message for the piece.
  for (bool olderFirst : {true, false}) {
    SCOPED_TRACE(olderFirst ? "older first" : "newer first");
    DriveIndex index;
    index.ingest(fileMsg(10, "f", "f.bin", 10, 2, 6));
    const MessageInfo older = pieceMsg(11, "f", 1, 2, 4);
    const MessageInfo newer = pieceMsg(12, "f", 1, 2, 4);
    index.ingest(olderFirst ? older : newer);
    index.ingest(olderFirst ? newer : older);
    index.ingest(older);  // a later difference repeating it changes nothing
    ASSERT_EQ(index.items().size(), 1u);
    // Msg 12, the higher id, holds the piece whichever copy arrived first.
    EXPECT_EQ(index.items()[0].parts[1].msgId, 12);
    // The older copy still maps to piece 1, so deleting it later is recognised and leaves piece 1
    // held by msg 12.
    EXPECT_EQ(index.lookup(11), (MessageRef{"f", MessageRef::Type::Part, 1}));
    // Deleting the older copy keeps the piece; deleting the newer one
    // leaves the file incomplete, on either device.
    index.remove({11});
    ASSERT_EQ(index.items().size(), 1u);
    index.remove({12});
    EXPECT_TRUE(index.items().empty());
  }
}

TEST(DriveIndex, PieceCaptionsThatCannotBePieces) {
  // The three captions are a piece with no index, one with index 0 (the meta message's own
  // document) and one with a negative index. None of them may map msg 11 or add a piece.
  for (const char* text : {"t\n#vantor {\"k\":\"p\",\"id\":\"f\",\"np\":2}", "t\n#vantor {\"k\":\"p\",\"id\":\"f\",\"i\":0}",
                           "t\n#vantor {\"k\":\"p\",\"id\":\"f\",\"i\":-3}"}) {
    DriveIndex index;
    index.ingest(fileMsg(10, "f", "f.bin", 6, 1, 6));
    index.ingest({11, text, 9, false});
    ASSERT_EQ(index.items().size(), 1u) << text;
    EXPECT_EQ(index.items()[0].parts, (std::vector<PartRef>{{10, 0, 6}})) << text;
    EXPECT_FALSE(index.lookup(11)) << text;
  }
}

TEST(DriveIndex, SharedDocumentMessages) {
  DriveIndex index;
  index.ingest(sharedMsg(50, SharedKind::Data, 1000));
  index.ingest(sharedMsg(40, SharedKind::Data, 900));
  index.ingest(sharedMsg(45, SharedKind::Faces, 7));
  index.ingest(sharedMsg(60, SharedKind::Tree, 321));
  // A shared caption without a document is nothing at all.
  index.ingest(sharedMsg(70, SharedKind::Data, 5, 0));

  // Ascending by message id: msg 40 comes before msg 50 although 50 was ingested first. Faces,
  // Tree and the ignored msg 70 are not in the Data list.
  EXPECT_EQ(index.dataMessages(), (std::vector<DataMessage>{{40, 900}, {50, 1000}}));
  EXPECT_EQ(index.dataMessages(SharedKind::Faces), (std::vector<DataMessage>{{45, 7}}));
  EXPECT_EQ(index.dataMessages(SharedKind::Tree), (std::vector<DataMessage>{{60, 321}}));
  EXPECT_TRUE(index.dataMessages(SharedKind::Music).empty());
  EXPECT_TRUE(index.items().empty());
  // The result is 70 even though msg 70 was ignored, so maxMsgId counts every ingested message id.
  EXPECT_EQ(index.maxMsgId(), 70);

  // A data message edited into another kind moves; edited into an item it
  // stops being a document; deleted, it is gone.
  index.ingest(sharedMsg(50, SharedKind::Music, 1001));
  EXPECT_EQ(index.dataMessages(), (std::vector<DataMessage>{{40, 900}}));
  EXPECT_EQ(index.dataMessages(SharedKind::Music), (std::vector<DataMessage>{{50, 1001}}));
  index.ingest(fileMsg(40, "x", "x.bin", 100, 1, 100));
  EXPECT_TRUE(index.dataMessages().empty());
  EXPECT_EQ(names(index), Names{"x.bin"});
  // And an item message edited into a shared document drops the item.
  index.ingest(sharedMsg(40, SharedKind::Data, 1));
  EXPECT_TRUE(index.items().empty());
  EXPECT_EQ(index.dataMessages(), (std::vector<DataMessage>{{40, 1}}));
  index.remove({40, 45});
  EXPECT_TRUE(index.dataMessages().empty());
  EXPECT_TRUE(index.dataMessages(SharedKind::Faces).empty());
}

TEST(DriveIndex, OrphanPiecesAfterTheMetaIsDeleted) {
  DriveIndex index;
  index.ingest(fileMsg(10, "f", "f.bin", 10, 3, 4));
  index.ingest(pieceMsg(11, "f", 1, 3, 4));
  index.ingest(pieceMsg(12, "f", 2, 3, 2));
  index.ingest(pieceMsg(20, "g", 1, 2, 4));  // an upload whose meta is not sent yet
  index.ingest(fileMsg(30, "h", "h.bin", 4, 1, 4));
  // Only msg 20 is an orphan here. Item g has no meta, while f and h have one.
  EXPECT_EQ(index.orphanMessages(100), std::vector<int64_t>{20});
  // Deleting f's meta turns pieces 11 and 12 into orphans, and messagesOf still reports them.
  index.remove({10});
  EXPECT_EQ(index.meta("f"), nullptr);
  struct Case {
    int64_t bound;
    std::vector<int64_t> expected;
  };
  // The bound is exclusive: with bound 20, msg 20 is left out, and with bound 11, msg 11 is left
  // out.
  for (const Case& c : {Case{100, {11, 12, 20}}, Case{20, {11, 12}}, Case{11, {}}}) {
    EXPECT_EQ(index.orphanMessages(c.bound), c.expected) << c.bound;
  }
  EXPECT_EQ(index.messagesOf("f"), (std::vector<int64_t>{11, 12}));
}

// changes() must move only with item and piece mappings. Shared documents and removal of an
// unknown message id leave it as it is.
TEST(DriveIndex, ChangesCountsMappingEdits) {
  DriveIndex index;
  uint64_t c = index.changes();
  index.ingest(folderMsg(1, "a", "A"));
  EXPECT_GT(index.changes(), c);
  c = index.changes();
  index.ingest(sharedMsg(2, SharedKind::Data, 1));
  EXPECT_EQ(index.changes(), c) << "shared documents do not make the tree stale";
  index.remove({99});
  EXPECT_EQ(index.changes(), c) << "unknown message";
  index.remove({1});
  EXPECT_GT(index.changes(), c);
}

// Writes the snapshot as JSON text and parses it back. If parsing fails, the test is marked failed
// and an empty snapshot is returned.
IndexSnapshot throughJson(const IndexSnapshot& s) {
  auto back = snapshotFromJson(OrderedJson::parse(toJson(s).dump()));
  EXPECT_TRUE(back);
  return back.value_or(IndexSnapshot{});
}

TEST(IndexSnapshot, RoundTripKeepsEverything) {
  // The index holds every kind of entry: a complete three-piece file, an incomplete upload, an
  // orphan piece, a duplicate folder meta, two shared kinds and an empty file.
  DriveIndex index;
  index.ingest(folderMsg(1, "d", "Docs"));
  index.ingest(fileMsg(2, "f", "big.iso", 10, 3, 4, true));
  index.ingest(pieceMsg(3, "f", 1, 3, 4));
  index.ingest(pieceMsg(4, "f", 2, 3, 2));
  index.ingest(fileMsg(5, "u", "uploading.bin", 10, 2, 6));  // incomplete
  index.ingest(pieceMsg(6, "o", 1, 2, 9));                    // orphan
  index.ingest(folderMsg(7, "d", "Docs duplicate"));
  index.ingest(sharedMsg(8, SharedKind::Data, 111));
  index.ingest(sharedMsg(9, SharedKind::Things, 222));
  index.ingest(fileMsg(10, "e", "empty", 0, 0, 0));

  const IndexSnapshot snap = index.snapshot();
  const IndexSnapshot read = throughJson(snap);
  EXPECT_EQ(read, snap);
  DriveIndex back = DriveIndex::fromSnapshot(read);
  EXPECT_EQ(back.items(), index.items());
  EXPECT_EQ(back.dataMessages(), index.dataMessages());
  EXPECT_EQ(back.dataMessages(SharedKind::Things), index.dataMessages(SharedKind::Things));
  EXPECT_EQ(back.orphanMessages(100), index.orphanMessages(100));
  EXPECT_EQ(back.messagesOf("f"), index.messagesOf("f"));
  // The restored index takes maxMsgId 10 from the snapshot contents. changes() starts again at 0.
  EXPECT_EQ(back.maxMsgId(), 10);
  EXPECT_EQ(back.changes(), 0u);
  EXPECT_EQ(back.snapshot(), snap);
  // Piece 0 of a meta message is no separate message mapping after reload.
  EXPECT_EQ(back.lookup(2), (MessageRef{"f", MessageRef::Type::Meta, 0}));
  // The reloaded index keeps applying the same rules.
  back.ingest(pieceMsg(11, "u", 1, 2, 4));
  EXPECT_EQ(back.items().size(), index.items().size() + 1);
}

TEST(IndexSnapshot, ForNothingIsEmpty) {
  DriveIndex empty = DriveIndex::fromSnapshot(std::nullopt);
  EXPECT_TRUE(empty.items().empty());
  EXPECT_EQ(empty.maxMsgId(), 0);
  EXPECT_EQ(empty.snapshot(), IndexSnapshot{});
}

TEST(IndexSnapshot, FormAndLenientReading) {
  IndexSnapshot s;
  s.metas.push_back({*metaFromJson(OrderedJson{{"v", 1}, {"k", "d"}, {"id", "a"}, {"n", "A"}}), 5, false});
  s.parts.push_back({"f", {9, 1, 100}});
  s.data.push_back({3, 17, SharedKind::Data});
  s.data.push_back({4, 18, SharedKind::Faces});
  // Data rows are written as [msgId, rev] for the Data kind and as [msgId, rev, kind name] for
  // every other kind.
  EXPECT_EQ(toJson(s).dump(),
            R"({"metas":[{"meta":{"v":1,"k":"d","id":"a","n":"A"},"msgId":5,"hasThumb":false}],)"
            R"("parts":[{"id":"f","part":{"msgId":9,"index":1,"size":100}}],"data":[[3,17],[4,18,"faces"]]})");

  // Broken entries are skipped one by one.
  auto read = snapshotFromJson(OrderedJson::parse(R"({"metas":[
      {"meta":{"k":"d","id":"ok"},"msgId":1},
      {"meta":{"k":"d"},"msgId":2}, {"meta":{"k":"p","id":"p"},"msgId":3}, {"msgId":4}, 7,
      {"meta":{"k":"f","id":"ok2"},"msgId":"x"}],
    "parts":[{"id":"f","part":{"msgId":9,"index":1}}, {"id":"f","part":{"index":1}}, {"part":{"msgId":1,"index":1}}],
    "data":[[1,2],[1],["a",2],[5,6,"unknown-kind"],[7,8,"music"]]})"));
  // Kept are meta "ok", the part without a size (read as size 0) and rows [1,2] and [7,8,"music"].
  // Dropped are metas without an id, with piece kind, without meta, that are not objects, or that
  // have a text msgId; parts without msgId or id; and rows that are too short, have a text msgId
  // or name an unknown kind.
  ASSERT_TRUE(read);
  ASSERT_EQ(read->metas.size(), 1u);
  EXPECT_EQ(read->metas[0].meta.id(), "ok");
  EXPECT_EQ(read->parts, (std::vector<SnapshotPart>{{"f", {9, 1, 0}}}));
  EXPECT_EQ(read->data, (std::vector<SnapshotData>{{1, 2, SharedKind::Data}, {7, 8, SharedKind::Music}}));

  // A top level that is not an object, a missing "metas" or a "metas" that is not an array rejects
  // the whole snapshot.
  for (const char* bad : {R"([])", R"({})", R"({"metas":{}})", R"("x")"})
    EXPECT_FALSE(snapshotFromJson(OrderedJson::parse(bad))) << bad;
}

TEST(IndexSnapshot, LocalCopyOfAnotherAccountIsIgnored) {
  DriveIndex index;
  index.ingest(folderMsg(1, "d", "Docs"));
  // The stored copy carries the channel key and pts 42 next to the snapshot.
  const OrderedJson stored = toJson(LocalIndex{channelKey(111, 999), 42, index.snapshot()});
  EXPECT_EQ(channelKey(111, 999), "111:999");

  auto mine = localIndexFromJson(OrderedJson::parse(stored.dump()), "111:999");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->pts, 42);
  EXPECT_EQ(DriveIndex::fromSnapshot(mine->index).items(), index.items());

  for (const char* key : {"222:999", "111:998", "", "111:999 "})
    EXPECT_FALSE(localIndexFromJson(stored, key)) << key;
  EXPECT_FALSE(localIndexFromJson(OrderedJson::parse(R"({"key":"111:999","pts":1})"), "111:999"));
}

TEST(IndexSnapshot, TreeDocumentChecks) {
  IndexSnapshot s;
  s.metas.push_back({*metaFromJson(OrderedJson{{"k", "d"}, {"id", "a"}}), 5, false});
  // The tree document is written with version 1, the channel as text, pts, time and index, in that
  // order.
  const OrderedJson tree = toJson(TreeSnapshot{"12345", 500, 1700000000000, s});
  EXPECT_TRUE(tree.dump().starts_with(R"({"v":1,"ch":"12345","pts":500,"at":1700000000000,"index":{)"));

  struct Case {
    std::function<void(OrderedJson&)> change;
    std::string channel;
    int64_t currentPts;
    bool loads;
  };
  // A tree loads only with the same channel (given as text or number), version 1, pts present and
  // greater than the current pts, and an index that has "metas". An array instead of an object is
  // refused.
  const Case cases[] = {
      {[](OrderedJson&) {}, "12345", 499, true},
      {[](OrderedJson& j) { j["ch"] = 12345; }, "12345", 0, true},
      {[](OrderedJson&) {}, "12345", 500, false},  // not newer than what we have
      {[](OrderedJson&) {}, "12345", 900, false},
      {[](OrderedJson&) {}, "54321", 0, false},    // another channel
      {[](OrderedJson& j) { j["v"] = 2; }, "12345", 0, false},
      {[](OrderedJson& j) { j.erase("pts"); }, "12345", 0, false},
      {[](OrderedJson& j) { j["index"].erase("metas"); }, "12345", 0, false},
      {[](OrderedJson& j) { j = OrderedJson::array(); }, "12345", 0, false},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    OrderedJson j = tree;
    cases[n].change(j);
    auto t = treeFromJson(j, cases[n].channel, cases[n].currentPts);
    EXPECT_EQ(t.has_value(), cases[n].loads) << "case " << n;
    if (t) {
      EXPECT_EQ(t->index, s);
    }
  }
}

}  // namespace
}  // namespace vantor::engine
