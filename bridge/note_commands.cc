/*
 * Implements the note editor's two commands over the open drive. note_create checks the parent and
 * the typed name, then uploads a file holding one line feed directly through services::uploadFile.
 * note_save replaces a live, non-vault file's content through services::replaceFileContent. Both
 * look up the drive and the file calls on each call and fail with "Sem conexão com o Telegram"
 * when either is missing. noteType picks the media type from the name in both.
 */
#include "bridge/note_commands.h"

#include <algorithm>
#include <memory>

#include "engine/sync/drive.h"
#include "engine/view/names.h"
#include "engine/transfer/upload.h"
#include "services/transfers.h"

namespace vantor::bridge {

std::string noteType(const std::string& name) {
  std::string lower = name;
  // The cast to unsigned char keeps std::tolower defined for bytes above 127, such as UTF-8
  // accents. Those bytes are left unchanged.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  auto endsWith = [&lower](std::string_view end) {
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
  };
  // "Ideias.MARKDOWN" lowercases to ".markdown" and gives text/markdown. "md" alone is shorter
  // than ".md" and gives text/plain.
  return endsWith(".md") || endsWith(".markdown") ? "text/markdown" : "text/plain";
}

void registerNoteCommands(CommandTable& table, NoteServices services) {
  // One shared copy of the services is captured by both handlers, so it lives as long as the table
  // keeps them.
  auto s = std::make_shared<NoteServices>(std::move(services));
  table.add({.name = "note_create",
             .args = {{"parentId", ArgType::String}, {"name", ArgType::String}},
             .runs = Runs::Engine,
             .task = [s](Call call) -> Task<Reply> {
               engine::Drive* drive = s->core->drive;
               engine::FileApi* files = s->files ? s->files() : nullptr;
               if (!drive || !drive->isOpen() || !files) throw Error("Sem conexão com o Telegram");
               std::string parentId = call.args.str("parentId");
               // "root" needs no lookup. Any other parent must exist, be a folder and not be
               // trashed.
               if (parentId != "root") {
                 std::optional<engine::DriveItem> parent = drive->item(parentId);
                 if (!parent || !parent->isFolder() || parent->trashedAt != 0) throw Error("Item não encontrado.");
               }
               // Problems are checked in this order: too long, then slash, then any other problem
               // as "dados inválidos". checked.name is the trimmed name that gets used.
               engine::CheckedName checked = engine::checkTypedName(call.args.str("name"));
               if (checked.problem == engine::NameProblem::TooLong)
                 throw Error("O nome pode ter no máximo 200 caracteres.");
               if (checked.problem == engine::NameProblem::Slash) throw Error("O nome não pode ter / ou \\.");
               if (checked.problem != engine::NameProblem::None) throw Error("dados inválidos");
               std::string name = checked.name;
               engine::UploadSource content = engine::memorySource(name, "\n", noteType(name));
               engine::UploadOptions options;
               const engine::DriveItem made =
                   co_await services::uploadFile(*drive, *files, std::move(content), std::move(parentId),
                                                 std::move(options), s->pool);
               co_return Reply::value(engine::toJson(made));
             }});
  table.add({.name = "note_save",
             .args = {{"id", ArgType::String}, {"text", ArgType::String}},
             .runs = Runs::Engine,
             .task = [s](Call call) -> Task<Reply> {
               engine::Drive* drive = s->core->drive;
               engine::FileApi* files = s->files ? s->files() : nullptr;
               if (!drive || !drive->isOpen() || !files) throw Error("Sem conexão com o Telegram");
               std::optional<engine::DriveItem> item = drive->item(call.args.str("id"));
               // Vault files are saved encrypted, by the vault's own path.
               if (!item || !item->isFile() || item->trashedAt != 0 || item->enc) throw Error("Item não encontrado.");
               engine::UploadSource content =
                   engine::memorySource(item->name, call.args.str("text"), noteType(item->name));
               engine::BlobCache* blobs = s->blobs ? s->blobs() : nullptr;
               // The item is copied out of the optional because replaceFileContent takes its
               // target by value. blobs may be null.
               engine::DriveItem target = *item;
               const engine::DriveItem saved = co_await services::replaceFileContent(
                   *drive, *files, std::move(target), std::move(content), s->pool, blobs);
               co_return Reply::value(engine::toJson(saved));
             }});
}

}  // namespace vantor::bridge
