/*
 * Serves the emulator over TCP, with one loopback listener per data centre, and applies the
 * connection-level faults. Each listener's accept coroutine spawns a serve coroutine per
 * connection, and serve spawns a writer. The two share a Link: serve reads bytes, decodes them
 * into packets and hands each packet to the MtprotoConnection. Answers are encoded into the Link's
 * queue, and the idle writer is woken by cancelling its timer. Every coroutine holds the Shared
 * state, so `keepAlive` outlives the Server until the last connection's coroutines end. stop()
 * only closes things; the coroutines notice and finish on the loop afterwards.
 */
#include "tgemu/server.h"

#include <deque>

#include "base/log.h"
#include "base/loop.h"

namespace vantor::tgemu {
namespace {

using tcp = asio::ip::tcp;

// What the reader and the writer of one connection share.
struct Link {
  // The timer is a wake-up signal, not a timeout: expiring at the maximum time point means a wait
  // on it ends only when cancel() is called.
  explicit Link(tcp::socket s) : socket(std::move(s)), wake(socket.get_executor()) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  tcp::socket socket;
  asio::steady_timer wake;
  std::deque<std::string> out;
  bool closed = false;
  // Calling close again does nothing. Socket errors are ignored. Cancelling `wake` lets a writer
  // blocked on the timer see `closed` and leave its loop.
  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    wake.cancel();
  }
};

// Sleeps in proportion to the bytes moved, for example 4096 bytes at 8192 B/s gives 500 ms.
// Integer division truncates, so 100 bytes at 1000000 B/s gives 0 ms.
Task<void> pace(size_t bytes, int64_t bytesPerSecond) {
  if (bytesPerSecond <= 0 || bytes == 0) co_return;
  co_await sleepFor(std::chrono::milliseconds(static_cast<int64_t>(bytes) * 1000 / bytesPerSecond));
}

// Packets queued while a write is in flight are picked up because the loop checks the queue before
// waiting again. A cancel that arrives with no pending wait is simply lost, and the timer stays at
// the maximum.
Task<void> writer(std::shared_ptr<Link> link, Faults& faults) {
  while (!link->closed) {
    if (link->out.empty()) {
      boost::system::error_code ec;
      co_await link->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // The packet is taken off the queue before the write so the callback can keep appending while
    // the write is pending.
    std::string data = std::move(link->out.front());
    link->out.pop_front();
    boost::system::error_code ec;
    co_await asio::async_write(link->socket, asio::buffer(data),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      link->close();
      break;
    }
    // Pacing after each write caps the outgoing direction, and the cap is re-read every time so
    // fault updates apply at once.
    co_await pace(data.size(), faults.options().bandwidthBytesPerSecond);
  }
}

}  // namespace

struct Server::Shared {
  Shared(asio::io_context& io, Emulator& emulator, std::shared_ptr<void> keepAlive)
      : io(io), emulator(emulator), keepAlive(std::move(keepAlive)) {}
  asio::io_context& io;
  Emulator& emulator;
  std::shared_ptr<void> keepAlive;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  // Weak pointers, so ended connections are not kept alive; stop() closes only those still alive.
  std::vector<std::weak_ptr<Link>> links;
  // Connection numbers start at 1 and increase across all data centres.
  uint64_t nextConnection = 1;
  bool stopped = false;
};

Server::Server(asio::io_context& io, Emulator& emulator, std::shared_ptr<void> keepAlive)
    : m_shared(std::make_shared<Shared>(io, emulator, std::move(keepAlive))) {}
Server::~Server() { stop(); }

Result<std::vector<DcAddress>> Server::listen(const std::string& host, int firstPort, int dcs) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec || !address.is_loopback()) return Error("tgemu listens only on a loopback address");
  std::vector<DcAddress> out;
  for (int dc = 1; dc <= dcs; ++dc) {
    auto acceptor = std::make_shared<tcp::acceptor>(m_shared->io);
    tcp::endpoint ep(address, static_cast<unsigned short>(firstPort ? firstPort + dc - 1 : 0));
    acceptor->open(ep.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("cannot listen on {0}: {1}", {host, ec.message()});
    // local_endpoint gives the real port when the system chose it.
    out.push_back({dc, address.to_string(), acceptor->local_endpoint().port()});
    m_shared->acceptors.push_back(acceptor);
    asio::co_spawn(m_shared->io, accept(m_shared, acceptor, dc), asio::detached);
  }
  m_shared->emulator.api().setDcs(out);
  return out;
}

