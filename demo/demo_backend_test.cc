// The demo drive: what the seeding writes reads back as the sample items
// (checked on the World directly, and through the real client over the
// emulator's sockets), and the demo's changes survive a restart.
#include "demo/demo_backend.h"

#include <gtest/gtest.h>
#include "base/run_task.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/random.h"
#include "engine/model/caption.h"
#include "engine/model/channel.h"
#include "engine/model/drive_index.h"
#include "engine/model/message_info.h"
#include "engine/sync/shared_doc_rules.h"
#include "photos/ocr/text_reader.h"
#include "photos/people/people.h"
#include "telegram/client.h"
#include "telegram/crypto.h"
#include "tgemu/demo.h"

namespace vantor::engine {
namespace {

// Start time of the suite's manual clock; FilesMatchTheirCaptions requires every seeded file's
// creation time to be at or before it, so seeding must not stamp a file with a later time.
constexpr int64_t kNow = 1'765'000'000'000;  // December 2025

// What readChannel gathers: the items the drive index accepts, keyed by id; each file item's
// document bytes; and itemMessages, the number of messages whose text parsed as a caption.
// CaptionsReadBackAsTheSampleTree compares that count with items.size() to catch an id written
// twice.
struct Read {
  std::map<std::string, DriveItem> items;  // by id
  std::map<std::string, std::string> bytes;  // file id → document bytes
  int itemMessages = 0;
};

// Linear search by name, so with duplicate names the item whose id sorts first wins. On no match
// it records a non-fatal failure and returns a default item, so the test goes on, and a later
// r.bytes.at() with its empty id throws.
DriveItem byName(const Read& r, const std::string& name) {
  for (const auto& [id, item] : r.items)
    if (item.name == name) return item;
  ADD_FAILURE() << "no item " << name;
  return {};
}

// The channel's messages through the engine's own index: items() lists
// complete files only, so a file whose document is missing drops out.
Read readChannel(tgemu::World& world, const tgemu::Channel& ch) {
  Read out;
  DriveIndex index;
  std::map<int64_t, std::string> bytesByMsg;
  for (const auto& [id, m] : ch.messages) {
    MessageFacts facts;
    facts.id = id;
    // The service flag and the forwarded flag are passed on as the engine would see them from the
    // wire; messageInfoOf returns nothing for messages it will not treat as drive messages, and
    // those are skipped below.
    facts.service = m.action != tgemu::ServiceAction::None;
    facts.forwarded = m.forward.has_value();
    facts.text = m.text;
    // A message with no documentId, or one the world cannot resolve, is handled as plain text;
    // this is how the empty file reaches the index.
    if (const tgemu::Document* d = m.documentId ? world.documentById(m.documentId) : nullptr) {
      facts.media = MessageMedia::Document;
      facts.docSize = static_cast<int64_t>(d->bytes->size());
      facts.hasThumb = !d->thumbs.empty();
      // Bytes are kept by message id because the item's metaMsgId, known only after indexing,
      // points back at the message that carried the document.
      bytesByMsg[id] = *d->bytes;
    }
    auto info = messageInfoOf(facts);
    if (!info) continue;
    // Counted before ingest, so every caption message counts even when the index merges it into an
    // existing item.
    if (parseCaption(info->text)) ++out.itemMessages;
    index.ingest(*info);
  }
  for (const DriveItem& item : index.items()) {
    out.items[item.id] = item;
    // Only file items whose meta message had a document get bytes; the empty file gets none, and
    // FilesMatchTheirCaptions uses that to recognise it.
    if (item.isFile() && bytesByMsg.count(item.metaMsgId)) out.bytes[item.id] = bytesByMsg[item.metaMsgId];
  }
  return out;
}

// One seeded World for the suite: seeding encodes pictures and videos.
class SampleDriveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clock = std::make_shared<tgemu::ManualClock>(kNow);
    world = std::make_unique<tgemu::World>(tgemu::WorldOptions{}, clock, std::make_shared<tgemu::Faults>());
    // The hook stores the id returned by writeSampleDrive into the static channelId, so every test
    // depends on seedDemo calling the hook before it returns.
    const tgemu::Account& account = tgemu::seedDemo(*world, [&](tgemu::World& w, const tgemu::Account& a) {
      channelId = writeSampleDrive(w, a);
    });
    userId = account.userId;
  }
  static void TearDownTestSuite() { world.reset(); }
  // These statics are shared by every test in the suite. ChannelCarriesTheStorageIdentity writes
  // to the World again, so that write must add nothing or later tests would see a changed drive.
  static inline std::shared_ptr<tgemu::ManualClock> clock;
  static inline std::unique_ptr<tgemu::World> world;
  static inline int64_t channelId = 0;
  static inline int64_t userId = 0;
};

