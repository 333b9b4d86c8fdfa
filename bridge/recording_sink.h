// Test helper: an event sink that keeps every event it is given.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "bridge/events.h"

namespace vantor::bridge::testing {

class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(m_lock);
    events.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, Json>> events;

 private:
  std::mutex m_lock;
};

}  // namespace vantor::bridge::testing
