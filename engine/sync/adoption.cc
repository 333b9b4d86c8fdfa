/*
 * Turns received files that a SyncEngine has collected into drive items and removes the raw
 * messages, and runs the one-time look-back that feeds such messages to the engine. adoptForeign
 * takes the collected ids, re-reads them through ChannelApi and keeps those still received files.
 * It finds or creates the received folder, then adopts each message in id order: a document is
 * re-sent with an item caption and ingested, and a photo is downloaded and handed to the caller's
 * upload hook. At the end it deletes the adopted messages and removes them from the engine.
 * findOldForeign pages through recent history once per prefs key and hands what it met to the
 * engine through addForeign.
 */
#include "engine/sync/adoption.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "base/log.h"
#include "base/random.h"
#include "engine/model/caption.h"
#include "engine/model/channel.h"
#include "engine/model/folder_roles.h"
#include "engine/sync/sync_engine.h"

namespace vantor::engine {
namespace {

constexpr const char* kArea = "received";
// messages.getHistory answers at most this many messages per call.
constexpr int kHistoryPage = 100;

// An injected clock wins, so the times written into items follow the caller's clock; without one
// the system clock gives epoch milliseconds.
int64_t nowOf(const AdoptionHooks& hooks) {
  if (hooks.now) return hooks.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The original's date for a forward, else the message's, else now.
int64_t dateOf(const ReceivedMessage& m, int64_t nowMs) {
  // Telegram dates are seconds, so they are scaled to milliseconds: a forwardDate of 5 gives 5000.
  // A zero or negative value counts as absent and the next source is tried.
  if (m.forwardDate > 0) return m.forwardDate * 1000;
  if (m.facts.date > 0) return m.facts.date * 1000;
  return nowMs;
}

// The top-level "Recebidos no Telegram", created with exactly that name
// when there is none: a numbered name would not be found by the next pass,
// which would then create yet another folder.
Task<DriveItem> receivedFolderOf(SyncEngine& sync, int64_t nowMs) {
  // The existing folder is reused, so repeated passes fill one folder.
  if (auto found = receivedFolder(sync.index().items())) co_return *found;
  DriveItem record;
  record.id = newId();
  record.kind = ItemKind::Folder;
  record.name = std::string(kReceivedFolderName);
  record.parentId = std::string(kRootId);
  // Creation and modification times are both the pass's now.
  record.created = record.modified = nowMs;
  record.origin = std::string(kPlatform);
  co_return co_await sync.createItem(record);
}

Task<void> adoptDocument(ChannelApi& api, SyncEngine& sync, const ReceivedMessage& m, const DriveItem& folder,
                         int64_t nowMs, std::string language) {
  const int64_t date = dateOf(m, nowMs);
  ReceivedDocument doc = m.document;
  // A document without its own size falls back to the size from the message facts, so the caption
  // gets a size.
  if (doc.size <= 0) doc.size = m.facts.docSize;
  const std::string name = receivedDocumentName(doc, localTimeOf(date), language);
  const CaptionMeta meta = adoptedDocumentMeta(newId(), folder.id, name, doc, date, nowMs);
  std::string caption = captionFor(meta);
  // Only the message id and a new caption are sent; the document's bytes are not transferred
  // again. The re-sent message is then ingested as an item.
  const MessageFacts sent = co_await api.resendDocument(m.facts.id, std::move(caption));
  sync.ingestLive(sent, false);
}

Task<void> adoptPhoto(ChannelApi& api, const AdoptionHooks& hooks, const ReceivedMessage& m, const DriveItem& folder,
                      int64_t nowMs) {
  // Without an upload hook every photo throws here; the pass counts it as failed and the message
  // stays in the channel.
  if (!hooks.uploadPhoto) throw Error("Operação não disponível: {0}", {"uploadPhoto"});
  const int64_t date = dateOf(m, nowMs);
  std::string bytes = co_await api.downloadPhoto(m.facts.id);
  // An empty download counts as a failure of this message, not of the whole pass.
  if (bytes.empty()) throw Error("Arquivo não encontrado.");
  std::string name = receivedPhotoName(localTimeOf(date));
  std::string parentId = folder.id;
  co_await hooks.uploadPhoto(std::move(name), std::move(bytes), date, std::move(parentId));
}

}  // namespace

Task<AdoptionOutcome> adoptForeign(ChannelApi& api, SyncEngine& sync, AdoptionHooks hooks) {
  AdoptionOutcome outcome;
  // The collected messages are taken out of the engine, so a failed pass does not put them back;
  // only a later difference or full scan meets them again.
  const std::vector<MessageFacts> collected = sync.takeForeign();
  if (collected.empty()) co_return outcome;
  std::vector<int64_t> ids;
  for (const MessageFacts& m : collected) ids.push_back(m.id);
  std::sort(ids.begin(), ids.end());

  std::vector<ReceivedMessage> current;
  std::optional<DriveItem> folder;
  try {
    // Read again: another device may have adopted (and deleted) some of
    // them meanwhile, or they were edited into something else.
    std::vector<ReceivedMessage> found = co_await api.receivedMessages(std::move(ids));
    for (ReceivedMessage& m : found)
      if (isReceivedFile(m.facts)) current.push_back(std::move(m));
    // Sorting by id makes the adoption order follow the order in which the messages were sent,
    // whatever order the server answered in.
    std::sort(current.begin(), current.end(),
              [](const ReceivedMessage& a, const ReceivedMessage& b) { return a.facts.id < b.facts.id; });
    // Returning before the folder lookup means that a pass where nothing remains never creates an
    // empty folder.
    if (current.empty()) co_return outcome;
    folder = co_await receivedFolderOf(sync, nowOf(hooks));
  } catch (const std::exception& e) {
    logWarn(kArea, std::string("adoption pass failed: ") + e.what());
    // If the re-read failed, current is still empty and every collected message counts as failed;
    // if the folder step failed, only the messages still found are counted.
    outcome.failed = int(current.empty() ? collected.size() : current.size());
    co_return outcome;
  }

  std::vector<int64_t> adopted;
  for (const ReceivedMessage& m : current) {
    // The time is read per message, so each adopted item gets its own now.
    const int64_t now = nowOf(hooks);
    bool ok = false;
    try {
      if (m.facts.media == MessageMedia::Photo) {
        co_await adoptPhoto(api, hooks, m, *folder, now);
      } else {
        std::string language = hooks.language ? hooks.language() : std::string("pt");
        co_await adoptDocument(api, sync, m, *folder, now, std::move(language));
      }
      ok = true;
    } catch (const std::exception& e) {
      logWarn(kArea, "message " + std::to_string(m.facts.id) + " not adopted: " + e.what());
    }
    // A failed message is not deleted and adds one to failed; the loop goes on with the next one.
    if (ok)
      adopted.push_back(m.facts.id);
    else
      ++outcome.failed;
  }

  // Only adopted ids are deleted. A failed deletion is only logged, and the messages still count
  // as adopted and still leave the engine below.
  if (!adopted.empty()) {
    try {
      std::vector<int64_t> raw = adopted;
      co_await api.deleteMessages(std::move(raw));
    } catch (const std::exception& e) {
      // The adopted copies exist; a leftover is adopted again only when met again.
      logWarn(kArea, std::string("received messages not deleted: ") + e.what());
    }
    outcome.adopted = int(adopted.size());
    outcome.notice = adoptionNotice(outcome.adopted, std::string(kReceivedFolderName));
  }
  // removeLive saves and publishes; the deleted messages' later difference
  // entries change nothing.
  sync.removeLive(adopted);
  co_return outcome;
}

Task<bool> findOldForeign(ChannelApi& api, SyncEngine& sync, LocalPrefs& prefs, std::string channelKey) {
  const std::string key = lookBackPrefKey(channelKey);
  // A stored "1" means the look-back already ran for this channel key, so no history is read.
  if (prefs.get(key) == std::optional<std::string>("1")) co_return true;
  std::vector<MessageFacts> met;
  try {
    int64_t before = 0;
    // Pages are requested until the limit is met; for a limit of 250 the requests ask for 100, 100
    // and then 50.
    while (int(met.size()) < kLookBackMessages) {
      const int want = std::min(kHistoryPage, kLookBackMessages - int(met.size()));
      std::vector<MessageFacts> page = co_await api.history(before, want);
      if (page.empty()) break;
      for (MessageFacts& m : page) {
        // The smallest id met so far becomes the next call's before argument; 0 is the first
        // call's value.
        before = before == 0 ? m.id : std::min(before, m.id);
        met.push_back(std::move(m));
      }
      // A page shorter than asked for ends the loop, as the history has no more to give.
      if (int(page.size()) < want) break;
    }
  } catch (const std::exception& e) {
    logWarn(kArea, std::string("look-back failed: ") + e.what());
    // On failure nothing met is handed to the engine and the key stays unset.
    co_return false;
  }
  // Every message met is offered to addForeign, and the key is set only afterwards, so a throw
  // from addForeign leaves the key unset.
  for (const MessageFacts& m : met) sync.addForeign(m);
  prefs.set(key, std::string_view("1"));
  co_return true;
}

}  // namespace vantor::engine
