/*
 * Registers the People commands and two Photos hooks around a shared PeopleContext. The context
 * owns the photos::People grouping and the subscription that turns each new model into a
 * people-changed event. Every command and hook goes through live(), so the subscription starts on
 * first use. Readers take the current model snapshot and give empty or loading answers while it is
 * null. Counts and views only include photos the PhotoLibrary puts in the photo set. people_act
 * and people_answer pass user corrections to People, and the id People returns is sent back.
 */
#include "bridge/people_commands.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/error.h"
#include "bridge/photos_commands.h"
#include "engine/sync/shared_docs.h"
#include "engine/view/query.h"
#include "photos/library/photo_library.h"
#include "photos/people/people.h"

namespace vantor::bridge {

// Every command and hook lambda reaches this through a raw pointer, so the caller must keep the
// returned shared_ptr alive while they can run.
struct PeopleContext {
  CoreContext* core = nullptr;
  engine::SharedDocs* docs = nullptr;
  PhotosContext* photos = nullptr;
  std::unique_ptr<photos::People> people;
  // Set once the subscription is taken. Its presence is also what live() tests to subscribe only
  // once.
  std::function<void()> unsubscribe;

  // Drops the subscription before people is destroyed, since the callback reads people and core
  // through this.
  ~PeopleContext() {
    if (unsubscribe) unsubscribe();
  }

