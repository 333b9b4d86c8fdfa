// The server side of MTProto 2.0 for one client connection, without sockets.
//
// A connection receives transport packets (already unframed) and answers
// with packets to send: the unencrypted key exchange (req_pq_multi,
// req_DH_params with RSA_PAD or the older SHA1 padding and every
// p_q_inner_data variant, set_client_DH_params), then encrypted messages of
// an auth key: salts, sessions (new_session_created), message id and salt
// checks (bad_msg_notification, bad_server_salt), acks, containers,
// gzip_packed, pings, future salts, and RPC calls answered with rpc_result
// or rpc_error through the Api. Updates for the account arrive through the
// World and are sent on the session the client used last.
//
// Anything malformed either gets the answer Telegram gives or makes
// onPacket() return false, and the caller closes the connection; nothing
// is trusted from the packet before it is checked. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tgemu/api.h"
#include "tgemu/crypto.h"
#include "tgemu/world.h"

namespace vantor::tgemu {

struct AuthKeyRecord {
  std::string key;  // 256 bytes
  int dc = 1;
  int64_t salt = 0;
  std::set<int64_t> sessions;
};

// The auth keys every data centre of the process knows, by key id.
class KeyStore {
 public:
  AuthKeyRecord* find(uint64_t id);
  bool add(uint64_t id, AuthKeyRecord record);
  void remove(uint64_t id) { m_keys.erase(id); }
  size_t size() const { return m_keys.size(); }
  // keys.json in the state folder (mode 0600): the emulator's own test keys.
  void saveTo(const std::string& dir) const;
  void loadFrom(const std::string& dir);
  uint64_t version() const { return m_version; }

 private:
  std::map<uint64_t, AuthKeyRecord> m_keys;
  uint64_t m_version = 0;
};

struct ServerContext {
  World* world = nullptr;
  Api* api = nullptr;
  const RsaKey* rsa = nullptr;
  KeyStore* keys = nullptr;
};

class MtprotoConnection {
 public:
  using Send = std::function<void(std::string packet)>;

  MtprotoConnection(ServerContext ctx, int dc, uint64_t connectionId, Send send);
  ~MtprotoConnection();
  MtprotoConnection(const MtprotoConnection&) = delete;
  MtprotoConnection& operator=(const MtprotoConnection&) = delete;

  // One packet from the client. False: close the connection.
  bool onPacket(const std::string& packet);

  // The auth key the connection uses (0 before the first encrypted message).
  uint64_t authKeyId() const { return m_keyId; }

 private:
  struct Handshake;

  bool onPlain(const std::string& packet);
  bool onEncrypted(const std::string& packet);
  void onMessage(int64_t msgId, int32_t seqNo, const std::string& body, int depth);
  void sendPlain(const std::string& body);
  void sendEncrypted(const std::string& body, bool contentRelated, bool response);
  void sendUpdates(const std::vector<ChannelUpdate>& updates);
  int64_t nextMessageId(bool response);

  ServerContext m_ctx;
  int m_dc;
  uint64_t m_connectionId;
  Send m_send;
  std::unique_ptr<Handshake> m_handshake;
  uint64_t m_keyId = 0;
  AuthKeyRecord* m_key = nullptr;
  int64_t m_sessionId = 0;
  int32_t m_contentSent = 0;
  int64_t m_lastMsgId = 0;
  std::set<int64_t> m_seen;  // recent client message ids
  bool m_subscribed = false;
  std::shared_ptr<bool> m_alive;
};

}  // namespace vantor::tgemu
