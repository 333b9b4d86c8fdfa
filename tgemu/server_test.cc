// The socket side: loopback only, garbage closes the connection without
// harming the server, and the drop fault closes a connection after a
// request it answered.
#include "tgemu/server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/random.h"

namespace vantor::tgemu {
namespace {

using tcp = asio::ip::tcp;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EmulatorOptions o;
    o.world.dcs = 2;
    emulator = std::make_unique<Emulator>(o);
    server = std::make_unique<Server>(io, *emulator);
    auto dcs = server->listen("127.0.0.1", 0, 2);
    ASSERT_TRUE(dcs.ok());
    ports = {dcs.value()[0].port, dcs.value()[1].port};
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    asio::post(io, [this] { server->stop(); io.stop(); });
    thread.join();
  }
  // Sends `bytes` and reads until the server closes or `want` bytes came.
  std::string exchange(int port, const std::string& bytes, size_t want, bool* closed) {
    asio::io_context client;
    tcp::socket s(client);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    asio::write(s, asio::buffer(bytes));
    std::string got;
    char buf[4096];
    boost::system::error_code ec;
    *closed = false;
    while (got.size() < want) {
      size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) {
        *closed = true;
        break;
      }
      got.append(buf, n);
    }
    if (!*closed && want == 0) {
      size_t n = s.read_some(asio::buffer(buf), ec);
      *closed = ec || n == 0;
    }
    return got;
  }
  // An intermediate-transport req_pq_multi.
  static std::string reqPq() {
    tl::fn::req_pq_multi f;
    randomBytes(f.nonce.data(), 16);
    std::string body = f.serialize(), packet(8, '\0');
    int64_t id = static_cast<int64_t>(time(nullptr)) << 32;
    packet.append(reinterpret_cast<const char*>(&id), 8);
    int32_t len = static_cast<int32_t>(body.size());
    packet.append(reinterpret_cast<const char*>(&len), 4);
    packet += body;
    std::string out = "\xee\xee\xee\xee";
    uint32_t plen = static_cast<uint32_t>(packet.size());
    out.append(reinterpret_cast<const char*>(&plen), 4);
    return out + packet;
  }

  asio::io_context io{1};
  std::unique_ptr<Emulator> emulator;
  std::unique_ptr<Server> server;
  std::vector<int> ports;
  std::thread thread;
};

TEST_F(ServerTest, ListensOnlyOnLoopback) {
  asio::io_context other;
  Server s(other, *emulator);
  EXPECT_FALSE(s.listen("0.0.0.0", 0, 1).ok());
  EXPECT_FALSE(s.listen("192.168.1.10", 0, 1).ok());
  EXPECT_EQ(emulator->api().dcs().size(), 2u);
}

TEST_F(ServerTest, GarbageClosesTheConnectionAndTheServerGoesOn) {
  for (int i = 0; i < 20; ++i) {
    bool closed = false;
    // Full transport with a wrong checksum, or random bytes.
    std::string junk = i % 2 ? randomBytes(100 + i) : std::string("\x10\0\0\0\0\0\0\0abcdefgh", 16);
    if (i % 2) junk[0] = 0x01;  // not the abridged marker, which would wait for more
    exchange(ports[i % 2], junk + randomBytes(64), 0, &closed);
    EXPECT_TRUE(closed) << i;
  }
  bool closed = true;
  std::string answer = exchange(ports[0], reqPq(), 8, &closed);
  EXPECT_FALSE(closed);
  ASSERT_GE(answer.size(), 8u);
}

TEST_F(ServerTest, DropFaultClosesAfterTheAnswer) {
  emulator->faults().update([](FaultOptions& o) { o.dropShare = 1; });
  bool closed = false;
  std::string answer = exchange(ports[0], reqPq(), 1 << 20, &closed);
  EXPECT_TRUE(closed);
  // The answer to the request still went out: resPQ, framed.
  ASSERT_GE(answer.size(), 4u + 20u + 4u);
  uint32_t id;
  std::memcpy(&id, answer.data() + 4 + 20, 4);
  EXPECT_EQ(id, tl::resPQ::ID);
}

// stop() closes connections that are still open, and an Emulator handed to
// the server as `keepAlive` lives until their coroutines have ended, so the
// owner may drop both while the loop runs on (demo mode does).
TEST(ServerLifetimeTest, StopClosesOpenConnectionsAndKeepsTheEmulatorUntilTheyEnd) {
  asio::io_context io{1};
  auto emulator = std::make_shared<Emulator>(EmulatorOptions{});
  std::weak_ptr<Emulator> weak = emulator;
  auto server = std::make_unique<Server>(io, *emulator, emulator);
  auto dcs = server->listen("127.0.0.1", 0, 1);
  ASSERT_TRUE(dcs.ok());

  tcp::socket client(io);
  client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(dcs.value()[0].port)));
  asio::write(client, asio::buffer(std::string("\xee\xee\xee\xee")));
  io.run_for(std::chrono::milliseconds(100));  // accepted, waiting for a packet

  server->stop();
  server.reset();
  emulator.reset();
  EXPECT_FALSE(weak.expired()) << "an open connection still needs the emulator";

  // The closed connection reads as closed, and once its coroutines end
  // the emulator goes.
  char buf[16];
  boost::system::error_code ec;
  bool closed = false;
  client.async_read_some(asio::buffer(buf), [&](const boost::system::error_code& e, size_t) {
    ec = e;
    closed = true;
  });
  for (int i = 0; i < 100 && (!closed || !weak.expired()); ++i) io.run_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vantor::tgemu