  // The grouping runs from the first look on.
  photos::People& live() {
    if (!unsubscribe)
      unsubscribe = people->subscribe([this] {
        // A null model is announced as version 0.
        const auto model = people->model();
        // The sink is read on each change and may be null, in which case nothing is emitted.
        if (EventSink* events = core->events.load())
          events->emit("people-changed", Json{{"version", model ? model->version : 0}});
      });
    return *people;
  }
};

namespace {

// Face in the page's wire form: its key, the photo id and the x, y, w, h of the detected box.
Json faceJson(const photos::PersonFace& f) {
  return Json{{"key", f.key}, {"id", f.photo}, {"x", f.face.x}, {"y", f.face.y}, {"w", f.face.w}, {"h", f.face.h}};
}

// The group's photos that are in the photo set.
size_t countIn(const photos::PhotoLibrary& lib, const photos::PersonGroup& g) {
  size_t n = 0;
  for (const std::string& id : g.photos)
    if (auto i = lib.snapshot().find(id); i && lib.inSet(*i)) ++n;
  return n;
}

// count is passed in because callers count differently: countIn in lists, the in-set photo count
// in people_group. g.cover must index g.faces.
Json groupJson(const photos::PersonGroup& g, size_t count) {
  return Json{{"id", g.id},         {"named", g.named}, {"name", g.name},
              {"hidden", g.hidden}, {"count", count},   {"cover", faceJson(g.faces[g.cover])}};
}

// Collects the string elements of an array argument. A missing key, a non-array value or
// non-string elements all contribute nothing, so callers may get an empty list.
std::vector<std::string> stringList(const Call& call, const char* key) {
  std::vector<std::string> out;
  if (call.args.has(key) && call.args.json(key).is_array())
    for (const Json& v : call.args.json(key))
      if (v.is_string()) out.push_back(v);
  return out;
}

// The photos of "only this person": no other group in the photo and one
// face detected in it.
bool alone(const photos::PeopleModel& model, const Json& facesDoc, const std::string& photo, FaceListCache& cache) {
  if (model.inPhoto(photo).size() != 1) return false;
  // at throws if the faces document has no photos member.
  const Json& photos = facesDoc.at("photos");
  auto it = photos.find(photo);
  if (it == photos.end() || !it->is_string()) return false;
  // A failed decode counts as not alone. Counting detected faces also catches faces that belong to
  // no group.
  const auto& faces = cache.decode(it->get_ref<const std::string&>());
  return faces && faces->size() == 1;
}

}  // namespace

// Builds the context, installs both Photos hooks and adds the commands, all holding p.
std::shared_ptr<PeopleContext> registerPeopleCommands(CommandTable& table, CoreContext& core, engine::SharedDocs& docs,
                                                      WorkerPool& pool, asio::any_io_executor loop,
                                                      PhotosContext& photosContext) {
  auto ctx = std::make_shared<PeopleContext>();
  ctx->core = &core;
  ctx->docs = &docs;
  ctx->photos = &photosContext;
  // People works from the faces document, computing on pool and delivering on loop.
  ctx->people = std::make_unique<photos::People>(docs.faces(), pool, loop, engine::loopScheduler(loop));
  PeopleContext* p = ctx.get();

  // A person's photos, newest first, as a Photos view.
  setPeopleNames(photosContext, [p](const std::string& photoId) {
    std::vector<std::string> names;
    const auto model = p->live().model();
    if (!model) return names;
    for (const photos::PersonGroup* g : model->inPhoto(photoId))
      if (!g->hidden && g->named && !g->name.empty()) names.push_back(g->name);
    return names;
  });
  addPhotoView(photosContext, "person", [p](const photos::PhotoLibrary& lib, const std::string& arg) {
    std::vector<engine::ItemIndex> out;
    const auto model = p->live().model();
    if (!model) return out;
    // The arg is an id, optionally followed by "|" and a filter. "X|with:Y" gives id X and filter
    // "with:Y"; a bare "X" gives an empty filter.
    const size_t bar = arg.find('|');
    const std::string id = arg.substr(0, bar);
    const std::string filter = bar == std::string::npos ? "" : arg.substr(bar + 1);
    const photos::PersonGroup* g = model->group(id);
    if (!g) return out;
    // Starts from all of the person's photos; each filter only narrows this set.
    std::unordered_set<std::string> wanted(g->photos.begin(), g->photos.end());
    // rfind at 0 is a prefix test, and the other id is what follows the five characters of
    // "with:". An unknown other id leaves no photos at all.
    if (filter.rfind("with:", 0) == 0) {
      const photos::PersonGroup* other = model->group(filter.substr(5));
      std::unordered_set<std::string> both;
      if (other)
        for (const std::string& photo : other->photos)
          if (wanted.count(photo)) both.insert(photo);
      wanted = std::move(both);
    } else if (filter == "only") {
      // One cache per view request, shared by every alone() check in it.
      FaceListCache cache;
      const Json& doc = p->docs->faces().get();
      std::erase_if(wanted, [&](const std::string& photo) { return !alone(*model, doc, photo, cache); });
    }
    // Walking the library's photo set, rather than wanted, gives the view that set's order and
    // drops photos outside it.
    for (engine::ItemIndex i : lib.photoSet())
      if (wanted.count(lib.snapshot().item(i).id)) out.push_back(i);
    return out;
  });

  table.add({.name = "people_search",
             .args = {{"text", ArgType::String}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               // The Drive search's "Fotos com {0}": named, shown persons
               // whose name scores for the query, best first, at most six.
               constexpr size_t kShown = 6;
               const engine::SearchQuery query = engine::parseQuery(call.args.str("text"));
               photos::People& people = p->live();
               const photos::PhotoLibrary& lib = photosLibrary(*p->photos);
               const auto model = people.model();
               // Each entry is score, group and in-set photo count. Groups with no photo in the
               // set are left out even if their name matches.
               std::vector<std::tuple<double, const photos::PersonGroup*, size_t>> found;
               // An empty query returns an empty array.
               if (model && query.nonEmpty())
                 for (const photos::PersonGroup& g : model->groups) {
                   if (!g.named || g.name.empty() || g.hidden) continue;
                   const double score = engine::scoreName(g.name, query);
                   if (score <= 0) continue;
                   if (const size_t n = countIn(lib, g); n > 0) found.emplace_back(score, &g, n);
                 }
               // stable_sort keeps model order among equal scores before the list is cut to
               // kShown.
               std::stable_sort(found.begin(), found.end(),
                                [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
               Json out = Json::array();
               for (size_t i = 0; i < found.size() && i < kShown; ++i)
                 out.push_back(groupJson(*std::get<1>(found[i]), std::get<2>(found[i])));
               co_return Reply::value(std::move(out));
             }});

  table.add({.name = "people_list",
             .runs = Runs::Engine,
             .task = [p](Call) -> Task<Reply> {
               photos::People& people = p->live();
               const photos::PhotoLibrary& lib = photosLibrary(*p->photos);
               const auto model = people.model();
               Json groups = Json::array();
               Json suggestions = Json::array();
               if (model) {
                 // Groups with none of their photos in the set are omitted.
                 for (const photos::PersonGroup& g : model->groups)
                   if (const size_t n = countIn(lib, g); n > 0) groups.push_back(groupJson(g, n));
                 for (const photos::PeopleSuggestion& s : model->suggestions) {
                   const photos::PersonGroup* person = model->group(s.person);
                   const photos::PersonGroup* group = model->group(s.group);
                   // Suggestions whose person or group is not in the current model are dropped.
                   if (!person || !group) continue;
                   // Finds the face a suggestion refers to by key, falling back to the group's
                   // cover when that key is not among its faces.
                   auto faceOf = [](const photos::PersonGroup& g, const std::string& key) {
                     for (const photos::PersonFace& f : g.faces)
                       if (f.key == key) return faceJson(f);
                     return faceJson(g.faces[g.cover]);
                   };
                   suggestions.push_back(Json{{"group", s.group},
                                              {"person", s.person},
                                              {"name", person->name},
                                              {"dist", s.dist},
                                              {"face", faceOf(*group, s.face)},
                                              {"personFace", faceOf(*person, s.personFace)}});
                 }
               }
               // faces is the recognition preference, ready says a model exists, and version is 0
               // while it does not.
               co_return Reply::value(Json{{"faces", p->docs->data().prefs().faces},
                                           {"ready", model != nullptr},
                                           {"busy", people.busy()},
                                           {"version", model ? model->version : 0},
                                           {"groups", std::move(groups)},
                                           {"suggestions", std::move(suggestions)}});
             }});

  table.add({.name = "people_group",
             .args = {{"id", ArgType::String}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               photos::People& people = p->live();
               const std::string id = call.args.str("id");
               const auto model = people.model();
               const photos::PersonGroup* g = model ? model->group(id) : nullptr;
               if (!g) {
                 // A redirect from People wins over "missing"; the test shows a merged id
                 // redirecting to the survivor. loading tells the page no grouping exists yet.
                 if (auto to = people.redirect(id)) co_return Reply::value(Json{{"redirect", *to}});
                 co_return Reply::value(Json{{"missing", true}, {"loading", model == nullptr}});
               }
               const photos::PhotoLibrary& lib = photosLibrary(*p->photos);
               Json faces = Json::array();
               // Dates are the minimum and maximum over the in-set photos, and first uses 0 to
               // mean none found yet. With no photo in the set, years is [0, 0].
               int64_t first = 0, last = 0;
               std::unordered_set<std::string> inSet;
               for (const std::string& photo : g->photos)
                 if (auto i = lib.snapshot().find(photo); i && lib.inSet(*i)) {
                   inSet.insert(photo);
                   const int64_t d = lib.date(*i);
                   if (first == 0 || d < first) first = d;
                   if (d > last) last = d;
                 }
               // Each face with its squared distance from the mean of these
               // faces (the wrong ones stand out).
               std::vector<const photos::PersonFace*> listed;
               // Mean descriptor over only the faces whose photo is in the set. Taking the max
               // with 1 avoids dividing by zero when there are none.
               std::vector<double> mean(kFaceDescriptorSize, 0.0);
               for (const photos::PersonFace& f : g->faces)
                 if (inSet.count(f.photo)) {
                   listed.push_back(&f);
                   for (size_t k = 0; k < kFaceDescriptorSize; ++k) mean[k] += f.face.d[k];
                 }
               for (double& v : mean) v /= double(std::max<size_t>(1, listed.size()));
               for (const photos::PersonFace* f : listed) {
                 double far = 0;
                 // Squared Euclidean distance from that mean: descriptor (1, 0) against mean (0.5,
                 // 0.5) gives 0.25 + 0.25 = 0.5.
                 for (size_t k = 0; k < kFaceDescriptorSize; ++k) far += (f->face.d[k] - mean[k]) * (f->face.d[k] - mean[k]);
                 Json face = faceJson(*f);
                 face["s"] = f->face.s;
                 face["far"] = far;
                 faces.push_back(std::move(face));
               }
               // The named, visible persons sharing most photos with this one.
               std::vector<std::pair<size_t, const photos::PersonGroup*>> shared;
               // For each other named, visible group, counts how many of its photos are among this
               // group's in-set photos. Ties keep model order, and only the first three are
               // returned.
               for (const photos::PersonGroup& other : model->groups) {
                 if (other.id == g->id || !other.named || other.name.empty() || other.hidden) continue;
                 size_t n = 0;
                 for (const std::string& photo : other.photos) n += inSet.count(photo);
                 if (n > 0) shared.emplace_back(n, &other);
               }
               std::stable_sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
               Json with = Json::array();
               for (size_t k = 0; k < shared.size() && k < 3; ++k)
                 with.push_back(Json{{"id", shared[k].second->id}, {"name", shared[k].second->name}, {"shared", shared[k].first}});
               // count here is the number of this group's photos in the set.
               Json out = groupJson(*g, inSet.size());
               out["faces"] = std::move(faces);
               out["years"] = Json::array({first, last});
               out["with"] = std::move(with);
               co_return Reply::value(Json{{"group", std::move(out)}});
             }});

  table.add({.name = "people_in_photo",
             .args = {{"id", ArgType::String}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               const auto model = p->live().model();
               Json out = Json::array();
               if (!model) co_return Reply::value(std::move(out));
               const std::string photo = call.args.str("id");
               for (const photos::PersonGroup* g : model->inPhoto(photo)) {
                 // Hidden groups are skipped. Each entry shows the group's face in this photo, or
                 // its cover when no face matches.
                 if (g->hidden) continue;
                 const photos::PersonFace* face = &g->faces[g->cover];
                 for (const photos::PersonFace& f : g->faces)
                   if (f.photo == photo) {
                     face = &f;
                     break;
                   }
                 out.push_back(Json{{"id", g->id}, {"name", g->name}, {"face", faceJson(*face)}});
               }
               co_return Reply::value(std::move(out));
             }});

  table.add({.name = "people_act",
             .args = {{"op", ArgType::String},
                      {"id", ArgType::String},
                      {"text", ArgType::OptString},
                      {"other", ArgType::OptString},
                      {"keys", ArgType::Any},
                      {"photos", ArgType::Any},
                      {"flag", ArgType::Any}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               photos::People& people = p->live();
               const std::string op = call.args.str("op");
               const std::string id = call.args.str("id");
               const std::string text = call.args.optStr("text").value_or("");
               Json out = Json::object();
               // Each op is one People call, and the id it returns is passed back as out["id"].
               if (op == "name") {
                 bool merged = false;
                 const std::string to = people.name(id, text, &merged);
                 out["id"] = to;
                 out["merged"] = merged;
                 // The survivor's name, for "Juntada com “{0}”".
                 out["name"] = "";
                 // The name is read back from the faces document's people entry for the returned
                 // id. It stays empty when that entry, its object or its n string is missing.
                 const Json& doc = p->docs->faces().get();
                 if (auto ps = doc.find("people"); ps != doc.end() && ps->is_object())
                   if (auto r = ps->find(to); r != ps->end() && r->is_object())
                     if (auto n = r->find("n"); n != r->end() && n->is_string()) out["name"] = *n;
               } else if (op == "rename") {
                 out["id"] = people.rename(id, text);
               } else if (op == "merge") {
                 const std::string other = call.args.optStr("other").value_or("");
                 // merge needs a different other id; an absent or equal one is refused before
                 // People is called.
                 if (other.empty() || other == id) throw Error("Pessoa não encontrada");
                 out["id"] = people.merge(id, other);
               } else if (op == "hide") {
                 // Only a JSON true hides; a missing or non-boolean flag unhides.
                 const bool flag = call.args.has("flag") && call.args.json("flag").is_boolean() && call.args.json("flag").get<bool>();
                 out["id"] = people.setHidden(id, flag);
               } else if (op == "cover") {
                 const std::vector<std::string> keys = stringList(call, "keys");
                 // An empty key list is refused, and only the first key becomes the cover.
                 if (keys.empty()) throw Error("Pessoa não encontrada");
                 out["id"] = people.setCover(id, keys.front());
               } else if (op == "remove_faces") {
                 out["id"] = people.removeFaces(id, stringList(call, "keys"));
               } else if (op == "remove_photos") {
                 out["id"] = people.removePhotos(id, stringList(call, "photos"));
               } else if (op == "create") {
                 out["id"] = people.materialise(id);
               } else {
                 // Unknown ops fail with the op named in the message.
                 throw Error("Pedido de listagem inválido: {0}", {op});
               }
               co_return Reply::value(std::move(out));
             }});

  table.add({.name = "people_answer",
             .args = {{"group", ArgType::String},
                      {"person", ArgType::String},
                      {"face", ArgType::String},
                      {"yes", ArgType::Bool}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               // Only group, person and face are filled in; dist and personFace keep their
               // defaults for answer.
               photos::PeopleSuggestion s;
               s.group = call.args.str("group");
               s.person = call.args.str("person");
               s.face = call.args.str("face");
               p->live().answer(s, call.args.boolean("yes"));
               co_return Reply::null();
             }});
  // Returned so the caller can keep p valid for every lambda registered above.
  return ctx;
}

}  // namespace vantor::bridge
