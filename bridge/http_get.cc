/*
 * Performs one blocking HTTP GET with libcurl and wraps it as a coroutine fetch hook. httpGet sets
 * up an easy handle and runs it. appendBody streams the body into a Transfer, and progress reports
 * progress or stops on cancel. Both callbacks share that Transfer, which lives on httpGet's stack
 * for the whole perform call. fetchOn moves the blocking call onto a worker pool, and httpFetcher
 * binds the pool, the limits and the shared cancel flag into the function called per request.
 */
#include "bridge/http_get.h"

#include <curl/curl.h>

#include <mutex>

namespace vantor::bridge {
namespace {

// Per-transfer state shared by both libcurl callbacks; reported starts at -1 so the first progress
// call with now == 0 is still reported.
struct Transfer {
  const engine::UpdateRequest* request;
  const std::atomic<bool>* cancel;
  std::string body;
  bool tooLarge = false;
  curl_off_t reported = -1;
};

// maxBytes 0 means no cap. Example: with maxBytes 1000, 900 bytes held and a 200-byte chunk, the
// chunk is refused. Returning a count other than n makes libcurl stop with a write error, which
// httpGet turns into the size error through tooLarge.
size_t appendBody(char* data, size_t size, size_t count, void* out) {
  auto* t = static_cast<Transfer*>(out);
  const size_t n = size * count;
  if (t->request->maxBytes && t->body.size() + n > t->request->maxBytes) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

// A non-zero return makes libcurl abort the transfer; total is passed on as 0 when the server gave
// no length.
int progress(void* data, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(data);
  if (t->cancel && t->cancel->load()) return 1;  // aborts the transfer
  // libcurl calls this often without new bytes: report only changes.
  if (t->request->onProgress && now != t->reported) {
    t->reported = now;
    t->request->onProgress(uint64_t(now), total > 0 ? uint64_t(total) : 0);
  }
  return 0;
}

// Owns the easy handle so every early return in httpGet releases it.
struct Handle {
  CURL* curl = curl_easy_init();
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

}  // namespace

Result<engine::UpdateResponse> httpGet(const engine::UpdateRequest& request, const HttpLimits& limits,
                                       const std::atomic<bool>* cancel) {
  static std::once_flag once;
  // libcurl's global init must run before handles are used and is not thread-safe; call_once runs
  // it a single time even when several workers start together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Handle h;
  if (!h.curl) return Error(curl_easy_strerror(CURLE_FAILED_INIT));
  Transfer t{&request, cancel, {}, false, -1};
  // The same list governs the first URL and every followed redirect, so httpsOnly holds across all
  // of the up to five redirects.
  const char* protocols = request.httpsOnly ? "https" : "https,http";
  curl_easy_setopt(h.curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h.curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, which matters when it runs on worker
  // threads.
  curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, limits.timeoutMs);
  curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, &t);
  const CURLcode result = curl_easy_perform(h.curl);
  // Checked before result because a refused write surfaces from libcurl as a write error, not as a
  // size error.
  if (t.tooLarge) return Error(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
  if (result != CURLE_OK) {
    // Any failure after the cancel flag was set is reported as aborted, whatever libcurl's code.
    if (cancel && cancel->load()) return Error::aborted();
    return Error(curl_easy_strerror(result));
  }
  engine::UpdateResponse response;
  // Any status, 404 included, becomes a response; length stays unset when libcurl reports -1 for a
  // missing Content-Length.
  curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(h.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    response.length = uint64_t(length);
  response.body = std::move(t.body);
  return response;
}

namespace {

// The request and limits are taken by value, so they live in this coroutine frame until runOn
// resumes it, which keeps the raw pointers in work valid.
Task<engine::UpdateResponse> fetchOn(WorkerPool& pool, engine::UpdateRequest request, HttpLimits limits,
                                     std::shared_ptr<const std::atomic<bool>> cancel) {
  // The work captures only pointers into this frame (see runOn).
  const engine::UpdateRequest* r = &request;
  const HttpLimits* l = &limits;
  const std::atomic<bool>* c = cancel.get();
  auto work = [r, l, c] { return httpGet(*r, *l, c).value(); };
  engine::UpdateResponse got = co_await runOn(pool, std::move(work));
  co_return got;
}

}  // namespace

std::function<Task<engine::UpdateResponse>(engine::UpdateRequest)> httpFetcher(
    WorkerPool& pool, HttpLimits limits, std::shared_ptr<const std::atomic<bool>> cancel) {
  // The pool is captured by address and must outlive the returned function; cancel is shared so
  // the flag stays alive while requests hold it.
  return [pool = &pool, limits, cancel](engine::UpdateRequest request) {
    return fetchOn(*pool, std::move(request), limits, cancel);
  };
}

}  // namespace vantor::bridge
