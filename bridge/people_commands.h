// People in Photos: the groups of faces (photos/people), the suggestions to
// confirm and the user's corrections, as commands. Everything is decided in
// the core; the page renders groups and sends intents.
//
//   people_search {text} → [person card…]: "Fotos com {0}" of the Drive
//                   search (named, shown persons; at most six, best first)
//   people_list → {"faces": recognition on, "ready": a grouping exists,
//       "busy": one runs or is due, "groups": [group…], "suggestions":
//       [{group, person, name, dist, face, personFace}…]}
//       group: {id, named, name, hidden, count, cover: face}; count = the
//       group's photos in the photo set (groups with none are left out)
//       face: {key, id (photo item id), x, y, w, h} (thousandths)
//   people_group {id} → {"group": group + {faces: [face + {s, far}…] (in the
//       photo set; far: squared distance from the faces' mean descriptor),
//       years: [first, last], with: [{id, name, shared}…] (the three named,
//       visible persons sharing most photos)}} or {"redirect": id} or
//       {"missing": true, "loading": no grouping yet}
//   people_in_photo {id} → [{id, name, face}…] (visible groups)
//   people_act {op, id, text?, other?, keys?, photos?, flag?} → {"id"} (+ for
//       name: "merged", "name" of the person that now holds the faces)
//       op: name (the naming dialog) | rename | merge (id into other) |
//       hide (flag) | cover (keys[0]) | remove_faces (keys) |
//       remove_photos (photos) | create (materialise)
//   people_answer {group, person, face, yes}
//   photos_view with view "person" and arg "<id>", "<id>|only" (photos with
//       this person alone) or "<id>|with:<other id>".
//
// Event "people-changed" {version} after each new grouping. The grouping is
// computed from the first people_* call on, again after every change of the
// faces document.
//
// Threads: engine loop; the grouping runs on the worker pool.
#pragma once

#include <memory>

#include "base/loop.h"
#include "bridge/command.h"
#include "bridge/core_commands.h"

namespace vantor::engine {
class SharedDocs;
}

namespace vantor::bridge {

struct PhotosContext;
struct PeopleContext;

// `docs`, `pool` and `photos` must outlive the table.
std::shared_ptr<PeopleContext> registerPeopleCommands(CommandTable& table, CoreContext& core, engine::SharedDocs& docs,
                                                      WorkerPool& pool, asio::any_io_executor loop,
                                                      PhotosContext& photos);

}  // namespace vantor::bridge
