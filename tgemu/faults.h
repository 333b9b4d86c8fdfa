// Fault injection: the trouble a real Telegram gives a client, on demand.
//
// FLOOD_WAIT_N on a share of calls or on the n-th call of a method, dropped
// connections, latency per request, a bandwidth cap per connection, the
// file reference expiry time and the threshold past which a channel
// difference is "too long". Set by command-line flags (parseFlag) or changed
// at any moment through the in-process API (update). Random choices come from
// a seeded generator so a run can be repeated.
//
// Thread-safe: the server's loop reads while a test thread may change it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace vantor::tgemu {

struct FaultOptions {
  double floodShare = 0;  // 0..1 of method calls answered FLOOD_WAIT
  int floodSeconds = 3;
  std::map<std::string, int> floodNth;  // method ("upload.getFile") → n, 1-based, once
  double dropShare = 0;                 // 0..1 of requests after which the connection is closed
  int latencyMs = 0;                    // added before every answer
  int64_t bandwidthBytesPerSecond = 0;  // per connection; 0: unlimited
  int referenceTtlSeconds = 3600;       // file references expire after this
  int tooLongThreshold = 10000;         // pts gap answered "too long"
  uint64_t seed = 1;
};

class Faults {
 public:
  explicit Faults(FaultOptions options = {});

  FaultOptions options() const;
  void update(const std::function<void(FaultOptions&)>& change);

  // Counts the call and answers the flood wait in seconds when this call
  // must be refused. Methods that only set up a connection are never passed.
  std::optional<int> floodFor(const std::string& method);
  // Whether the connection that just received a request should be dropped.
  bool dropNow();
  // Calls of `method` counted so far.
  int calls(const std::string& method) const;
  // Every method's calls counted so far.
  std::map<std::string, int> allCalls() const;
  // Flood waits answered and connections dropped so far (for reports).
  int floodsAnswered() const;
  int dropsDone() const;

  // One command-line flag without its leading "--" and its value:
  // flood-share 0.1, flood-seconds 5, flood-nth upload.getFile=3,
  // drop-share 0.01, latency-ms 40, bandwidth 1048576, ref-ttl 600,
  // too-long 500, fault-seed 7. False when the flag is unknown or its value
  // malformed.
  bool parseFlag(const std::string& name, const std::string& value);
  static bool isFlag(const std::string& name);

 private:
  mutable std::mutex m_mutex;
  FaultOptions m_options;
  std::map<std::string, int> m_calls;
  int m_floods = 0;
  int m_drops = 0;
  std::mt19937_64 m_rng;
};

}  // namespace vantor::tgemu
