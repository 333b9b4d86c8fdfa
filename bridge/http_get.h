// GET requests to the product's backend and the update's download, over
// libcurl, as the update checker asks for them (services/update_checker.h).
//
// Certificates and host names are always verified (libcurl's defaults are
// never loosened). With `httpsOnly` nothing but HTTPS is spoken, redirects
// included, so a download named by an HTTPS offer cannot be moved onto a
// plain connection. Redirects are followed (a few at most): downloads are
// often served from another host.
//
// Threads: httpGet() blocks and may run on any thread (the worker pool);
// `onProgress` is called on that thread. `cancel` may be set from any thread
// and ends the transfer at its next progress step.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/loop.h"
#include "services/update_checker.h"

namespace vantor::bridge {

struct HttpLimits {
  // The whole request; 0: no limit (a download may take long).
  long timeoutMs = 0;
  // A transfer that stays below one byte per second for this long fails,
  // so a stalled connection never holds a check or an installation forever.
  long stallSeconds = 60;
};

// Any HTTP status is an answer; Error (with libcurl's description) when none
// came, the body passed `maxBytes`, a refused protocol was asked or the
// transfer was cancelled.
Result<engine::UpdateResponse> httpGet(const engine::UpdateRequest& request, const HttpLimits& limits = {},
                                       const std::atomic<bool>* cancel = nullptr);

// The checker's `fetch` hook: httpGet on `pool`, which must outlive every
// request. `cancel` is shared with the requests still running when its
// owner goes.
std::function<Task<engine::UpdateResponse>(engine::UpdateRequest)> httpFetcher(
    WorkerPool& pool, HttpLimits limits, std::shared_ptr<const std::atomic<bool>> cancel);

}  // namespace vantor::bridge