TEST_F(SampleDriveTest, ChannelCarriesTheStorageIdentity) {
  const tgemu::Channel* ch = world->channelById(channelId);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->creatorUserId, userId);
  EXPECT_TRUE(ch->broadcast);
  EXPECT_TRUE(isChannelTitle(ch->title));
  EXPECT_TRUE(hasChannelMarker(ch->about));
  EXPECT_EQ(ch->notify.muteUntil, kChannelMuteUntil);
  // Seeding again (an account restored from the state folder) adds nothing.
  size_t messages = ch->messages.size();
  // Seeding an account that already has its storage channel must return the same channel id and
  // add neither a channel nor messages; an account restored from the state folder depends on this.
  EXPECT_EQ(writeSampleDrive(*world, *world->accountById(userId)), channelId);
  EXPECT_EQ(world->channels().size(), 1u);
  EXPECT_EQ(world->channelById(channelId)->messages.size(), messages);
}

TEST_F(SampleDriveTest, FacesDocumentGroupsIntoTheDemoPeople) {
  const tgemu::Channel* ch = world->channelById(channelId);
  std::optional<Json> doc;
  for (const auto& [id, m] : ch->messages)
    if (auto c = parseSharedCaption(m.text); c && c->kind == SharedKind::Faces) {
      const tgemu::Document* d = world->documentById(m.documentId);
      ASSERT_NE(d, nullptr);
      // If several messages carry a Faces caption, the last one visited wins.
      doc = decodeSharedDoc(*d->bytes);
    }
  ASSERT_TRUE(doc);
  EXPECT_TRUE(faceRules()->accepts(*doc));
  const photos::PeopleInput in = photos::preparePeople(*doc);
  const photos::PeopleModel model = photos::buildPeopleModel(in, photos::clusterFaces(in.cluster), 1);
  // Ana (named, three photos), two people without a name, and a pair of
  // photos that may be Ana, asked about.
  ASSERT_EQ(model.groups.size(), 4u);
  EXPECT_EQ(model.groups[0].name, "Ana");
  EXPECT_EQ(model.groups[0].photos.size(), 3u);
  // Group order is the model's own: the named group first, then an unnamed group of four photos.
  EXPECT_EQ(model.groups[1].photos.size(), 4u);
  EXPECT_FALSE(model.groups[1].named);
  ASSERT_EQ(model.suggestions.size(), 1u);
  // The one suggestion points at Ana's group by id; the suggested group, looked up through
  // model.group(), must hold the two photos in question.
  EXPECT_EQ(model.suggestions[0].person, model.groups[0].id);
  EXPECT_EQ(model.group(model.suggestions[0].group)->photos.size(), 2u);
}

