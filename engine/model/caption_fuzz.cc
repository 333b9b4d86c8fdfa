// Captions and snapshots arrive from the channel, written by any device or
// by hand: parsing must never crash, and what parses must write back to
// something that parses the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/model/caption.h"
#include "engine/model/drive_index.h"
#include "engine/model/index_snapshot.h"

using namespace vantor;
using namespace vantor::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto meta = parseCaption(text)) {
    auto again = parseCaption(captionFor(*meta));
    if (!again || again->id() != meta->id() || again->kind() != meta->kind()) std::abort();
    if (meta->kind() != MetaKind::Piece) {
      DriveItem item = itemFromMeta(*meta, 1);
      auto back = parseCaption(captionFor(metaFromItem(item)));
      if (!back || itemFromMeta(*back, 1) != item) std::abort();
    }
  }
  if (auto shared = parseSharedCaption(text)) {
    auto again = parseSharedCaption(sharedCaptionFor(*shared));
    if (!again || *again != *shared) std::abort();
  }

  DriveIndex index;
  index.ingest({1, std::string(text), int64_t(size), size % 2 == 0});
  index.ingest({2, std::string(text), 0, false});
  (void)index.items();
  if (auto json = parseOrderedJson(text)) {
    if (auto snap = snapshotFromJson(*json)) {
      DriveIndex fromSnap = DriveIndex::fromSnapshot(*snap);
      (void)fromSnap.items();
      (void)fromSnap.orphanMessages(1 << 30);
    }
    (void)treeFromJson(*json, "1", 0);
  }
  return 0;
}
