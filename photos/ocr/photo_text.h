// The text half of a photo's analysis, for the analysis scheduler: whether a
// photo is to be read, and the read itself, whose result goes into the
// photo's things entry (the things document, shared with the account's other
// devices).
//
// Threads: the engine loop (the things document lives there); the reading
// runs on the worker pool.
#pragma once

#include <string>
#include <string_view>

#include "base/loop.h"
#include "engine/sync/shared_doc_store.h"
#include "photos/ocr/text_reader.h"

namespace vantor::photos {

// Whether the photo `photoId` (file `name` in folder `folder`) is to be read:
// things analysis is on, reading is available here, its text was not read
// yet (here or on another device) and it is a candidate (text_candidates.h,
// by the labels its entry holds, if any).
bool wantsText(engine::ThingStore& things, const TextReader& reader, bool thingsOn, const std::string& photoId,
               std::string_view name, std::string_view folder);

// The labels a photo's things entry holds ("" without an entry).
std::string storedLabels(engine::ThingStore& things, const std::string& photoId);

// Reads the picture `bytes` of `photoId` on `pool` and stores the text in
// the photo's entry, keeping its labels (an entry with empty labels when
// there was none). A picture that does not decode stores the empty text, so
// it is not read again. An engine failure stores nothing: the result says
// Failed and the scheduler counts it as an analysis error. When the text was
// stored meanwhile (another device's result arrived), it is left as it is.
Task<OcrResult> readPhotoText(engine::ThingStore& things, TextReader& reader, WorkerPool& pool, std::string photoId,
                              std::string bytes);

}  // namespace vantor::photos
