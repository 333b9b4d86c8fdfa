// The client against the emulator over loopback sockets (served on a thread
// of its own in this process): key creation, sign-in with and without a
// two-step password, a data-centre move during sign-in, a flood wait
// surfaced with its seconds and a document read from its data centre.
#include <gtest/gtest.h>

#include "base/random.h"
#include "telegram/client.h"
#include "telegram/crypto.h"
#include "tgemu/testing/local_emulator.h"

namespace vantor::telegram {
namespace {

// The code the emulator's world is set to accept in accounts(); signIn always sends it.
const char* kCode = "24680";
const char* kPlain = "+5565900000001";   // on DC 1
const char* kMoved = "+5565900000002";   // lives on DC 2
const char* kGuarded = "+5565900000003";  // has a two-step password

using tgemu::testing::LocalEmulator;
using tgemu::testing::LocalEmulatorOptions;

// Two data centres, an account on each and one with a two-step password.
LocalEmulatorOptions accounts() {
  // Each account string is a phone, then a first name, then the data centre after '@'. The resume
  // test expects "Ana" back for kPlain.
  LocalEmulatorOptions o;
  o.emulator.world.code = kCode;
  o.emulator.world.dcs = 2;
  o.accounts = {std::string(kPlain) + ":Ana@1", std::string(kMoved) + ":Bia@2", std::string(kGuarded) + ":Caio@1"};
  // Only kGuarded gets a password, so only its sign-in is answered SESSION_PASSWORD_NEEDED.
  o.passwords[kGuarded] = "segredo";
  return o;
}

void run(LocalEmulator& emu, const std::function<Task<void>(Client&)>& body) {
  // Runs body as a client against the emulator's servers, with a 90-second limit.
  tgemu::testing::runClient(emu.servers(), tgemu::testing::clientSettings(100), body, std::chrono::seconds(90));
}

// Returns the phone_code_hash that signIn must send back. Throws Error when the answer is not an
// auth_sentCode.
Task<std::string> sendCode(Client& c, const std::string& phone) {
  tl::fn::auth_sendCode send;
  send.phone_number = phone;
  send.api_id = c.settings().apiId;
  send.api_hash = c.settings().apiHash;
  send.settings = std::make_shared<tl::codeSettings>();
  auto sent = co_await c.invoke(send);
  auto* s = tl::as<tl::auth_sentCode>(sent);
  if (!s) throw Error("no sentCode");
  co_return s->phone_code_hash;
}

Task<std::shared_ptr<tl::auth_Authorization>> signIn(Client& c, const std::string& phone, const std::string& hash) {
  tl::fn::auth_signIn in;
  in.phone_number = phone;
  in.phone_code_hash = hash;
  in.phone_code = kCode;
  co_return co_await c.invoke(in);
}

// The first run signs in and saves the session string. The second run connects with the decoded
// session and never signs in, yet expects the self user to be Ana, so the authorization must have
// carried over.
TEST(ClientE2e, SignsInAndResumesTheSession) {
  LocalEmulator emu(accounts());
  std::string saved;
  run(emu, [&](Client& c) -> Task<void> {
    co_await c.connect(std::nullopt, 1);
    std::string hash = co_await sendCode(c, kPlain);
    auto auth = co_await signIn(c, kPlain, hash);
    EXPECT_NE(tl::as<tl::auth_authorization>(auth), nullptr);
    auto st = co_await c.invoke(tl::fn::updates_getState{});
    EXPECT_NE(tl::as<tl::updates_state>(st), nullptr);
    // saved is captured by reference and filled inside the coroutine; it is read only after run
    // returns.
    saved = c.sessionString();
  });
  auto session = decodeSession(saved);
  // ASSERT stops the test before the second run when the string does not decode.
  ASSERT_TRUE(session);
  run(emu, [&](Client& c) -> Task<void> {
    co_await c.connect(session);
    tl::fn::users_getUsers get;
    get.id = {std::make_shared<tl::inputUserSelf>()};
    auto users = co_await c.invoke(get);
    EXPECT_EQ(users.size(), 1u);
    auto* u = users.empty() ? nullptr : tl::as<tl::user>(users[0]);
    EXPECT_NE(u, nullptr);
    if (u) EXPECT_EQ(u->first_name.value_or(""), "Ana");
  });
}

TEST(ClientE2e, SignInMovesToTheAccountsDataCentre) {
  LocalEmulator emu(accounts());
  run(emu, [&](Client& c) -> Task<void> {
    co_await c.connect(std::nullopt, 1);
    std::string hash = co_await sendCode(c, kMoved);
    // The move to the account's data centre has already happened during sendCode, before signIn.
    EXPECT_EQ(c.homeDc(), 2);
    auto auth = co_await signIn(c, kMoved, hash);
    EXPECT_NE(tl::as<tl::auth_authorization>(auth), nullptr);
    // The session string records DC 2, so a resumed session starts there.
    EXPECT_EQ(decodeSession(c.sessionString())->dc, 2);
  });
}

TEST(ClientE2e, SignInWithTwoStepPassword) {
  LocalEmulator emu(accounts());
  run(emu, [&](Client& c) -> Task<void> {
    co_await c.connect(std::nullopt, 1);
    std::string hash = co_await sendCode(c, kGuarded);
    // The first signIn must throw. Reaching ADD_FAILURE means no password was asked for.
    try {
      co_await signIn(c, kGuarded, hash);
      ADD_FAILURE() << "no password asked";
    } catch (const RpcError& e) {
      EXPECT_EQ(e.telegram(), "SESSION_PASSWORD_NEEDED");
    }
    auto pw = co_await c.invoke(tl::fn::account_getPassword{});
    auto* p = tl::as<tl::account_password>(pw);
    EXPECT_NE(p, nullptr);
    // EXPECT does not stop the coroutine, so it returns here instead of dereferencing a null p.
    if (!p) co_return;
    auto* algo = tl::as<tl::passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow>(p->current_algo);
    EXPECT_NE(algo, nullptr);
    if (!algo) co_return;
    // Builds an auth_checkPassword from the current SRP parameters (both salts, g, p, the server's
    // B and srp_id) through srpCheck. It captures p and algo by reference, so each call uses
    // whatever they point to at that moment.
    auto check = [&](const std::string& password) {
      SrpParams params{algo->salt1, algo->salt2, algo->g, algo->p, p->srp_B.value_or(""), p->srp_id.value_or(0)};
      SrpAnswer a = srpCheck(password, params);
      auto srp = std::make_shared<tl::inputCheckPasswordSRP>();
      srp->srp_id = a.srpId;
      srp->A = a.A;
      srp->M1 = a.M1;
      tl::fn::auth_checkPassword cp;
      cp.password = srp;
      return cp;
    };
    try {
      co_await c.invoke(check("errada"));
      ADD_FAILURE() << "wrong password accepted";
    } catch (const RpcError& e) {
      EXPECT_EQ(e.telegram(), "PASSWORD_HASH_INVALID");
    }
    // A new SRP round for the next try.
    pw = co_await c.invoke(tl::fn::account_getPassword{});
    // p and algo are reassigned here so that the next call to check picks up the fresh B and
    // srp_id through its references.
    p = tl::as<tl::account_password>(pw);
    algo = tl::as<tl::passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow>(p->current_algo);
    auto auth = co_await c.invoke(check("segredo"));
    EXPECT_NE(tl::as<tl::auth_authorization>(auth), nullptr);
  });
}

TEST(ClientE2e, FloodWaitCarriesItsSeconds) {
  LocalEmulatorOptions o = accounts();
  // With the fault set on auth.sendCode at 1 and floodSeconds at 33, the test expects sendCode to
  // fail as FloodWait with exactly those 33 seconds.
  o.emulator.faults.floodNth["auth.sendCode"] = 1;
  o.emulator.faults.floodSeconds = 33;
  LocalEmulator emu(o);
  run(emu, [&](Client& c) -> Task<void> {
    co_await c.connect(std::nullopt, 1);
    try {
      co_await sendCode(c, kPlain);
      ADD_FAILURE() << "no flood wait";
    } catch (const RpcError& e) {
      EXPECT_EQ(e.kind(), RpcError::Kind::FloodWait);
      EXPECT_EQ(e.seconds(), 33);
    }
  });
}

// The message carrying a document in an Updates answer.
std::shared_ptr<tl::document> documentIn(const std::shared_ptr<tl::Updates>& u) {
  // Only the plain updates form is searched; any other Updates shape gives null.
  auto* all = tl::as<tl::updates>(u);
  if (!all) return nullptr;
  for (auto& up : all->updates_) {
    std::shared_ptr<tl::Message> m;
    // A message comes from either a new-channel-message update or a new-message update. For any
    // other update m stays null, and the check below skips it.
    if (auto* n = tl::as<tl::updateNewChannelMessage>(up)) m = n->message;
    if (auto* n = tl::as<tl::updateNewMessage>(up)) m = n->message;
    auto* msg = tl::as<tl::message>(m);
    if (!msg) continue;
    // The first message with document media is the one returned.
    if (auto* media = tl::as<tl::messageMediaDocument>(msg->media)) return tl::asShared<tl::document>(media->document);
  }
  return nullptr;
}

TEST(ClientE2e, DownloadsADocumentFromItsDataCentre) {
  LocalEmulatorOptions o = accounts();
  // Uploaded media is placed on DC 2, while kPlain's account lives on DC 1.
  o.emulator.world.mediaDc = 2;
  LocalEmulator emu(o);
  run(emu, [&](Client& c) -> Task<void> {
    const std::string phone = kPlain, code = kCode;
    co_await tgemu::testing::signInWithCode(c, phone, code);
    const tgemu::testing::CreatedChannel ch = co_await tgemu::testing::createChannel(c);

    // 300000 bytes go up as a single part, which is why file_part is 0 and parts is 1.
    const std::string content = randomBytes(300000);
    const int64_t fileId = Client::randomId();
    tl::fn::upload_saveFilePart part;
    part.file_id = fileId;
    part.file_part = 0;
    part.bytes = content;
    EXPECT_TRUE(co_await c.invoke(part, 0, true));

    auto file = std::make_shared<tl::inputFile>();
    file->id = fileId;
    file->parts = 1;
    file->name = "a.bin";
    auto media = std::make_shared<tl::inputMediaUploadedDocument>();
    media->file = file;
    media->mime_type = "application/octet-stream";
    auto name = std::make_shared<tl::documentAttributeFilename>();
    name->file_name = "a.bin";
    media->attributes = {name};
    auto peer = std::make_shared<tl::inputPeerChannel>();
    peer->channel_id = ch.id;
    peer->access_hash = ch.accessHash;
    tl::fn::messages_sendMedia send;
    send.peer = peer;
    send.media = media;
    send.message = "";
    send.random_id = Client::randomId();
    // The sent message comes back in the Updates answer, and documentIn picks its document out.
    auto doc = documentIn(co_await c.invoke(send));
    EXPECT_NE(doc, nullptr);
    if (!doc) co_return;
    // The document reports the media data centre set in the options.
    EXPECT_EQ(doc->dc_id, 2);

    auto loc = std::make_shared<tl::inputDocumentFileLocation>();
    loc->id = doc->id;
    loc->access_hash = doc->access_hash;
    loc->file_reference = doc->file_reference;
    tl::fn::upload_getFile get;
    get.location = loc;
    get.offset = 0;
    // The 512 KiB limit exceeds the 300000-byte file, so one getFile is expected to return all of
    // it.
    get.limit = 512 * 1024;
    // Asked on the home data centre, the file is elsewhere.
    try {
      co_await c.invoke(get);
      ADD_FAILURE() << "no FILE_MIGRATE";
    } catch (const RpcError& e) {
      EXPECT_EQ(e.kind(), RpcError::Kind::Migrate);
      EXPECT_EQ(e.dc(), 2);
    }
    // Asked again, naming the document's data centre. The bytes must equal what was uploaded.
    auto got = co_await c.invoke(get, doc->dc_id, true);
    auto* f = tl::as<tl::upload_file>(got);
    EXPECT_NE(f, nullptr);
    if (f) EXPECT_EQ(f->bytes, content);
  });
}

}  // namespace
}  // namespace vantor::telegram
