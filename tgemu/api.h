// Telegram's API methods mapped onto the World: every TL request the
// emulator understands, its arguments read from the generated TL types and
// its answer built the way Telegram builds it (messages with documents,
// thumbnails, attributes and file references; updates with
// updateMessageID and pts; differences; config with every data centre).
//
// Wrappers (invokeWithLayer, initConnection, invokeWithoutUpdates,
// invokeAfterMsg) are unwrapped; initConnection records the client's device
// and app for account.getAuthorizations. Every method call passes the fault
// gate first (FLOOD_WAIT_N). Methods the emulator does not know answer 400
// with their name, so a client's unexpected call is visible in its error.
//
// Not locked; used from the thread that owns the World.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "telegram/tl/types.h"
#include "tgemu/world.h"

namespace vantor::tgemu {

struct DcAddress {
  int id = 1;
  std::string host = "127.0.0.1";
  int port = 0;
};

class Api {
 public:
  explicit Api(World& world) : m_world(world) {}
  void setDcs(std::vector<DcAddress> dcs) { m_dcs = std::move(dcs); }
  const std::vector<DcAddress>& dcs() const { return m_dcs; }

  // The serialised answer of `fn` (a boxed object, a vector or a Bool), or
  // Telegram's error.
  Reply<std::string> call(const Caller& caller, const tl::Function& fn);
  // The `updates` object carrying `updates` to a session of the account.
  std::string updatesFor(const Caller& caller, const std::vector<ChannelUpdate>& updates);

 private:
  Reply<std::string> dispatch(const Caller& caller, const tl::Function& fn, int depth);

  World& m_world;
  std::vector<DcAddress> m_dcs;
};

}  // namespace vantor::tgemu
