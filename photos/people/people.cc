/*
 * Turns the faces document into the people shown. preparePeople reads each photo's encoded face
 * list, the labels, the person records and the rejections into a ClusterInput; clusterFaces groups
 * them; buildPeopleModel drops groups that are not worth showing, picks covers and orders the
 * rest. People watches the FaceStore and debounces changes through the scheduler. It copies the
 * document on the loop, runs those three steps on the worker pool and hands the model to
 * subscribers back on the loop. Its correction methods write labels, rejections under "no" and
 * records under "people" into the store, which triggers the next rebuild.
 */
#include "photos/people/people.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "base/error.h"
#include "base/log.h"
#include "base/random.h"

namespace vantor::photos {

namespace {

constexpr const char* kArea = "people";
constexpr int64_t kNotSameSyncMs = 3000;

// A missing key or a non-object answers a static null, so chained lookups such as
// member(member(doc, "people"), id) never throw and never insert.
const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// A missing or non-string member gives "".
std::string stringMember(const Json& obj, const char* key) {
  const Json& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Trims ASCII whitespace at both ends; text made only of whitespace gives "".
std::string trim(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  const size_t a = text.find_first_not_of(space);
  if (a == std::string::npos) return {};
  const size_t b = text.find_last_not_of(space);
  return text.substr(a, b - a + 1);
}

// Full Unicode case folding through ICU, so names that differ only in case, such as "Ana" and
// "ANA", compare equal.
std::string caseFolded(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(out);
  return out;
}

// Width × height × s, computed in 64 bits; it ranks faces when choosing a default cover.
int64_t faceArea(const FaceRecord& f) { return int64_t(f.w) * f.h * f.s; }

}  // namespace

// byId holds positions in `groups`, filled after buildPeopleModel sorts them.
const PersonGroup* PeopleModel::group(const std::string& id) const {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : &groups[it->second];
}

// The groups with a face in the photo, in model order; an unknown photo gives an empty list.
std::vector<const PersonGroup*> PeopleModel::inPhoto(const std::string& photoId) const {
  std::vector<const PersonGroup*> out;
  if (auto it = byPhoto.find(photoId); it != byPhoto.end())
    for (size_t g : it->second) out.push_back(&groups[g]);
  return out;
}

// Follows "to" redirects, which merge writes, until a record has none or an id repeats. A cycle
// A→B→A starts at A, moves to B, finds A already seen and answers B.
std::string resolvePerson(const Json& people, const std::string& id) {
  std::string current = id;
  std::unordered_set<std::string> seen{current};
  for (;;) {
    const std::string next = stringMember(member(people, current.c_str()), "to");
    if (next.empty() || !seen.insert(next).second) return current;
    current = next;
  }
}

std::string groupLabel(const PersonGroup& group) { return group.name.empty() ? "Sem nome" : group.name; }

// Decoded face lists come from `cache` when one is given, otherwise from a throwaway local one.
// Each face key is the photo id, ':' and its position in the list, so the third face of photo "p1"
// is "p1:2".
PeopleInput preparePeople(const Json& doc, FaceListCache* cache) {
  PeopleInput in;
  FaceListCache local;
  FaceListCache& lists = cache ? *cache : local;
  const Json& people = member(doc, "people");
  if (people.is_object()) in.people = people;

  const Json& photos = member(doc, "photos");
  if (photos.is_object())
    for (auto it = photos.begin(); it != photos.end(); ++it) {
      if (!it.value().is_string()) continue;
      const std::string& stored = it.value().get_ref<const std::string&>();
      if (stored.empty()) continue;
      const std::optional<std::vector<FaceRecord>>& decoded = lists.decode(stored);
      if (!decoded) continue;  // damaged: the whole list, so the keys stay true
      for (size_t k = 0; k < decoded->size(); ++k) {
        std::string key = it.key() + ":" + std::to_string(k);
        in.cluster.faces.push_back(ClusterFace{key, (*decoded)[k].d});
        in.faces.emplace(key, PersonFace{key, it.key(), (*decoded)[k]});
      }
    }

  const Json& labels = member(doc, "labels");
  if (labels.is_object())
    for (auto it = labels.begin(); it != labels.end(); ++it) {
      const Json& l = it.value();
      // A label is [value, time]. An empty value and "?" (released) leave the face unlabelled, and
      // "-" passes through as an exclusion. A person id is resolved through its redirects, so the
      // faces of a merged person land with the survivor.
      if (!l.is_array() || l.size() != 2 || !l[0].is_string()) continue;
      const std::string& value = l[0].get_ref<const std::string&>();
      if (value.empty() || value == "?") continue;
      in.cluster.labels[it.key()] = value == "-" ? value : resolvePerson(in.people, value);
    }

  const Json& no = member(doc, "no");
  // Rejection keys "face|person" are passed on unparsed; clusterFaces splits each one at its last
  // '|'.
  if (no.is_object())
    for (auto it = no.begin(); it != no.end(); ++it) in.cluster.rejected.insert(it.key());
  return in;
}

PeopleModel buildPeopleModel(const PeopleInput& input, const ClusterOutput& output, uint64_t version) {
  PeopleModel model;
  model.version = version;
  for (const ClusterGroup& g : output.groups) {
    PersonGroup group;
    group.id = g.id;
    group.named = g.named;
    std::unordered_set<std::string> photos;
    for (const std::string& key : g.faces) {
      auto f = input.faces.find(key);
      if (f == input.faces.end()) continue;
      group.faces.push_back(f->second);
      if (photos.insert(f->second.photo).second) group.photos.push_back(f->second.photo);
    }
    // Face keys missing from the input are skipped. An unnamed group is kept only when its faces
    // span at least two photos, so a cluster found in a single photo is never shown.
    if (group.faces.empty()) continue;
    if (!group.named && group.photos.size() < 2) continue;
    std::string cover;
    if (group.named) {
      const Json& record = member(input.people, group.id.c_str());
      group.name = stringMember(record, "n");
      const Json& h = member(record, "h");
      // A group is hidden only when "h" is the number 1; any other value leaves it shown.
      group.hidden = h.is_number() && h.get<double>() == 1;
      cover = stringMember(record, "cv");
    }
    // The cover is the face named by the record's "cv" while it is still in the group. Otherwise
    // it is the face with the largest faceArea, and the earliest face wins a tie.
    size_t best = 0;
    bool chosen = false;
    for (size_t k = 0; k < group.faces.size(); ++k)
      if (!cover.empty() && group.faces[k].key == cover) {
        best = k;
        chosen = true;
        break;
      }
    if (!chosen)
      for (size_t k = 1; k < group.faces.size(); ++k)
        if (faceArea(group.faces[k].face) > faceArea(group.faces[best].face)) best = k;
    group.cover = best;
    model.groups.push_back(std::move(group));
  }
  // Named groups that have a name come first, then groups with more photos. The stable sort keeps
  // clusterFaces' order among equal groups.
  std::stable_sort(model.groups.begin(), model.groups.end(), [](const PersonGroup& a, const PersonGroup& b) {
    const bool an = a.named && !a.name.empty();
    const bool bn = b.named && !b.name.empty();
    if (an != bn) return an;
    return a.photos.size() > b.photos.size();
  });
  // The indices are built after sorting, so byId and byPhoto point at final positions.
  for (size_t g = 0; g < model.groups.size(); ++g) {
    model.byId.emplace(model.groups[g].id, g);
    for (const std::string& photo : model.groups[g].photos) model.byPhoto[photo].push_back(g);
  }
  for (const PeopleSuggestion& s : output.suggestions)
    if (model.byId.count(s.group) && model.byId.count(s.person)) model.suggestions.push_back(s);
  return model;
}

// ---- People ----

People::People(engine::FaceStore& store, WorkerPool& pool, asio::any_io_executor loop,
               std::shared_ptr<engine::DocScheduler> scheduler)
    : m_store(store),
      m_pool(pool),
      m_loop(std::move(loop)),
      m_scheduler(std::move(scheduler)),
      m_cache(std::make_shared<FaceListCache>()),
      m_alive(std::make_shared<bool>(true)) {
  // The decoded lists are remembered by their text, so a wipe leaves
  // nothing wrong in the cache.
  m_unsubscribe = m_store.subscribe([this] { check(kDebounceMs); });
}

// m_alive is shared with any running group coroutine; clearing it makes a result that arrives
// after destruction skip finished().
People::~People() {
  *m_alive = false;
  if (m_cancelTimer) m_cancelTimer();
  if (m_unsubscribe) m_unsubscribe();
}

// Each new subscriber also triggers a check after kSubscribeCheckMs, so a first subscriber gets a
// model without waiting for a store change. The returned remover captures `this`.
std::function<void()> People::subscribe(std::function<void()> callback) {
  const uint64_t id = m_nextSubscriber++;
  m_subscribers.emplace(id, std::move(callback));
  check(kSubscribeCheckMs);
  return [this, id] { m_subscribers.erase(id); };
}

// Keeps a single pending timer, with its due time in m_timerDue. A delay shorter than kDebounceMs
// leaves in place a timer due no later than the new time; any other call cancels it and starts
// again.
void People::check(int64_t delayMs) {
  const int64_t due = m_scheduler->now() + delayMs;
  // A change restarts the quiet period; a sooner check keeps its time only
  // when it is the subscriber's first look.
  if (m_cancelTimer) {
    if (delayMs < kDebounceMs && m_timerDue && *m_timerDue <= due) return;
    m_cancelTimer();
  }
  m_timerDue = due;
  m_cancelTimer = m_scheduler->after(delayMs, [this] {
    m_cancelTimer = nullptr;
    m_timerDue.reset();
    start();
  });
}

// Returns early when the model already matches the store's version. While a build runs, no second
// one starts, and finished() compares versions afterwards.
void People::start() {
  const uint64_t version = m_store.version();
  if (m_model && m_model->version == version) return;
  if (m_running) return;  // finished() looks again
  m_running = true;
  m_runningVersion = version;
  // The document is copied here, on the loop; everything else runs on the pool.
  auto doc = std::make_shared<Json>(m_store.get());
  std::shared_ptr<FaceListCache> cache = m_cache;
  // The work holds only shared copies of the document and the cache plus the version, and no
  // People pointer, so it can run on the pool independently.
  auto work = [doc, cache, version]() -> std::shared_ptr<const PeopleModel> {
    const auto t0 = std::chrono::steady_clock::now();
    PeopleInput input = preparePeople(*doc, cache.get());
    ClusterOptions options;
    // Half the hardware threads, with at least one, since hardware_concurrency may answer 0.
    options.threads = std::max(1u, std::thread::hardware_concurrency() / 2);
    const ClusterOutput output = clusterFaces(input.cluster, options);
    auto model = std::make_shared<PeopleModel>(buildPeopleModel(input, output, version));
    model->ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    return model;
  };
  // The coroutine starts on the loop; only `work` moves to the pool inside group().
  asio::co_spawn(m_loop, group(this, m_alive, m_pool, std::move(work)), asio::detached);
}

Task<void> People::group(People* self, std::shared_ptr<bool> alive, WorkerPool& pool,
                         std::function<std::shared_ptr<const PeopleModel>()> work) {
  std::shared_ptr<const PeopleModel> model;
  try {
    // An exception thrown on the pool is logged and leaves `model` null.
    model = co_await runOn(pool, std::move(work));
  } catch (const std::exception& e) {
    logWarn(kArea, std::string("people not grouped: ") + e.what());
  }
  // Back on the loop: a People destroyed meanwhile is not touched.
  if (*alive) self->finished(std::move(model));
}

// Callbacks are copied out first, so a callback that unsubscribes does not change the map while it
// is being walked.
void People::finished(std::shared_ptr<const PeopleModel> model) {
  m_running = false;
  m_runningVersion.reset();
  // A failure keeps the previous model; the next change tries again.
  if (model) {
    m_model = std::move(model);
    std::vector<std::function<void()>> callbacks;
    for (const auto& [id, callback] : m_subscribers) callbacks.push_back(callback);
    for (const auto& callback : callbacks) callback();
  }
  // If the store changed during the build, a rebuild is scheduled at once unless a timer is
  // already pending. With no model at all, the next store change has to trigger it.
  if (m_model && m_model->version != m_store.version() && !m_cancelTimer) check(0);
}

// ---- corrections ----

std::string People::newPersonId() {
  // Twelve hexadecimal digits, as the first twelve of a random UUID.
  return toHex(randomBytes(6));
}

// Labels every key with `person`, or with a fresh id when `person` is empty; a new record gets "c"
// and "u" set to now. With a name on an existing id, "n" is set, or erased when the name is empty.
// "u" always grows: with u = 5000 and now = 4000 it becomes 5001.
std::string People::assign(const std::vector<std::string>& keys, const std::string& person,
                           const std::optional<std::string>& name) {
  const int64_t now = m_scheduler->now();
  std::string id = person;
  m_store.edit([&](Json& doc) {
    if (!doc["people"].is_object()) doc["people"] = Json::object();
    if (!doc["labels"].is_object()) doc["labels"] = Json::object();
    Json& people = doc["people"];
    if (id.empty()) {
      id = newPersonId();
      Json record{{"c", now}, {"u", now}};
      if (name && !name->empty()) record["n"] = *name;
      people[id] = std::move(record);
    } else if (name) {
      Json& record = people[id];
      if (!record.is_object()) record = Json{{"c", now}, {"u", 0}};
      if (name->empty())
        record.erase("n");
      else
        record["n"] = *name;
      record["u"] = std::max(now, numberAsInt64(record.value("u", Json(0))).value_or(0) + 1);
    }
    // Each label is [id, time], the shape that preparePeople reads.
    for (const std::string& key : keys) doc["labels"][key] = Json::array({id, now});
  });
  return id;
}

// The "?" label takes each face out of any person, and the rejection keeps propagation from giving
// it `person` again.
void People::release(const std::vector<std::string>& keys, const std::string& person) {
  const int64_t now = m_scheduler->now();
  m_store.edit([&](Json& doc) {
    if (!doc["labels"].is_object()) doc["labels"] = Json::object();
    if (!doc["no"].is_object()) doc["no"] = Json::object();
    for (const std::string& key : keys) {
      doc["labels"][key] = Json::array({"?", now});
      doc["no"][key + "|" + person] = now;
    }
  });
}

// Merges `changes` into the record, then erases every member that is null or "". So Json{{"h",
// Json()}} removes "h", and an empty "n" removes the name.
void People::updatePerson(const std::string& person, const Json& changes) {
  const int64_t now = m_scheduler->now();
  m_store.edit([&](Json& doc) {
    if (!doc["people"].is_object()) doc["people"] = Json::object();
    Json& record = doc["people"][person];
    if (!record.is_object()) record = Json{{"c", now}, {"u", 0}};
    if (changes.is_object())
      for (auto it = changes.begin(); it != changes.end(); ++it) record[it.key()] = it.value();
    record["u"] = std::max(now, numberAsInt64(record.value("u", Json(0))).value_or(0) + 1);
    for (auto it = record.begin(); it != record.end();) {
      if (it.value().is_null() || (it.value().is_string() && it.value().get_ref<const std::string&>().empty()))
        it = record.erase(it);
      else
        ++it;
    }
  });
}

// Writes only a rejection; the face's label is left as it is.
void People::notSame(const std::string& key, const std::string& person) {
  const int64_t now = m_scheduler->now();
  m_store.edit(
      [&](Json& doc) {
        if (!doc["no"].is_object()) doc["no"] = Json::object();
        doc["no"][key + "|" + person] = now;
      },
      kNotSameSyncMs);
}

// A "-" label excludes the faces from clustering altogether.
void People::unassign(const std::vector<std::string>& keys) {
  const int64_t now = m_scheduler->now();
  m_store.edit([&](Json& doc) {
    if (!doc["labels"].is_object()) doc["labels"] = Json::object();
    for (const std::string& key : keys) doc["labels"][key] = Json::array({"-", now});
  });
}

// ---- actions ----

const PersonGroup& People::groupOrThrow(const std::string& id) const {
  if (m_model)
    if (const PersonGroup* g = m_model->group(id)) return *g;
  // Thrown when no model has been built yet or when the id is not in it.
  throw Error("Pessoa não encontrada");
}

namespace {
std::vector<std::string> keysOf(const PersonGroup& g) {
  std::vector<std::string> keys;
  for (const PersonFace& f : g.faces) keys.push_back(f.key);
  return keys;
}
}  // namespace

// A named group is already a person. An automatic cluster becomes one when all its faces are
// labelled with a new id.
std::string People::materialise(const std::string& id) {
  const PersonGroup& g = groupOrThrow(id);
  if (g.named) return g.id;
  return assign(keysOf(g), "", std::nullopt);
}

// A named group only changes its record. A cluster becomes a person, without "n" when the trimmed
// text is empty.
std::string People::rename(const std::string& id, const std::string& text) {
  const PersonGroup& g = groupOrThrow(id);
  const std::string name = trim(text);
  if (g.named) {
    updatePerson(g.id, Json{{"n", name}});
    return g.id;
  }
  return assign(keysOf(g), "", name.empty() ? std::nullopt : std::optional<std::string>(name));
}

// A name that folds equal to another named person's name merges this group into that person
// instead of renaming it, and reports this through `merged`.
std::string People::name(const std::string& id, const std::string& text, bool* merged) {
  const PersonGroup& g = groupOrThrow(id);
  const std::string wanted = trim(text);
  if (merged) *merged = false;
  if (!wanted.empty()) {
    const std::string folded = caseFolded(wanted);
    for (const PersonGroup& other : m_model->groups)
      if (other.id != g.id && other.named && !other.name.empty() && caseFolded(other.name) == folded) {
        if (merged) *merged = true;
        return merge(g.id, other.id);
      }
  }
  return rename(id, wanted);
}

// b survives and is materialised first if it is a cluster. Its name is read from the store,
// because assign may have just created it there, and a's name is carried over only when b has
// none.
std::string People::merge(const std::string& aId, const std::string& bId) {
  // Copies: the corrections below do not change the model, but keep them
  // independent of it anyway.
  const PersonGroup a = groupOrThrow(aId);
  const PersonGroup b = groupOrThrow(bId);
  const std::string p = b.named ? b.id : assign(keysOf(b), "", std::nullopt);
  const std::string survivorName =
      stringMember(member(member(m_store.get(), "people"), p.c_str()), "n");
  if (survivorName.empty() && !a.name.empty()) updatePerson(p, Json{{"n", a.name}});
  // A named a is redirected with "to", so its labels resolve to p from now on; an automatic a has
  // its faces labelled p directly.
  if (a.named)
    updatePerson(a.id, Json{{"to", p}});
  else
    assign(keysOf(a), p, std::nullopt);
  return p;
}

std::string People::setHidden(const std::string& id, bool hidden) {
  const std::string p = materialise(id);
  // Json() is null, which updatePerson erases, so unhiding removes "h" from the record.
  updatePerson(p, Json{{"h", hidden ? Json(1) : Json()}});
  return p;
}

std::string People::setCover(const std::string& id, const std::string& faceKey) {
  const std::string p = materialise(id);
  updatePerson(p, Json{{"cv", faceKey}});
  return p;
}

std::string People::removeFaces(const std::string& id, const std::vector<std::string>& keys) {
  const std::string p = materialise(id);
  release(keys, p);
  return p;
}

// Releases the group's faces that lie in the given photos.
std::string People::removePhotos(const std::string& id, const std::vector<std::string>& photoIds) {
  const PersonGroup& g = groupOrThrow(id);
  std::unordered_set<std::string> photos(photoIds.begin(), photoIds.end());
  std::vector<std::string> keys;
  for (const PersonFace& f : g.faces)
    if (photos.count(f.photo)) keys.push_back(f.key);
  return removeFaces(id, keys);
}

// "No" rejects the person for the group's shown face, which blocks the suggestion for the whole
// group. "Yes" labels every face of the group with the person while the group still exists in the
// current model.
void People::answer(const PeopleSuggestion& s, bool yes) {
  if (!yes) {
    notSame(s.face, s.person);
    return;
  }
  if (!m_model) return;
  const PersonGroup* g = m_model->group(s.group);
  if (!g) return;
  assign(keysOf(*g), s.person, std::nullopt);
}

// For a named id that was merged away, answers the id it now resolves to, if a group with that id
// exists. Cluster ids ("c:") never redirect.
std::optional<std::string> People::redirect(const std::string& id) const {
  if (!m_model || id.rfind("c:", 0) == 0) return std::nullopt;
  const std::string to = resolvePerson(member(m_store.get(), "people"), id);
  if (to != id && m_model->group(to)) return to;
  return std::nullopt;
}

}  // namespace vantor::photos
