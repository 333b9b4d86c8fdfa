/*
 * Exercises the World's file paths end to end. It covers part uploads with their size and count
 * rules, the checks made when an upload is sent as media, and downloads through getFile with
 * offset and limit rules. It also covers expiring file references, data-centre migration,
 * thumbnails, photos, media edits and foreign posts. FilesTest signs in one caller and makes a
 * channel in SetUp. Its upload helper saves the parts and sends them as a named document with a
 * caption, so most tests start from a real channel message.
 */
#include "base/random.h"
#include "tgemu/test_support.h"

namespace vantor::tgemu {
namespace {

using testing::WorldTest;
constexpr int kKiB = 1024;
// 512 KiB is the largest small-file part PartRules accepts. It also divides 1 MiB, so getFile
// reads in these steps never cross a MiB boundary.
constexpr int kPart = 512 * kKiB;

// Reduces a reply to "ok" or its error message, so table cases compare a single string.
template <typename T>
std::string errText(const Reply<T>& r) {
  return r.ok() ? "ok" : r.error().message;
}

// A 2×1 baseline JPEG header is all imageSize needs.
std::string tinyJpeg(int w, int h) {
  // Height is written before width, each as two big-endian bytes, at the offsets imageSize reads
  // from a frame header.
  std::string j = "\xFF\xD8\xFF\xE0";
  j += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  j += "\xFF\xC0";
  j += std::string("\x00\x11\x08", 3);
  j += static_cast<char>(h >> 8);
  j += static_cast<char>(h & 255);
  j += static_cast<char>(w >> 8);
  j += static_cast<char>(w & 255);
  j += std::string(12, '\x01');
  j += "\xFF\xD9";
  return j;
}

class FilesTest : public WorldTest {
 protected:
  // Every test runs as this signed-in caller, inside a channel it created.
  void SetUp() override {
    WorldTest::SetUp();
    c = signedIn(1);
    ch = channel(c);
  }
  // Uploads `bytes` in parts of `part` bytes and sends them as a document.
  Reply<Sent> upload(const std::string& bytes, int part, bool big, int64_t fileId,
                     std::optional<std::string> thumb = std::nullopt) {
    // Ceiling division: 3*kPart+12345 bytes in kPart parts gives 4 parts, the last one 12345 bytes
    // long.
    int parts = static_cast<int>((bytes.size() + part - 1) / part);
    for (int i = 0; i < parts; ++i) {
      std::string chunk = bytes.substr(size_t(i) * part, part);
      auto r = big ? world->saveBigFilePart(c, fileId, i, parts, chunk)
                   : world->saveFilePart(c, fileId, i, chunk);
      // The first refused part ends the upload, and its error becomes the reply.
      if (!r.ok()) return r.error();
    }
    InputMedia media;
    media.file = {fileId, parts, "dados.bin", "", big};
    media.mimeType = "application/octet-stream";
    DocAttribute name;
    name.fileName = "dados.bin";
    media.attributes.push_back(name);
    if (thumb) {
      // The thumbnail is saved as a one-part small file under the next id, so callers must leave
      // fileId+1 unused.
      EXPECT_TRUE(world->saveFilePart(c, fileId + 1, 0, *thumb).ok());
      media.thumb = InputFile{fileId + 1, 1, "thumb.jpg"};
    }
    // ORing in 1 makes the random value odd, and therefore never zero.
    return world->sendMedia(c, ch->id, ch->accessHash, media, "legenda", randomU64() | 1, false);
  }
  Document& docOf(const Sent& s) {
    // Follows the stored channel message to the World's own Document, so tests can alter that
    // object directly.
    return *world->documentById(world->channelById(ch->id)->messages.at(s.messageId).documentId);
  }
  FileLocation locationOf(Document& d, const std::string& thumb = "") {
    // Uses the reference that is current at this moment. An empty thumb names the document itself;
    // a size type such as "m" names one of its thumbnails.
    return {false, d.id, d.accessHash, world->currentReference(d.refs), thumb};
  }
  Caller c;
  const Channel* ch = nullptr;
};

TEST_F(FilesTest, PartRules) {
  // Small parts accept index 0 but refuse -1 and 4000, and may hold at most kPart bytes. Big parts
  // refuse a total of 0 or 4001 and an index equal to the total. Their middle parts must be whole
  // KiB and divide 512 KiB, so 3 KiB and 1000 bytes fail. Only the last part may be any size.
  struct Case {
    const char* name;
    bool big;
    int part, total, size;
    std::string expect;
  } cases[] = {
      {"small part", false, 0, 0, kPart, "ok"},
      {"part too big", false, 0, 0, kPart + 1, "FILE_PART_TOO_BIG"},
      {"empty part", false, 0, 0, 0, "FILE_PART_EMPTY"},
      {"negative part", false, -1, 0, kKiB, "FILE_PART_INVALID"},
      {"part past 4000", false, 4000, 0, kKiB, "FILE_PART_INVALID"},
      {"big part", true, 0, 20, kPart, "ok"},
      {"big total zero", true, 0, 0, kPart, "FILE_PARTS_INVALID"},
      {"big total past 4000", true, 0, 4001, kPart, "FILE_PARTS_INVALID"},
      {"big part past total", true, 20, 20, kPart, "FILE_PART_INVALID"},
      {"big middle part not a divisor", true, 3, 20, 3 * kKiB, "FILE_PART_SIZE_INVALID"},
      {"big middle part not whole KiB", true, 3, 20, 1000, "FILE_PART_SIZE_INVALID"},
      {"big last part any size", true, 19, 20, 1000, "ok"},
  };
  // Each case uses a new file id, so no earlier part has fixed a size or total for it.
  int64_t id = 500;
  for (auto& k : cases) {
    std::string bytes(k.size, 'x');
    auto r = k.big ? world->saveBigFilePart(c, ++id, k.part, k.total, bytes)
                   : world->saveFilePart(c, ++id, k.part, bytes);
    EXPECT_EQ(errText(r), k.expect) << k.name;
  }
  // Parts of one big file keep their size and their total.
  ASSERT_TRUE(world->saveBigFilePart(c, 900, 0, 4, std::string(128 * kKiB, 'a')).ok());
  EXPECT_EQ(errText(world->saveBigFilePart(c, 900, 1, 4, std::string(64 * kKiB, 'a'))),
            "FILE_PART_SIZE_CHANGED");
  EXPECT_EQ(errText(world->saveBigFilePart(c, 900, 1, 5, std::string(128 * kKiB, 'a'))),
            "FILE_PARTS_INVALID");
  EXPECT_EQ(errText(world->saveBigFilePart(c, 900, 3, 4, std::string(129 * kKiB, 'a'))),
            "FILE_PART_SIZE_INVALID");
  // Unsigned-in keys cannot upload.
  EXPECT_EQ(errText(world->saveFilePart(Caller{1, 999, 0}, 1, 0, "x")), "AUTH_KEY_UNREGISTERED");
}

TEST_F(FilesTest, MissingPartsAreFoundAtSendTime) {
  // Parts 0 and 2 of a declared three exist, so sending reports the first gap, part 1. File 11 has
  // no parts at all and reports part 0.
  ASSERT_TRUE(world->saveFilePart(c, 10, 0, std::string(kPart, 'a')).ok());
  ASSERT_TRUE(world->saveFilePart(c, 10, 2, std::string(10, 'c')).ok());
  InputMedia media;
  media.file = {10, 3, "x.bin"};
  auto r = world->sendMedia(c, ch->id, ch->accessHash, media, "", 1, false);
  EXPECT_EQ(errText(r), "FILE_PART_1_MISSING");
  media.file.id = 11;
  EXPECT_EQ(errText(world->sendMedia(c, ch->id, ch->accessHash, media, "", 2, false)),
            "FILE_PART_0_MISSING");
  // Parts of different sizes before the last.
  ASSERT_TRUE(world->saveFilePart(c, 10, 1, std::string(kPart / 2, 'b')).ok());
  // With part 1 now half the size of part 0, the parts before the last disagree.
  media.file.id = 10;
  EXPECT_EQ(errText(world->sendMedia(c, ch->id, ch->accessHash, media, "", 3, false)),
            "FILE_PART_SIZE_CHANGED");
  // The total differs from the big upload's declared total.
  ASSERT_TRUE(world->saveBigFilePart(c, 12, 0, 2, std::string(kPart, 'a')).ok());
  ASSERT_TRUE(world->saveBigFilePart(c, 12, 1, 2, "z").ok());
  // The big upload declared 2 parts, so media that claims 3 is refused.
  media.file = {12, 3, "x.bin", "", true};
  EXPECT_EQ(errText(world->sendMedia(c, ch->id, ch->accessHash, media, "", 4, false)),
            "FILE_PARTS_INVALID");
  // A wrong MD5 of a small file.
  ASSERT_TRUE(world->saveFilePart(c, 13, 0, "abc").ok());
  media.file = {13, 1, "x.bin", "00000000000000000000000000000000", false};
  EXPECT_EQ(errText(world->sendMedia(c, ch->id, ch->accessHash, media, "", 5, false)),
            "MD5_CHECKSUM_INVALID");
  media.file.md5 = "900150983cd24fb0d6963f7d28e17f72";  // md5("abc")
  EXPECT_TRUE(world->sendMedia(c, ch->id, ch->accessHash, media, "", 6, false).ok());
  // Caption limit.
  EXPECT_EQ(errText(world->sendMedia(c, ch->id, ch->accessHash, media, std::string(1025, 'a'), 7, false)),
            "MEDIA_CAPTION_TOO_LONG");
}

TEST_F(FilesTest, BigUploadRoundTripsThroughGetFile) {
  std::string bytes = randomBytes(3 * kPart + 12345);
  auto sent = upload(bytes, kPart, true, 20);
  ASSERT_TRUE(sent.ok()) << errText(sent);
  Document& d = docOf(sent.value());
  EXPECT_EQ(d.bytes->size(), bytes.size());
  EXPECT_EQ(d.attributes.at(0).fileName, "dados.bin");
  std::string got;
  // Reads in kPart steps until a reply comes back empty. Offsets 0 through 3*kPart return data,
  // the last only 12345 bytes; 4*kPart returns nothing and ends the loop.
  for (int64_t off = 0;; off += kPart) {
    auto part = world->getFile(c, locationOf(d), off, kPart, false);
    ASSERT_TRUE(part.ok()) << errText(part);
    if (part->bytes.empty()) break;
    got += part->bytes;
  }
  EXPECT_EQ(got, bytes);
}

TEST_F(FilesTest, GetFileOffsetAndLimitRules) {
  std::string bytes = randomBytes(3 * 1024 * kKiB - 100);
  auto sent = upload(bytes, kPart, true, 30);
  ASSERT_TRUE(sent.ok());
  Document& d = docOf(sent.value());
  // Offsets and limits must be multiples of 4 KiB, and limits must be at most 1 MiB and divide it.
  // The range must also stay inside one MiB: 768 KiB + 512 KiB ends at 1280 KiB, past the 1024 KiB
  // line. Precise mode relaxes the steps to 1 KiB but keeps the boundary, so 1023 KiB + 2 KiB
  // fails. An offset past the end gives an empty ok.
  struct Case {
    const char* name;
    int64_t offset;
    int limit;
    bool precise;
    std::string expect;
  } cases[] = {
      {"aligned", 4096, 4096, false, "ok"},
      {"whole MiB", 1024 * kKiB, 1024 * kKiB, false, "ok"},
      {"offset not 4 KiB", 1024, 4096, false, "OFFSET_INVALID"},
      {"negative offset", -4096, 4096, false, "OFFSET_INVALID"},
      {"limit not 4 KiB", 0, 1000, false, "LIMIT_INVALID"},
      {"limit over 1 MiB", 0, 2048 * kKiB, false, "LIMIT_INVALID"},
      {"limit not dividing 1 MiB", 0, 12 * kKiB, false, "LIMIT_INVALID"},
      {"crossing 1 MiB", 768 * kKiB, 512 * kKiB, false, "LIMIT_INVALID"},
      {"zero limit", 0, 0, false, "LIMIT_INVALID"},
      {"precise 1 KiB steps", 1024, 12 * kKiB, true, "ok"},
      {"precise still not crossing", 1023 * kKiB, 2 * kKiB, true, "LIMIT_INVALID"},
      {"past the end is empty", 8 * 1024 * kKiB, 4096, false, "ok"},
  };
  for (auto& k : cases) {
    auto r = world->getFile(c, locationOf(d), k.offset, k.limit, k.precise);
    EXPECT_EQ(errText(r), k.expect) << k.name;
    // Contents are compared only for offsets inside the file, since the past-the-end case returns
    // nothing to compare.
    if (r.ok() && k.offset < int64_t(bytes.size())) {
      EXPECT_EQ(r->bytes, bytes.substr(k.offset, k.limit)) << k.name;
    }
  }
  // The file is 100 bytes short of 3 MiB, so this last aligned 4 KiB block returns only the
  // remaining 3996 bytes.
  auto tail = world->getFile(c, locationOf(d), 3 * 1024 * kKiB - 4096, 4096, false);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(tail->bytes, bytes.substr(3 * 1024 * kKiB - 4096));
}

TEST_F(FilesTest, ReferencesExpire) {
  // With a 600 s TTL on the test clock, the first reference still works at 400 s even though a
  // newer one is current by then. At 601 s it has expired.
  faults->update([](FaultOptions& o) { o.referenceTtlSeconds = 600; });
  auto sent = upload("conteúdo", kPart, false, 40);
  ASSERT_TRUE(sent.ok());
  Document& d = docOf(sent.value());
  FileLocation loc = locationOf(d);
  EXPECT_TRUE(world->getFile(c, loc, 0, 4096, false).ok());
  clock->advanceSeconds(400);
  // Still valid, though a new one is handed out by now.
  EXPECT_TRUE(world->getFile(c, loc, 0, 4096, false).ok());
  EXPECT_NE(world->currentReference(d.refs), loc.fileReference);
  clock->advanceSeconds(201);
  EXPECT_EQ(errText(world->getFile(c, loc, 0, 4096, false)), "FILE_REFERENCE_EXPIRED");
  // An empty reference gets its own error, while unreadable reference bytes are treated as
  // expired.
  loc.fileReference.clear();
  EXPECT_EQ(errText(world->getFile(c, loc, 0, 4096, false)), "FILE_REFERENCE_EMPTY");
  loc.fileReference = "\x02garbage";
  EXPECT_EQ(errText(world->getFile(c, loc, 0, 4096, false)), "FILE_REFERENCE_EXPIRED");
  EXPECT_TRUE(world->getFile(c, locationOf(d), 0, 4096, false).ok());
  loc = locationOf(d);
  loc.accessHash ^= 1;
  EXPECT_EQ(errText(world->getFile(c, loc, 0, 4096, false)), "FILE_ID_INVALID");

  // Re-sending the document by id needs a live reference too.
  InputMedia again;
  // Sending an existing document by reference checks that reference too. A live one yields a
  // message pointing at the same document id, and a wrong access hash finds no media.
  again.kind = InputMedia::Kind::Document;
  again.ref = {d.id, d.accessHash, "\x02old"};
  EXPECT_EQ(errText(world->sendMedia(c, ch->id, ch->accessHash, again, "cópia", 77, false)),
            "FILE_REFERENCE_EXPIRED");
  again.ref.fileReference = world->currentReference(d.refs);
  auto copy = world->sendMedia(c, ch->id, ch->accessHash, again, "cópia", 78, false);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(docOf(copy.value()).id, d.id);
  again.ref.accessHash ^= 1;
  EXPECT_EQ(errText(world->sendMedia(c, ch->id, ch->accessHash, again, "x", 79, false)), "MEDIA_EMPTY");
}

TEST_F(FilesTest, DocumentsOnAnotherDataCentreMigrate) {
  auto sent = upload("abc", kPart, false, 50);
  ASSERT_TRUE(sent.ok());
  Document& d = docOf(sent.value());
  // Moving the stored document to data centre 2 makes getFile answer c with a 303 error that names
  // 2.
  d.dc = 2;
  auto r = world->getFile(c, locationOf(d), 0, 4096, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (RpcError{303, "FILE_MIGRATE_2"}));
  // Exporting for data centre 2 and importing the bytes on a new key authorizes that key, after
  // which the same location reads the file.
  auto ex = world->exportAuthorization(c, 2);
  Caller there{2, 555, 0};
  ASSERT_TRUE(world->importAuthorization(there, ex->userId, ex->bytes).ok());
  auto ok = world->getFile(there, locationOf(d), 0, 4096, false);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->bytes, "abc");
}

TEST_F(FilesTest, ThumbnailsBySize) {
  std::string jpeg = tinyJpeg(640, 480);
  auto sent = upload("video bytes", kPart, false, 60, jpeg);
  ASSERT_TRUE(sent.ok()) << errText(sent);
  Document& d = docOf(sent.value());
  // The 640×480 image yields one thumbnail, recorded as type m at 320×240. Fetching it by that
  // type returns the uploaded JPEG bytes unchanged, and the unknown type x is LOCATION_INVALID.
  ASSERT_EQ(d.thumbs.size(), 1u);
  EXPECT_EQ(d.thumbs[0].type, "m");
  EXPECT_EQ(d.thumbs[0].w, 320);
  EXPECT_EQ(d.thumbs[0].h, 240);
  auto t = world->getFile(c, locationOf(d, "m"), 0, 4096, false);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->bytes, jpeg);
  EXPECT_EQ(t->type, StorageType::Jpeg);
  EXPECT_EQ(errText(world->getFile(c, locationOf(d, "x"), 0, 4096, false)), "LOCATION_INVALID");
}

