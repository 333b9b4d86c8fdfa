/*
 * Runs background passes that analyse photos for faces, labelled things and text, and publishes
 * their progress as an AnalysisStatus. update and restart schedule a pass after a quiet period; a
 * ticket counter lets only the latest request start, and a running pass works on its own snapshot
 * of the photo list. Before each photo a pass waits while the app is hidden, Telegram asked for a
 * pause or the user was recently active. It then stores results through the face and thing stores
 * and stops after repeated failures. A shared alive flag, cleared by the destructor, stops pending
 * coroutines from touching the scheduler afterwards.
 */
#include "photos/analysis/analysis_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/error.h"
#include "base/loop.h"
#include "formats/faces.h"
#include "photos/ocr/photo_text.h"
#include "photos/ocr/text_candidates.h"

namespace vantor::photos {

namespace {

// ASCII only: bytes of multi-byte UTF-8 characters pass through unchanged, so "ILEGÍVEL" becomes
// "ilegÍvel".
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool endsWithAny(const std::string& name, std::initializer_list<const char*> endings) {
  return std::any_of(endings.begin(), endings.end(), [&name](const char* e) { return name.ends_with(e); });
}

// Labels as the things entry stores them: "class:percent,…".
std::string labelsText(const std::vector<std::pair<int, double>>& labels) {
  // Joins (class, percent) pairs with the percent rounded: {{3, 87.6}, {12, 4.2}} gives
  // "3:88,12:4".
  std::string out;
  for (const auto& [cls, percent] : labels) {
    if (!out.empty()) out += ',';
    out += std::to_string(cls) + ':' + std::to_string(static_cast<int>(std::lround(percent)));
  }
  return out;
}

// Prefers Error's own message over what().
std::string errorText(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
  return e.what();
}

}  // namespace

// Any other name, case included, gives nullopt.
std::optional<AnalysisMode> analysisModeFromName(std::string_view name) {
  if (name == "on") return AnalysisMode::On;
  if (name == "local") return AnalysisMode::Local;
  if (name == "off") return AnalysisMode::Off;
  return std::nullopt;
}

const char* analysisModeName(AnalysisMode mode) {
  switch (mode) {
    case AnalysisMode::On:
      return "on";
    case AnalysisMode::Local:
      return "local";
    case AnalysisMode::Off:
      return "off";
  }
  // Reached only for a value outside the enum's three cases.
  return "on";
}

Json analysisStatusJson(const AnalysisStatus& s) {
  return Json{{"running", s.running},
              {"passes", s.passes},
              {"done", s.done},
              {"total", s.total},
              {"elsewhere", s.elsewhere},
              {"mode", analysisModeName(s.mode)},
              {"backend", s.backend},
              {"error", s.error},
              {"thingsUnavailable", s.thingsUnavailable},
              {"textUnavailable", s.textUnavailable}};
}

// Matched by MIME type or by name ending, both lowercased; gif, bmp and avif are accepted only
// through their MIME type.
bool analysablePicture(const engine::DriveItem& item) {
  static const char* const kTypes[] = {"image/jpeg", "image/png",  "image/webp", "image/heic",
                                       "image/heif", "image/avif", "image/gif",  "image/bmp"};
  const std::string mime = lower(item.mime);
  if (std::find(std::begin(kTypes), std::end(kTypes), mime) != std::end(kTypes)) return true;
  return endsWithAny(lower(item.name), {".jpg", ".jpeg", ".png", ".webp", ".heic", ".heif"});
}

bool heifPicture(const engine::DriveItem& item) {
  const std::string mime = lower(item.mime);
  return mime == "image/heic" || mime == "image/heif" || endsWithAny(lower(item.name), {".heic", ".heif"});
}

// A case-insensitive (ASCII) substring match; a single word found anywhere marks the picture as
// one no decoder will read.
bool pictureRefused(std::string_view error) {
  // The words of the web decoders and of this device's own decoder
  // ("imagem ilegível", "imagem vazia", "imagem grande demais").
  const std::string text = lower(error);
  for (const char* word : {"decode", "grande demais", "invalidstate", "source image", "ilegível", "imagem vazia"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// The photo list is copied here, so update can replace m_photos while a pass walks its own
// snapshot.
struct AnalysisScheduler::Run {
  CancelSource cancel;
  std::vector<AnalysisPhoto> photos;
};

AnalysisScheduler::AnalysisScheduler(engine::AppDataStore& data, engine::FaceStore& faces, engine::ThingStore& things,
                                     AnalysisHooks hooks, asio::any_io_executor executor)
    : m_data(data), m_faces(faces), m_things(things), m_hooks(std::move(hooks)), m_executor(std::move(executor)) {
  // The unavailable texts and the mode are read once here; pass reads mode again through the hook
  // each time it runs.
  m_status.thingsUnavailable = m_hooks.thingsUnavailable;
  m_status.textUnavailable = m_hooks.textUnavailable;
  if (m_hooks.mode) m_status.mode = m_hooks.mode();
}

AnalysisScheduler::~AnalysisScheduler() {
  *m_alive = false;
  if (m_run) m_run->cancel.cancel();
}

// Returns an unsubscribe closure; through the weak pointer, calling it after the scheduler is gone
// does nothing.
std::function<void()> AnalysisScheduler::subscribe(std::function<void()> callback) {
  const uint64_t id = m_nextSubscriber++;
  m_subscribers[id] = std::move(callback);
  std::weak_ptr<bool> alive = m_alive;
  return [this, id, alive] {
    if (auto a = alive.lock(); a && *a) m_subscribers.erase(id);
  };
}

// Edits a copy so an edit that changes nothing neither bumps m_version nor notifies. A quiet edit
// (announce false) still bumps the version.
void AnalysisScheduler::setStatus(const std::function<void(AnalysisStatus&)>& edit, bool announce) {
  AnalysisStatus next = m_status;
  edit(next);
  if (next == m_status) return;
  m_status = std::move(next);
  ++m_version;
  if (!announce) return;
  std::vector<std::function<void()>> callbacks;
  // Callbacks are copied first, so a callback that unsubscribes, erasing from m_subscribers,
  // cannot break the loop.
  for (const auto& [id, cb] : m_subscribers) callbacks.push_back(cb);
  for (const auto& cb : callbacks) cb();
}

int64_t AnalysisScheduler::now() {
  if (m_hooks.now) return m_hooks.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Task<void> AnalysisScheduler::sleep(int64_t ms) {
  if (m_hooks.sleep) {
    co_await m_hooks.sleep(ms);
  } else {
    const std::chrono::milliseconds delay(ms);
    co_await sleepFor(delay);
  }
}

// Schedules at once on the first call, on a change of drive or when no pass runs; otherwise the
// running pass is left alone.
void AnalysisScheduler::update(std::vector<AnalysisPhoto> photos, uint64_t drive) {
  const bool first = !m_drive.has_value();
  const bool otherDrive = m_drive && *m_drive != drive;
  m_photos = std::move(photos);
  m_drive = drive;
  if (first || otherDrive || !m_run) {
    schedule();
  } else {
    // A pass runs: the photos added meanwhile get a pass of their own when
    // it ends.
    m_listChanged = true;
  }
}

void AnalysisScheduler::restart() { schedule(); }

void AnalysisScheduler::schedule() {
  // Raising the ticket makes every earlier quietThenPass still sleeping return, so a burst of
  // updates yields one pass.
  const uint64_t ticket = ++m_ticket;
  asio::co_spawn(m_executor, quietThenPass(ticket), asio::detached);
}

void AnalysisScheduler::abortPass() {
  if (m_run) m_run->cancel.cancel();
  m_run.reset();
}

void AnalysisScheduler::stopEngines() {
  if (m_hooks.stopWorker) m_hooks.stopWorker();
  if (m_hooks.stopText) m_hooks.stopText();
}

void AnalysisScheduler::stop() {
  // Also makes a quietThenPass already past its sleep find another ticket and return.
  ++m_ticket;  // a pass waiting for its quiet period does not start
  abortPass();
  m_photos.clear();
  m_listChanged = false;
  stopEngines();
  setStatus([](AnalysisStatus& s) { s.running = false; });
}

Task<void> AnalysisScheduler::quietThenPass(uint64_t ticket) {
  const std::shared_ptr<bool> alive = m_alive;
  co_await sleep(kAnalysisQuietMs);
  // The ticket is compared after the sleep: only the last request within the quiet period goes on.
  if (!*alive || ticket != m_ticket) co_return;
  // A previous pass still running, as after restart, is cancelled before the new snapshot is
  // taken.
  abortPass();
  auto run = std::make_shared<Run>();
  run->photos = m_photos;
  m_listChanged = false;
  m_run = run;
  co_await pass(run);
  // A different m_run means this pass was replaced or aborted meanwhile; the newer state is left
  // untouched.
  if (!*alive || m_run != run) co_return;
  m_run.reset();
  if (std::exchange(m_listChanged, false)) schedule();
}

bool AnalysisScheduler::hasFaces(const std::string& photoId) {
  const Json& photos = m_faces.get().at("photos");
  return photos.find(photoId) != photos.end();
}

// Text is wanted only for photos whose stored labels, name and folder make them a text candidate.
bool AnalysisScheduler::needsWork(const AnalysisPhoto& photo, const Switches& on) {
  const std::string& id = photo.item.id;
  if (on.faces && !hasFaces(id)) return true;
  if (on.labels && !m_things.analyzed(id)) return true;
  if (on.text && !m_things.textRead(id))
    return textCandidate(parseThingLabels(storedLabels(m_things, id)), photo.item.name, photo.folder);
  return false;
}

Task<bool> AnalysisScheduler::waitTurn(const Run& run) {
  const std::shared_ptr<bool> alive = m_alive;
  for (;;) {
    if (!*alive || run.cancel.cancelled()) co_return false;
    // No visible hook means always visible; a hidden app polls until shown.
    if (m_hooks.visible && !m_hooks.visible()) {
      co_await sleep(kAnalysisHiddenPollMs);
      continue;
    }
    if (m_hooks.background) {
      const AnalysisBackground bg = m_hooks.background();
      const int64_t t = now();
      // A lastForeground of 0 means no recorded foreground activity; otherwise the pass waits
      // until kAnalysisYieldMs have passed since it.
      if (bg.pauseUntil > t || (bg.lastForeground > 0 && t - bg.lastForeground < kAnalysisYieldMs)) {
        co_await sleep(kAnalysisBusyPollMs);
        continue;
      }
    }
    co_return true;
  }
}

Task<void> AnalysisScheduler::pass(std::shared_ptr<Run> run) {
  const std::shared_ptr<bool> alive = m_alive;
  const AnalysisMode mode = m_hooks.mode ? m_hooks.mode() : AnalysisMode::On;
  m_data.ready();
  m_faces.ready();
  m_things.ready();
  const engine::PhotoPrefs prefs = m_data.prefs();
  Switches on;
  on.faces = prefs.faces;
  on.things = prefs.things;
  // Labels need the things preference, no unavailability text and an analyze hook; text likewise
  // needs a readText hook.
  on.labels = prefs.things && m_hooks.thingsUnavailable.empty() && m_hooks.analyze;
  on.text = prefs.things && m_hooks.textUnavailable.empty() && m_hooks.readText;
  // Nothing to do: engines are stopped and the counts cleared, but passes still rises so observers
  // see the pass happened.
  if ((!on.faces && !on.things) || mode == AnalysisMode::Off) {
    stopEngines();
    setStatus([mode](AnalysisStatus& s) {
      ++s.passes;
      s.running = false;
      s.done = s.total = s.elsewhere = 0;
      s.mode = mode;
    });
    co_return;
  }

  std::vector<const AnalysisPhoto*> candidates;
  for (const AnalysisPhoto& photo : run->photos)
    if (analysablePicture(photo.item) && !photo.item.enc && !photo.item.trashed() && needsWork(photo, on))
      candidates.push_back(&photo);
  // Newest first by taken time, falling back to created; equal times keep list order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const AnalysisPhoto* a, const AnalysisPhoto* b) {
    return a->item.taken.value_or(a->item.created) > b->item.taken.value_or(b->item.created);
  });
  std::vector<AnalysisPhoto> processable;
  // Only mode On processes here, and never HEIF. With 10 candidates, 3 of them HEIF: On gives
  // total 7 and elsewhere 3; Local gives total 0 and elsewhere 10.
  if (mode == AnalysisMode::On)
    for (const AnalysisPhoto* photo : candidates)
      if (!heifPicture(photo->item)) processable.push_back(*photo);
  const size_t total = processable.size();
  const size_t elsewhere = candidates.size() - total;
  setStatus([&](AnalysisStatus& s) {
    ++s.passes;
    s.mode = mode;
    s.total = total;
    s.done = 0;
    s.elsewhere = elsewhere;
    s.error.clear();
    s.running = total > 0;
  });
  if (total == 0) co_return;

  std::string backend;
  std::string startError;
  // A throwing worker start ends the pass with its message as the status error.
  try {
    backend = m_hooks.startWorker ? m_hooks.startWorker() : std::string();
  } catch (const std::exception& e) {
    startError = errorText(e);
  }
  if (!startError.empty()) {
    setStatus([&](AnalysisStatus& s) {
      s.error = startError;
      s.running = false;
    });
    co_return;
  }
  setStatus([&](AnalysisStatus& s) { s.backend = backend; });

  // Consecutive failures only: a success resets the count.
  int failures = 0;
  for (size_t i = 0; i < processable.size(); ++i) {
    if (!co_await waitTurn(*run)) co_return;
    const AnalysisPhoto& photo = processable[i];
    // Checked again because another device may have filled this photo since candidates were
    // chosen.
    if (needsWork(photo, on)) {
      const std::string& id = photo.item.id;
      // Taken before analysing, so after a refusal the code knows which parts this photo still
      // lacked.
      const bool facesNeeded = on.faces && !hasFaces(id);
      const bool thingsLacking = on.things && !m_things.analyzed(id);
      std::string failure;
      try {
        co_await analyseOne(run, photo, on);
        failures = 0;
      } catch (const std::exception& e) {
        failure = errorText(e);
      }
      // An aborted analysis throws too; returning here keeps it from counting as a failure.
      if (!*alive || run->cancel.cancelled()) co_return;
      if (!failure.empty()) {
        // The oversize error from analyseOne contains "grande demais", so a photo too large to
        // download is marked analysed instead of counted as failed.
        if (pictureRefused(failure)) {
          // Nobody will do better with this picture: it is recorded as
          // analysed for what it lacked.
          if (facesNeeded && !hasFaces(id)) m_faces.setPhoto(id, "");
          if (thingsLacking && !m_things.analyzed(id)) m_things.setThings(id, "", std::string());
        } else if (++failures >= kAnalysisMaxFailures) {
          setStatus([&](AnalysisStatus& s) {
            s.error = failure;
            s.running = false;
          });
          m_faces.flush();
          m_things.flush();
          co_return;
        }
      }
    }
    const size_t done = i + 1;
    // Every done count is stored, but subscribers hear only every kAnalysisAnnounceEvery photos
    // and at the last one.
    setStatus([done](AnalysisStatus& s) { s.done = done; },
              done % kAnalysisAnnounceEvery == 0 || done == processable.size());
    co_await sleep(kAnalysisPhotoPauseMs);
    if (!*alive || run->cancel.cancelled()) co_return;
  }
  m_faces.flush();
  m_things.flush();
  setStatus([](AnalysisStatus& s) { s.running = false; });
}

Task<void> AnalysisScheduler::analyseOne(const std::shared_ptr<Run>& run, const AnalysisPhoto& photo,
                                         const Switches& on) {
  const std::shared_ptr<bool> alive = m_alive;
  const std::string id = photo.item.id;
  const bool facesNeeded = on.faces && !hasFaces(id);
  const bool labelsNeeded = on.labels && !m_things.analyzed(id);

  std::string picture;
  // A cached picture is used whatever its size; the size limit applies only to downloads.
  if (std::optional<std::string> held = m_hooks.cached ? m_hooks.cached(photo.item) : std::nullopt) {
    picture = std::move(*held);
  } else if (photo.item.size > kAnalysisMaxDownload) {
    throw Error("Foto grande demais para analisar");
  } else if (m_hooks.download) {
    const CancelSignal signal = run->cancel.signal();
    picture = co_await m_hooks.download(photo.item, signal);
  }
  if (!*alive || run->cancel.cancelled()) throw Error::aborted();
  // Also the case with neither a cached picture nor a download hook.
  if (picture.empty()) co_return;  // nothing to look at: counted done

  faces::AnalyzeResult result;
  if (facesNeeded || labelsNeeded) {
    faces::AnalyzeOptions options;
    options.faces = facesNeeded;
    options.things = labelsNeeded;
    // Copied because the picture is still needed for the text reading below.
    std::string copy = picture;
    result = co_await m_hooks.analyze(std::move(copy), options);
    if (!*alive || run->cancel.cancelled()) throw Error::aborted();
  }
  // Checked again after the await, since another writer may have stored faces meanwhile.
  if (facesNeeded && !hasFaces(id)) {
    m_faces.setPhoto(id, encodeFaces(result.faces));
    if (m_hooks.storeCrop)
      for (size_t f = 0; f < result.crops.size(); ++f)
        if (!result.crops[f].empty()) m_hooks.storeCrop("face:" + id + ":" + std::to_string(f), result.crops[f]);
  }
  if (!on.things) co_return;
  // Fresh labels when analysed now, else those already stored, which decide whether text is
  // wanted.
  const std::string labels = labelsNeeded ? labelsText(result.labels) : storedLabels(m_things, id);
  if (on.text && !m_things.textRead(id) && textCandidate(parseThingLabels(labels), photo.item.name, photo.folder)) {
    const OcrResult read = co_await m_hooks.readText(std::move(picture));
    if (!*alive || run->cancel.cancelled()) throw Error::aborted();
    // The labels are saved, but text stays unread, so the photo needs work in a later pass; the
    // throw counts as a failure.
    if (read.kind == OcrResult::Kind::Failed) {
      // The labels are not lost with the failed reading.
      if (labelsNeeded && !m_things.analyzed(id)) m_things.setThings(id, labels, std::nullopt);
      throw Error(read.error.empty() ? std::string("Falha ao ler o texto da foto") : read.error);
    }
    // Another device's reading arrived meanwhile: the first one stays.
    if (!m_things.textRead(id)) m_things.setThings(id, m_things.analyzed(id) ? storedLabels(m_things, id) : labels, read.text);
    co_return;
  }
  if (labelsNeeded && !m_things.analyzed(id)) m_things.setThings(id, labels, std::nullopt);
}

}  // namespace vantor::photos
