// The account-wide documents every device keeps in the storage channel —
// app data (photo preferences, backfilled photo dates, albums, the vault
// record), faces and things — and how two copies of one kind are merged.
//
// A document is a JSON object. Each kind has an empty form, a test of
// whether a document read from anywhere is one this program understands
// (`v` = 1, and for the analysis documents the model tag `m`), a merge of a
// remote copy into a local one, and the "news" test: whether the local copy
// holds something the remote lacks, which is what makes a device write.
// The same merge folds several channel copies together and brings the
// channel's document into the device's copy.
//
// Merges never trust the remote side: members of the wrong type and entries
// of the wrong shape are skipped, never thrown on.
//
// Pure functions over JSON; thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/json.h"
#include "engine/model/caption.h"

namespace vantor::engine {

// Model tags of the analysis documents: a document written by another model
// is ignored, and the next write of a device with news replaces it.
inline constexpr std::string_view kFacesModel = "fa1";
inline constexpr std::string_view kThingsModel = "mn3";

struct MergeOutcome {
  bool changed = false;  // the local document is different now
  bool wiped = false;    // it took a newer wipe time and lost its results
};

class SharedDocRules {
 public:
  virtual ~SharedDocRules() = default;

  virtual SharedKind kind() const = 0;
  // The document of an account that has none yet.
  virtual Json empty() const = 0;
  // Whether this program reads `doc` (an object with `v` 1 and, for the
  // analysis documents, its model tag).
  virtual bool accepts(const Json& doc) const = 0;
  // Merges `remote` into `local`. `local` must be accepted and completed;
  // a `remote` that is not accepted changes nothing.
  virtual MergeOutcome merge(Json& local, const Json& remote) const = 0;
  // Whether `local` holds something `remote` lacks under the merge rule
  // (so writing `local` would tell the other devices something).
  virtual bool hasNews(const Json& local, const Json& remote) const = 0;

  // Gives every member the empty document has and `doc` lacks (or holds
  // with another type) its empty value. `doc` must be an object.
  void complete(Json& doc) const;
};

std::unique_ptr<SharedDocRules> appDataRules();
std::unique_ptr<SharedDocRules> faceRules();
std::unique_ptr<SharedDocRules> thingRules();
std::unique_ptr<SharedDocRules> rulesFor(SharedKind kind);  // null for music and tree

// The parts of the app-data rule that callers also use.
//
// Whether a backfilled photo entry `remote` (one value: time, or three:
// time, latitude, longitude) replaces `local` (null when there is none).
bool photoEntryReplaces(const Json& local, const Json& remote);
// > 0 when vault record `a` wins over `b`, < 0 when `b` wins, 0 when
// neither does. A missing record (null) loses; the higher reset counter `r`
// wins; then, for the same `id`, the greater `u`, and for different ids the
// smaller creation time `c`, then the smaller id (the vault record's own
// reconciliation, so every device keeps the same record).
int compareVaults(const Json& a, const Json& b);

// A channel copy: gzip (starting with 1F 8B) or plain UTF-8 JSON; nothing
// when it does not decode or is not a JSON object.
std::optional<Json> decodeSharedDoc(std::string_view bytes);

}  // namespace vantor::engine