TEST_F(FilesTest, PhotosAndEditingMedia) {
  std::string jpeg = tinyJpeg(1000, 700);
  ASSERT_TRUE(world->saveFilePart(c, 70, 0, jpeg).ok());
  InputMedia photo;
  photo.kind = InputMedia::Kind::UploadedPhoto;
  photo.file = {70, 1, "f.jpg"};
  auto sent = world->sendMedia(c, ch->id, ch->accessHash, photo, "", 1, false);
  ASSERT_TRUE(sent.ok()) << errText(sent);
  const Message& m = world->channelById(ch->id)->messages.at(sent->messageId);
  Photo* p = world->photoById(m.photoId);
  ASSERT_NE(p, nullptr);
  // The 1000×700 photo's first recorded size is type y. The photo location (leading true) reads
  // back the uploaded bytes.
  EXPECT_EQ(p->sizes.at(0).type, "y");
  auto got = world->getFile(c, {true, p->id, p->accessHash, world->currentReference(p->refs), "y"}, 0,
                            4096, false);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->bytes, jpeg);

  // Bytes with no image header are refused as a photo.
  ASSERT_TRUE(world->saveFilePart(c, 71, 0, "not an image").ok());
  photo.file = {71, 1, "f.jpg"};
  EXPECT_EQ(errText(world->sendMedia(c, ch->id, ch->accessHash, photo, "", 2, false)),
            "IMAGE_PROCESS_FAILED");

  // Replacing a document's media: a new document is a change; the same one is not.
  auto doc = upload("v1", kPart, false, 80);
  ASSERT_TRUE(doc.ok());
  Document& d1 = docOf(doc.value());
  InputMedia same;
  same.kind = InputMedia::Kind::Document;
  same.ref = {d1.id, d1.accessHash, world->currentReference(d1.refs)};
  // The same document with the same caption changes nothing. A new upload sent with no caption
  // replaces the document and keeps the old caption.
  EXPECT_EQ(errText(world->editMessage(c, ch->id, ch->accessHash, doc->messageId, "legenda", same, true)),
            "MESSAGE_NOT_MODIFIED");
  ASSERT_TRUE(world->saveFilePart(c, 81, 0, "v2").ok());
  InputMedia fresh;
  fresh.file = {81, 1, "v2.bin"};
  auto edited = world->editMessage(c, ch->id, ch->accessHash, doc->messageId, std::nullopt, fresh, true);
  ASSERT_TRUE(edited.ok()) << errText(edited);
  EXPECT_EQ(*docOf(edited.value()).bytes, "v2");
  EXPECT_EQ(edited->updates.at(0).message->text, "legenda");
  // Media cannot be added to a text message.
  auto text = world->sendMessage(c, ch->id, ch->accessHash, "texto", 90, false, true);
  EXPECT_EQ(errText(world->editMessage(c, ch->id, ch->accessHash, text->messageId, std::nullopt, same, true)),
            "MEDIA_PREV_INVALID");
}

TEST_F(FilesTest, ForeignMessagesArriveWithTheirForwardHeader) {
  auto doc = upload("voz", kPart, false, 95);
  ASSERT_TRUE(doc.ok());
  std::vector<ChannelUpdate> pushed;
  // A second signed-in caller subscribes. postForeign must push the new channel message to it with
  // its forward header intact, and an unknown channel id is refused.
  Caller other = signedIn(2, 2002);
  world->subscribe(other, [&](const std::vector<ChannelUpdate>& u) { pushed = u; });
  Message m;
  m.documentId = docOf(doc.value()).id;
  m.forward = ForwardHeader{0, "Maria", 1700000000000};
  auto r = world->postForeign(ch->id, m);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].message->forward->fromName, "Maria");
  EXPECT_EQ(errText(world->postForeign(12345, m)), "CHANNEL_INVALID");
}

}  // namespace
}  // namespace vantor::tgemu
