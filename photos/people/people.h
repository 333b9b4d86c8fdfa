// People: the faces of the faces document grouped into persons
// (clustering.h), the person records and the user's corrections.
//
// The faces document holds, beside the face lists per photo:
//   people: person id → {c: created, u: updated (always grows), n: name,
//           h: 1 when hidden, cv: cover face key, to: merged into};
//   labels: face key → [person id | "?" (released) | "-" (excluded), time];
//   no:     face key '|' person id → time the user said "not this person".
// Corrections are last-writer-wins by their times, so every device comes to
// the same people; the grouping itself is recomputed on each device and
// never stored.
//
// A model (PeopleModel) is built from one version of the document: groups
// in display order (named persons first, then by photo count), automatic
// groups with fewer than two photos left out, covers chosen, and the
// suggestions whose group and person are both listed.
//
// Threads: People lives on the engine loop, like the FaceStore it wraps;
// the grouping runs on a worker pool, one computation at a time, debounced
// after changes of the document. Models are immutable: read them anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/loop.h"
#include "engine/sync/shared_doc_store.h"
#include "formats/faces.h"
#include "photos/people/clustering.h"

namespace vantor::photos {

struct PersonFace {
  std::string key;    // photo id ':' index
  std::string photo;  // photo id
  FaceRecord face;
};

struct PersonGroup {
  std::string id;  // person id, or "c:" + smallest face key
  bool named = false;
  std::string name;  // empty without a name
  bool hidden = false;
  std::vector<PersonFace> faces;    // in document order
  std::vector<std::string> photos;  // distinct, in face order
  size_t cover = 0;                 // index into faces
};

using PeopleSuggestion = ClusterSuggestion;

struct PeopleModel {
  uint64_t version = 0;  // of the faces document it was built from
  std::vector<PersonGroup> groups;
  std::vector<PeopleSuggestion> suggestions;
  int64_t ms = 0;  // time the grouping took

  const PersonGroup* group(const std::string& id) const;
  // Groups with a face in the photo, in display order.
  std::vector<const PersonGroup*> inPhoto(const std::string& photoId) const;

  std::unordered_map<std::string, size_t> byId;
  std::unordered_map<std::string, std::vector<size_t>> byPhoto;
};

// What the grouping needs from a faces document: the faces in the order of
// the document's photos, labels resolved through merges (`to`), rejections.
// Face lists, labels and records of the wrong shape (another device's
// damage) are skipped.
struct PeopleInput {
  ClusterInput cluster;
  std::unordered_map<std::string, PersonFace> faces;  // by key
  Json people = Json::object();
};
PeopleInput preparePeople(const Json& facesDoc, FaceListCache* cache = nullptr);
PeopleModel buildPeopleModel(const PeopleInput& input, const ClusterOutput& output, uint64_t version);

// The person a merged person's faces belong to: `to` followed until a
// person without it, stopping at one already met (a cycle).
std::string resolvePerson(const Json& people, const std::string& id);

// "Sem nome" for a group without a name.
std::string groupLabel(const PersonGroup& group);

class People {
 public:
  static constexpr int64_t kDebounceMs = 600;
  static constexpr int64_t kSubscribeCheckMs = 50;

  People(engine::FaceStore& store, WorkerPool& pool, asio::any_io_executor loop,
         std::shared_ptr<engine::DocScheduler> scheduler);
  ~People();
  People(const People&) = delete;
  People& operator=(const People&) = delete;

  // The last model (null before the first computation).
  std::shared_ptr<const PeopleModel> model() const { return m_model; }
  // Told after each new model; the first subscriber starts the grouping
  // (a check 50 ms later). The answer unsubscribes.
  std::function<void()> subscribe(std::function<void()> callback);
  // Whether a computation is running, or due for a document the last model
  // does not reflect.
  bool busy() const {
    return m_running || (m_cancelTimer != nullptr && (!m_model || m_model->version != m_store.version()));
  }
  // Asks for a check after `delayMs` (keeps an earlier pending one).
  void check(int64_t delayMs);

  // ---- corrections (each saved in the faces document) ----
  // Labels the faces with the person (a new one when `person` is empty);
  // with `name`, sets or clears the person's name. Answers the person id.
  std::string assign(const std::vector<std::string>& keys, const std::string& person,
                     const std::optional<std::string>& name);
  // The faces return to automatic grouping, never again to this person.
  void release(const std::vector<std::string>& keys, const std::string& person);
  // Lays `changes` over the record; null or "" members go.
  void updatePerson(const std::string& person, const Json& changes);
  void notSame(const std::string& key, const std::string& person);
  // The faces take no part in grouping any more.
  void unassign(const std::vector<std::string>& keys);

  // ---- actions on groups of the current model; each answers the person
  // id that now holds the result (throws Error for an unknown group) ----
  std::string materialise(const std::string& group);
  std::string rename(const std::string& group, const std::string& text);
  // The naming dialog: a name another listed person has (ignoring case)
  // merges the group into that person; `merged` tells which happened.
  std::string name(const std::string& group, const std::string& text, bool* merged = nullptr);
  // Merges group `a` into group `b` (b survives).
  std::string merge(const std::string& a, const std::string& b);
  std::string setHidden(const std::string& group, bool hidden);
  std::string setCover(const std::string& group, const std::string& faceKey);
  std::string removeFaces(const std::string& group, const std::vector<std::string>& keys);
  std::string removePhotos(const std::string& group, const std::vector<std::string>& photoIds);
  // Yes: the suggested group's faces go to the person (nothing when the
  // group is gone). No: the shown face is not that person.
  void answer(const PeopleSuggestion& suggestion, bool yes);

  // The id a stale person id leads to (after merges), if it is listed.
  std::optional<std::string> redirect(const std::string& id) const;

 private:
  const PersonGroup& groupOrThrow(const std::string& id) const;
  std::string newPersonId();
  void start();
  static Task<void> group(People* self, std::shared_ptr<bool> alive, WorkerPool& pool,
                          std::function<std::shared_ptr<const PeopleModel>()> work);
  void finished(std::shared_ptr<const PeopleModel> model);

  engine::FaceStore& m_store;
  WorkerPool& m_pool;
  asio::any_io_executor m_loop;
  std::shared_ptr<engine::DocScheduler> m_scheduler;
  std::function<void()> m_unsubscribe;

  std::shared_ptr<const PeopleModel> m_model;
  std::shared_ptr<FaceListCache> m_cache;  // used by the one running computation
  bool m_running = false;
  std::optional<uint64_t> m_runningVersion;
  std::function<void()> m_cancelTimer;
  std::optional<int64_t> m_timerDue;
  std::shared_ptr<bool> m_alive;

  std::map<uint64_t, std::function<void()>> m_subscribers;
  uint64_t m_nextSubscriber = 0;
};

}  // namespace vantor::photos
