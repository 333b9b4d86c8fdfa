// Adopting files sent to the storage channel from a Telegram app: the
// one-time look-back over the newest messages, and one adoption pass that
// turns the received files a SyncEngine collected into drive files in
// "Recebidos no Telegram" and removes the raw messages.
//
// Documents are not transferred again: the same Telegram document is re-sent
// with an item caption. Photos are downloaded whole and uploaded through the
// upload pipeline (the caller's hook), so deduplication, the EXIF date and
// the thumbnail apply to them.
//
// Errors: a pass swallows every failure; a message whose adoption failed
// stays in the channel unchanged and is met again only by a later difference
// or full scan that contains it.
//
// Threads: the engine's event loop, like the SyncEngine it works on. The
// caller keeps passes single (one at a time, never while a synchronisation
// runs) and schedules them (received.h: adoptionDelayMs).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/asio.h"
#include "engine/account/channel_api.h"
#include "engine/model/drive_item.h"
#include "engine/model/local_prefs.h"
#include "engine/model/received.h"

namespace vantor::engine {

class SyncEngine;

struct AdoptionHooks {
  // Uploads photo bytes as a new "image/jpeg" file named `name` into
  // `parentId`, with `dateMs` as its modification time; answers the new
  // item. Empty: photos are not adopted (they stay in the channel).
  std::function<Task<DriveItem>(std::string name, std::string bytes, int64_t dateMs, std::string parentId)>
      uploadPhoto;
  // Milliseconds since the epoch; empty: the system clock.
  std::function<int64_t()> now;
  // The interface language ("pt", "en", "es") generated names are written
  // in; empty: Portuguese.
  std::function<std::string()> language;
};

struct AdoptionOutcome {
  int adopted = 0;
  int failed = 0;
  // What to tell the user (only when something was adopted).
  std::optional<Notice> notice;
};

// One pass over everything `sync` collected so far (taken from it):
// re-reads the messages by id, keeps those that still exist and still are
// received files, finds or creates the folder, adopts each message in id
// order, deletes the adopted ones, saves and publishes.
Task<AdoptionOutcome> adoptForeign(ChannelApi& api, SyncEngine& sync, AdoptionHooks hooks);

// Once per account and channel (the prefs key lookBackPrefKey): reads the
// newest kLookBackMessages messages and hands the received files among
// them to `sync`. A failure leaves the key unset, so the next start tries
// again. Answers whether the look-back has now run.
Task<bool> findOldForeign(ChannelApi& api, SyncEngine& sync, LocalPrefs& prefs, std::string channelKey);

}  // namespace vantor::engine
