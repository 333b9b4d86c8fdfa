/*
 * Links a photo's entry in the things document to text reading. storedLabels takes the labels
 * string from the first element of the photo's entry. wantsText gates on the setting, on the
 * reader and on whether text was already read, and only then judges candidacy by labels, name and
 * folder. readPhotoText awaits the read on the pool and stores its text beside the existing
 * labels.
 */
#include "photos/ocr/photo_text.h"

#include "photos/ocr/text_candidates.h"

namespace vantor::photos {

std::string storedLabels(engine::ThingStore& things, const std::string& photoId) {
  const Json& photos = things.get().at("photos");
  auto it = photos.find(photoId);
  // Anything but an array whose first element is a string counts as having no labels.
  if (it == photos.end() || !it->is_array() || it->empty() || !(*it)[0].is_string()) return {};
  return (*it)[0].get<std::string>();
}

bool wantsText(engine::ThingStore& things, const TextReader& reader, bool thingsOn, const std::string& photoId,
               std::string_view name, std::string_view folder) {
  // The cheap checks come first; the labels are parsed only when they can decide the answer.
  if (!thingsOn || !reader.available() || things.textRead(photoId)) return false;
  return textCandidate(parseThingLabels(storedLabels(things, photoId)), name, folder);
}

Task<OcrResult> readPhotoText(engine::ThingStore& things, TextReader& reader, WorkerPool& pool, std::string photoId,
                              std::string bytes) {
  OcrResult result = co_await reader.read(pool, std::move(bytes));
  // textRead is checked again after the await because another device's text may have arrived
  // during the read.
  if (result.kind == OcrResult::Kind::Failed || things.textRead(photoId)) co_return result;
  // The labels are read again now, so labels that changed during the read are kept.
  things.setThings(photoId, storedLabels(things, photoId), result.text);
  co_return result;
}

}  // namespace vantor::photos