// Closing the acceptors makes pending accepts fail with operation_aborted. Closing the links makes
// the readers' reads fail and wakes the writers.
void Server::stop() {
  m_shared->stopped = true;
  for (auto& a : m_shared->acceptors) {
    boost::system::error_code ec;
    a->close(ec);
  }
  m_shared->acceptors.clear();
  for (auto& weak : m_shared->links)
    if (auto link = weak.lock()) link->close();
  m_shared->links.clear();
}

Task<void> Server::accept(std::shared_ptr<Shared> shared, std::shared_ptr<tcp::acceptor> acceptor, int dc) {
  while (!shared->stopped && acceptor->is_open()) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Only the abort caused by closing the acceptor ends the loop; any other accept error is
      // retried.
      if (ec == asio::error::operation_aborted) break;
      continue;
    }
    // An accept may complete after stop(). The socket is then dropped instead of served.
    if (shared->stopped) break;
    asio::co_spawn(shared->io, serve(shared, std::move(socket), dc), asio::detached);
  }
}

Task<void> Server::serve(std::shared_ptr<Shared> shared, tcp::socket socket, int dc) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto link = std::make_shared<Link>(std::move(socket));
  // Forget the links that ended, then remember this one for stop().
  std::erase_if(shared->links, [](const std::weak_ptr<Link>& l) { return l.expired(); });
  shared->links.push_back(link);
  Faults& faults = shared->emulator.faults();
  ServerTransport transport;
  // The callback captures `transport` by reference. This is sound only because `transport` is
  // declared before `proto` and so outlives it. Packets produced after close are discarded.
  MtprotoConnection proto(shared->emulator.context(), dc, shared->nextConnection++,
                          [link, &transport](std::string packet) {
                            if (link->closed) return;
                            link->out.push_back(transport.encode(packet));
                            link->wake.cancel();
                          });
  // The writer holds `shared` too: it reads the faults of the emulator.
  asio::co_spawn(shared->io, [](std::shared_ptr<Shared> s, std::shared_ptr<Link> l) -> Task<void> {
    co_await writer(l, s->emulator.faults());
  }(shared, link), asio::detached);
  std::vector<char> buf(64 * 1024);
  while (!link->closed) {
    size_t n = co_await link->socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    std::vector<std::string> packets;
    // Packets completed before a framing error are still handled; `ok` is checked only after them.
    bool ok = transport.feed(std::string_view(buf.data(), n), packets);
    for (auto& packet : packets) {
      int latency = faults.options().latencyMs;
      if (latency > 0) co_await sleepFor(std::chrono::milliseconds(latency));
      if (link->closed || !proto.onPacket(packet)) {
        ok = false;
        break;
      }
      // The drop is decided after the packet was handled, so its answer is already queued and
      // still goes out.
      if (faults.dropNow()) {
        logInfo("tgemu", "dropping a connection (fault injection)");
        ok = false;
        break;
      }
    }
    if (!ok) break;
    // Pacing by the bytes read caps the incoming direction.
    co_await pace(n, faults.options().bandwidthBytesPerSecond);
  }
  // Let queued answers (a transport error) go out before closing.
  for (int i = 0; i < 50 && !link->out.empty() && !link->closed; ++i)
    co_await sleepFor(std::chrono::milliseconds(10));
  // This also wakes the writer so it exits.
  link->close();
}

}  // namespace vantor::tgemu