// The pictures with writing carry their text in the things document, and
// the text really is in the picture: the reader finds it there too.
TEST_F(SampleDriveTest, ThingsDocumentHoldsTheTextWrittenInThePictures) {
  const tgemu::Channel* ch = world->channelById(channelId);
  std::optional<Json> doc;
  for (const auto& [id, m] : ch->messages)
    if (auto c = parseSharedCaption(m.text); c && c->kind == SharedKind::Things)
      doc = decodeSharedDoc(*world->documentById(m.documentId)->bytes);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(thingRules()->accepts(*doc));
  ASSERT_EQ(doc->at("photos").size(), 2u);
  Read r = readChannel(*world, *world->channelById(channelId));
  std::map<std::string, std::string> texts;
  // Entries in "photos" are keyed by item id, and element 1 of each entry holds the text; keys are
  // mapped to file names through the channel read.
  for (const auto& [id, entry] : doc->at("photos").items()) texts[r.items.at(id).name] = entry.at(1).get<std::string>();
  EXPECT_NE(texts["IMG_20251205_143000.jpg"].find("Cimento CP II"), std::string::npos);
  EXPECT_NE(texts["Screenshot_20251211_093000.png"].find("Pix"), std::string::npos);

  photos::TextReader reader;
  // OCR needs a reader that may be missing on the test machine. On CI (CI=true) that is a failure;
  // elsewhere only the OCR part is skipped, because the document checks above have already run.
  if (!reader.available()) {
    const char* ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true") FAIL() << reader.unavailableReason();
    GTEST_SKIP() << reader.unavailableReason();
  }
  // Reads the photo's real JPEG bytes from the channel, so the text must actually be drawn into
  // the pixels, not only written into the document.
  const photos::OcrResult read = reader.readPicture(r.bytes.at(byName(r, "IMG_20251205_143000.jpg").id));
  EXPECT_NE(read.text.find("Cimento"), std::string::npos) << read.text;
}

TEST_F(SampleDriveTest, CaptionsReadBackAsTheSampleTree) {
  Read r = readChannel(*world, *world->channelById(channelId));
  ASSERT_FALSE(r.items.empty());
  EXPECT_EQ(r.itemMessages, static_cast<int>(r.items.size())) << "an item id was written twice";

  // Every parent exists and is a folder; ids are well formed.
  for (const auto& [id, item] : r.items) {
    EXPECT_EQ(id.size(), 14u);
    // Top-level items point at kRootId, which is not an item itself, so they skip the parent
    // lookup.
    if (item.parentId == kRootId) continue;
    auto parent = r.items.find(item.parentId);
    ASSERT_NE(parent, r.items.end()) << item.name;
    EXPECT_TRUE(parent->second.isFolder()) << item.name;
  }
  auto parentName = [&](const DriveItem& item) {
    // Top-level items get the name "root", as in the table below; at() cannot throw here because
    // the loop above has already asserted that every parent exists.
    return item.parentId == kRootId ? std::string("root") : r.items.at(item.parentId).name;
  };

  struct Expect {
    std::string name, parent;
    ItemKind kind;
  };
  for (const auto& e : std::vector<Expect>{{"Documentos", "root", ItemKind::Folder},
                                           {"Projetos", "root", ItemKind::Folder},
                                           {"Família", "root", ItemKind::Folder},
                                           {"Músicas", "root", ItemKind::Folder},
                                           {"Backup do celular", "root", ItemKind::Folder},
                                           {"Camera", "Backup do celular", ItemKind::Folder},
                                           {"Lista da viagem.md", "root", ItemKind::File},
                                           {"Contrato de aluguel.pdf", "Documentos", ItemKind::File}}) {
    DriveItem item = byName(r, e.name);
    EXPECT_EQ(item.kind, e.kind) << e.name;
    EXPECT_EQ(parentName(item), e.parent) << e.name;
  }
  // The phone-backup folder is recognised by its role, not by its name.
  EXPECT_EQ(effectiveRole(byName(r, "Backup do celular")), std::string(kRoleBackupRoot));

  // Two albums of songs under "Músicas", each song an MP3 with its tag.
  const std::string music = byName(r, "Músicas").id;
  int albums = 0, songs = 0;
  for (const auto& [id, album] : r.items) {
    // An album is any folder directly under Músicas; every child of an album counts as a song and
    // must be MP3 with its ID3 tag at byte 0.
    if (album.parentId != music || !album.isFolder()) continue;
    ++albums;
    for (const auto& [sid, song] : r.items) {
      if (song.parentId != album.id) continue;
      ++songs;
      EXPECT_EQ(song.mime, "audio/mpeg");
      EXPECT_EQ(r.bytes.at(sid).substr(0, 3), "ID3") << song.name;
    }
  }
  EXPECT_EQ(albums, 2);
  EXPECT_GE(songs, 4);

  // Exactly one item in the trash.
  int trashed = 0;
  // Folders are counted as well as files.
  for (const auto& [id, item] : r.items) trashed += item.trashed() ? 1 : 0;
  EXPECT_EQ(trashed, 1);

  // The Markdown note holds the note's text.
  DriveItem note = byName(r, "Lista da viagem.md");
  EXPECT_EQ(note.mime, "text/markdown");
  // rfind with position 0 only tests a prefix: it returns 0 only when the bytes begin with the
  // heading.
  EXPECT_EQ(r.bytes.at(note.id).rfind("# Lista da viagem", 0), 0u);
}

