/*
 * Handles the page's "drive_wake" command, which first records the page's visibility in the shared
 * CoreContext and then, if a drive is open, pauses, resumes or pokes it. attachSyncServices routes
 * a new drive's notices to the page as "notice" events and hands the drive the getter for its file
 * calls. Both lambdas capture the context by raw pointer, so the context must outlive the command
 * table and the drive.
 */
#include "bridge/sync_commands.h"

#include <optional>
#include <string>

#include "engine/sync/drive.h"

namespace vantor::bridge {
namespace {

enum class Wake { Focus, Visible, Online, Hidden };

// Maps the page's reason text to a Wake. Any other text, an empty one included, gives nullopt, and
// the command then fails naming the reason it got.
std::optional<Wake> wakeOf(const std::string& reason) {
  if (reason == "focus") return Wake::Focus;
  if (reason == "visible") return Wake::Visible;
  if (reason == "online") return Wake::Online;
  if (reason == "hidden") return Wake::Hidden;
  return std::nullopt;
}

}  // namespace

void registerSyncCommands(CommandTable& table, CoreContext& context) {
  CoreContext* ctx = &context;
  table.add({.name = "drive_wake",
             .args = {{"reason", ArgType::String}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               const std::string reason = call.args.str("reason");
               const std::optional<Wake> wake = wakeOf(reason);
               if (!wake) throw Error("Argumento inválido “{0}” em {1}: {2}", {"reason", call.name, reason});
               // The page reports these whatever the drive's state; a drive
               // still opening takes the visibility and pulls once open.
               if (*wake == Wake::Hidden) ctx->pageVisible = false;
               if (*wake == Wake::Visible) ctx->pageVisible = true;
               // This runs before the drive check, so the network callback fires even when no
               // drive is open.
               if (*wake == Wake::Online && ctx->networkBack) ctx->networkBack();
               engine::Drive* drive = ctx->drive;
               if (!drive) co_return Reply::null();
               // Only Visible both resumes the poll and pulls. Focus and Online pull without
               // touching visibility, so a focus while hidden pulls but stays hidden.
               switch (*wake) {
                 case Wake::Hidden:
                   drive->setVisible(false);
                   break;
                 case Wake::Visible:
                   drive->setVisible(true);
                   drive->poke();
                   break;
                 case Wake::Focus:
                 case Wake::Online:
                   drive->poke();
                   break;
               }
               co_return Reply::null();
             }});
}

void attachSyncServices(engine::Drive& drive, CoreContext& context, std::function<engine::FileApi*()> files) {
  CoreContext* ctx = &context;
  drive.setNoticeHandler([ctx](const engine::Notice& notice) {
    // The sink is read at each notice, so one set or cleared after attaching is honoured; with no
    // sink the notice is dropped.
    EventSink* sink = ctx->events.load();
    if (!sink) return;
    Json args = Json::array();
    for (const std::string& a : notice.args) args.push_back(a);
    sink->emit("notice", Json{{"text", notice.text}, {"args", args}});
  });
  drive.setFiles(std::move(files));
}

}  // namespace vantor::bridge
