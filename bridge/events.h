// Events from the core to the page. Anything that publishes (the host's
// folder watches, the engine) holds an EventSink; the bridge server delivers
// each event to every connected page as {"event": name, "payload": value}.
// emit() is thread-safe and never blocks on a slow page.
#pragma once

#include <string>

#include "base/json.h"

namespace vantor::bridge {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace vantor::bridge