TEST_F(SampleDriveTest, FilesMatchTheirCaptions) {
  Read r = readChannel(*world, *world->channelById(channelId));
  int photos = 0, videos = 0, empty = 0;
  for (const auto& [id, item] : r.items) {
    if (!item.isFile()) continue;
    EXPECT_GT(item.created, 0) << item.name;
    EXPECT_LE(item.created, kNow) << item.name;
    auto bytes = r.bytes.find(id);
    // The only file without bytes is the text-only empty file, whose size must be 0.
    if (bytes == r.bytes.end()) {
      // The empty file: a text message, size 0, no pieces.
      ++empty;
      EXPECT_EQ(item.size, 0) << item.name;
      continue;
    }
    // Every sample file fits in one part whose size is the whole file; the assert stops the test
    // at the first file with more parts.
    ASSERT_EQ(item.parts.size(), 1u);
    EXPECT_EQ(item.size, static_cast<int64_t>(bytes->second.size())) << item.name;
    EXPECT_EQ(item.parts[0].size, item.size) << item.name;
    EXPECT_EQ(item.totalParts, 1) << item.name;
    // The upload pipeline's fingerprint: small files hash size and bytes.
    std::string decimal = std::to_string(bytes->second.size());
    auto digest = telegram::sha256({decimal, bytes->second});
    EXPECT_EQ(item.hash, toHex(telegram::view(digest.data(), 12))) << item.name;
    if (item.mime == "image/png") {
      // The standard eight-byte PNG signature.
      EXPECT_EQ(bytes->second.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << item.name;
    }
    if (item.mime == "image/jpeg") {
      ++photos;
      // Every JPEG starts with the start-of-image marker FF D8 followed by FF.
      EXPECT_EQ(bytes->second.substr(0, 3), "\xFF\xD8\xFF") << item.name;
    }
    if (item.mime == "video/mp4") {
      ++videos;
      const std::string& v = bytes->second;
      // An MP4 opens with an ftyp box whose type sits at bytes 4 to 7, after the 4-byte box size.
      // In the next check, a missing "moov" gives npos, which is never less than a found "mdat",
      // so that case fails as well.
      EXPECT_EQ(v.substr(4, 4), "ftyp") << item.name;
      // The index comes first, so a player can start before the end arrives.
      EXPECT_LT(v.find("moov"), v.find("mdat")) << item.name;
    }
    if (item.mime.starts_with("image/") || item.mime.starts_with("video/")) {
      EXPECT_TRUE(item.hasThumb) << item.name;
    }
    if (item.mime == "application/pdf") {
      EXPECT_EQ(bytes->second.substr(0, 5), "%PDF-");
    }
  }
  EXPECT_EQ(empty, 1);
  EXPECT_GE(photos, 5);
  EXPECT_GE(videos, 1);

  // The phone's camera photos carry when and where they were taken.
  const std::string camera = byName(r, "Camera").id;
  int cameraPhotos = 0;
  for (const auto& [id, item] : r.items) {
    if (item.parentId != camera) continue;
    ++cameraPhotos;
    EXPECT_TRUE(item.taken.has_value()) << item.name;
    // Asserted because the next lines dereference geo.
    ASSERT_TRUE(item.geo.has_value()) << item.name;
    EXPECT_GE(item.geo->lat, -90);
    EXPECT_LE(item.geo->lat, 90);
    EXPECT_EQ(item.origin, std::string("Android"));
  }
  EXPECT_GE(cameraPhotos, 3);
}

// ------------------------------------------------------------ over the wire

struct Loop {
  asio::io_context io;
  // Runs `body` on the loop until it finishes (or nothing happens for 60 s).
  void run(const std::function<Task<void>()>& body) { runTask(io, body(), std::chrono::seconds(60)); }
};

// A 50 ms retry delay keeps any retry against the local emulator short.
telegram::ClientSettings settings() {
  telegram::ClientSettings s;
  s.apiId = 1;
  s.apiHash = "00000000000000000000000000000000";
  s.retryDelayMs = 50;
  return s;
}

struct Found {
  int64_t id = 0, accessHash = 0;
};

// The storage channel among the account's dialogs: title and marker.
Task<Found> findChannel(telegram::Client& c) {
  tl::fn::messages_getDialogs get;
  get.offset_peer = std::make_shared<tl::inputPeerEmpty>();
  // One page of at most 100 dialogs is searched; a storage channel beyond it would not be found.
  get.limit = 100;
  auto dialogs = co_await c.invoke(get);
  std::vector<std::shared_ptr<tl::Chat>> chats;
  // Both the full answer and a slice carry chats; any other answer type leaves the list empty and
  // ends in the throw.
  if (auto* d = tl::as<tl::messages_dialogs>(dialogs)) chats = d->chats;
  if (auto* d = tl::as<tl::messages_dialogsSlice>(dialogs)) chats = d->chats;
  for (auto& chat : chats) {
    auto* ch = tl::as<tl::channel>(chat);
    // A title match alone is not enough: the about text returned by getFullChannel must also carry
    // the marker, the same two checks as ChannelCarriesTheStorageIdentity.
    if (!ch || !isChannelTitle(ch->title)) continue;
    auto input = std::make_shared<tl::inputChannel>();
    input->channel_id = ch->id;
    // A missing access hash is sent as 0.
    input->access_hash = ch->access_hash.value_or(0);
    tl::fn::channels_getFullChannel full;
    full.channel = input;
    auto answer = co_await c.invoke(full);
    auto* f = tl::as<tl::messages_chatFull>(answer);
    auto* cf = f ? tl::as<tl::channelFull>(f->full_chat) : nullptr;
    if (cf && hasChannelMarker(cf->about)) co_return Found{ch->id, ch->access_hash.value_or(0)};
  }
  throw Error("storage channel not found");
}

std::shared_ptr<tl::inputPeerChannel> peerOf(const Found& f) {
  auto peer = std::make_shared<tl::inputPeerChannel>();
  peer->channel_id = f.id;
  peer->access_hash = f.accessHash;
  return peer;
}

struct Listed {
  std::vector<DriveItem> items;
  std::map<std::string, std::shared_ptr<tl::document>> docs;  // by item id
};

// A single getHistory call with limit 100 lists only the newest 100 messages, which covers the
// sample drive plus one added folder.
Task<Listed> listItems(telegram::Client& c, const Found& f) {
  tl::fn::messages_getHistory get;
  get.peer = peerOf(f);
  get.limit = 100;
  auto answer = co_await c.invoke(get);
  auto* msgs = tl::as<tl::messages_channelMessages>(answer);
  // Only a messages_channelMessages answer is accepted; any other type throws.
  if (!msgs) throw Error("no channel messages");
  Listed out;
  for (auto& any : msgs->messages) {
    auto* m = tl::as<tl::message>(any);
    // Messages that are not plain messages, such as service messages, are skipped.
    if (!m) continue;
    MessageFacts facts;
    facts.id = m->id;
    facts.text = m->message_;
    facts.forwarded = m->fwd_from != nullptr;
    std::shared_ptr<tl::document> doc;
    if (auto* media = tl::as<tl::messageMediaDocument>(m->media)) doc = tl::asShared<tl::document>(media->document);
    if (doc) {
      facts.media = MessageMedia::Document;
      facts.docSize = doc->size;
      facts.hasThumb = doc->thumbs && !doc->thumbs->empty();
    }
    auto info = messageInfoOf(facts);
    auto meta = info ? parseCaption(info->text) : std::nullopt;
    // Messages whose text is not an item caption are dropped, so only drive items are listed.
    if (!meta) continue;
    DriveItem item = itemFromMeta(*meta, m->id);
    item.hasThumb = info->hasThumb;
    // Documents are kept by item id so the download test can build a file location for a chosen
    // item.
    if (doc) out.docs[item.id] = doc;
    out.items.push_back(item);
  }
  co_return out;
}

// Signs in as the demo account with a new key, starting on the client's
// default data centre (the account's home sends it there).
Task<void> signIn(telegram::Client& client, const DemoBackend& demo) {
  co_await client.connect();
  tl::fn::auth_sendCode send;
  send.phone_number = demo.phone();
  send.api_id = client.settings().apiId;
  send.api_hash = client.settings().apiHash;
  send.settings = std::make_shared<tl::codeSettings>();
  // sendCode returns the phone_code_hash that auth_signIn must echo back with the code.
  auto answer = co_await client.invoke(send);
  auto* sent = tl::as<tl::auth_sentCode>(answer);
  if (!sent) throw Error("no code sent");
  tl::fn::auth_signIn in;
  in.phone_number = demo.phone();
  in.phone_code_hash = sent->phone_code_hash;
  in.phone_code = demo.code();
  auto auth = co_await client.invoke(in);
  // Any answer other than an authorization, for example one asking for sign-up, ends the sign-in
  // with an error.
  if (!tl::as<tl::auth_authorization>(auth)) throw Error("not signed in");
}

class DemoBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid plus a new id give each test its own state folder, so parallel runs never share demo
    // state.
    dir = std::filesystem::temp_directory_path() /
          ("vantor-demo-" + std::to_string(::getpid()) + "-" + newId());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing when the folder is already gone or
    // locked.
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

TEST_F(DemoBackendTest, SignsInReadsTheDriveAndKeepsChangesAcrossRestarts) {
  Loop loop;
  std::string session;
  size_t seeded = 0;
  // Generated before the first run so the second run can look for the same id.
  std::string added = newId();
  {
    // Scoped so this backend is destroyed, writing its state, before the second backend opens the
    // same folder. The client is declared after it, so the client is destroyed first.
    DemoBackend demo(loop.io, dir);
    EXPECT_EQ(demo.phone(), "+15550100");
    EXPECT_FALSE(demo.password().has_value());
    telegram::Client client(loop.io.get_executor(), demo.servers(), settings());
    loop.run([&]() -> Task<void> {
      co_await signIn(client, demo);

      Found f = co_await findChannel(client);
      Listed listed = co_await listItems(client, f);
      seeded = listed.items.size();
      EXPECT_GE(seeded, 20u);

      // A photo's document downloads whole, and so does its JPEG thumbnail.
      const DriveItem* photo = nullptr;
      for (auto& item : listed.items)
        if (item.mime == "image/jpeg") photo = &item;
      EXPECT_NE(photo, nullptr);
      if (photo) {
        EXPECT_TRUE(photo->hasThumb);
        auto doc = listed.docs.at(photo->id);
        auto loc = std::make_shared<tl::inputDocumentFileLocation>();
        loc->id = doc->id;
        loc->access_hash = doc->access_hash;
        loc->file_reference = doc->file_reference;
        tl::fn::upload_getFile get;
        get.location = loc;
        // A 512 KiB limit lets the whole photo arrive in one request, which the size comparison
        // below requires.
        get.limit = 512 * 1024;
        auto got = co_await client.invoke(get, doc->dc_id, true);
        auto* file = tl::as<tl::upload_file>(got);
        EXPECT_NE(file, nullptr);
        if (file) {
          EXPECT_EQ(static_cast<int64_t>(file->bytes.size()), photo->size);
          EXPECT_EQ(file->bytes.substr(0, 3), "\xFF\xD8\xFF");
        }
        // loc is shared with get, so setting thumb_size changes the request in place and the same
        // get now asks for the "m" thumbnail.
        loc->thumb_size = "m";
        auto thumbAnswer = co_await client.invoke(get, doc->dc_id, true);
        auto* thumb = tl::as<tl::upload_file>(thumbAnswer);
        EXPECT_NE(thumb, nullptr);
        if (thumb && file) {
          EXPECT_EQ(thumb->bytes.substr(0, 3), "\xFF\xD8\xFF");
          EXPECT_LT(thumb->bytes.size(), file->bytes.size());
        }
      }

      // A change made in the demo: a new folder.
      DriveItem folder;
      folder.id = added;
      folder.kind = ItemKind::Folder;
      folder.name = "Criada na demonstração";
      // A folder sent as a caption-only message, the same way the sample folders are stored.
      folder.created = folder.modified = 1;
      tl::fn::messages_sendMessage msg;
      msg.peer = peerOf(f);
      msg.message = captionFor(metaFromItem(folder));
      msg.no_webpage = true;
      msg.random_id = telegram::Client::randomId();
      co_await client.invoke(msg);
      // The session is captured before disconnecting, so the second run can reconnect with the
      // stored key instead of signing in again.
      session = client.sessionString();
      client.disconnect();
    });
  }
  ASSERT_FALSE(session.empty());

  // A new run on the same folder: the session still holds, the change is
  // there and the sample drive was not written a second time.
  DemoBackend demo(loop.io, dir);
  telegram::Client client(loop.io.get_executor(), demo.servers(), settings());
  loop.run([&]() -> Task<void> {
    // Reconnecting with the saved session succeeds only if the emulator kept the authorization key
    // across the restart.
    co_await client.connect(telegram::decodeSession(session));
    Found f = co_await findChannel(client);
    Listed listed = co_await listItems(client, f);
    // Exactly one item more than before: the new folder persisted, and the sample drive was not
    // written a second time.
    EXPECT_EQ(listed.items.size(), seeded + 1);
    bool found = false;
    for (auto& item : listed.items) found = found || item.id == added;
    EXPECT_TRUE(found);
    client.disconnect();
  });
}

// A damaged state folder (a cut-off write, a hand edit) does not keep the
// demo from starting: it starts over with the sample drive.
TEST_F(DemoBackendTest, DamagedStateStartsOver) {
  Loop loop;
  { DemoBackend first(loop.io, dir); }
  // Each of the three state files is replaced with cut-off JSON.
  for (const char* name : {"state.json", "keys.json", "server-key.pem"}) {
    std::ofstream out(dir / name, std::ios::trunc);
    out << "{\"accounts\": [trunc";
  }
  // Must not throw; the backend falls back to a fresh account with the sample drive, which the
  // sign-in and listing below confirm.
  DemoBackend demo(loop.io, dir);
  telegram::Client client(loop.io.get_executor(), demo.servers(), settings());
  loop.run([&]() -> Task<void> {
    co_await signIn(client, demo);
    Found f = co_await findChannel(client);
    Listed listed = co_await listItems(client, f);
    EXPECT_GE(listed.items.size(), 20u);
    client.disconnect();
  });
}

}  // namespace
}  // namespace vantor::engine
