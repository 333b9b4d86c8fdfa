// Channel copies of the shared documents come from any device (or anyone
// with access to the channel): decoding, merging and the news test must
// never crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/sync/shared_doc_rules.h"

using namespace vantor;
using namespace vantor::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> copy = decodeSharedDoc(bytes);
  if (!copy) return 0;
  for (SharedKind kind : {SharedKind::Data, SharedKind::Faces, SharedKind::Things}) {
    const auto rules = rulesFor(kind);
    Json local = rules->empty();
    rules->merge(local, *copy);
    rules->hasNews(local, *copy);
    Json remote = rules->empty();
    rules->merge(remote, *copy);
    rules->hasNews(*copy, remote);
    // The merged document is written back to the channel: it must serialise.
    (void)local.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (copy->is_object()) {
      Json completed = *copy;
      rules->complete(completed);
      rules->merge(completed, local);
    }
  }
  return 0;
}
