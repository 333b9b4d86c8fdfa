/*
 * Registers the core commands, which are the app information and the page's preference store, and
 * builds a fixed sample drive. Preference reads and writes run as engine coroutines through the
 * context's prefs: checkKey guards the key, writes have a size cap, and a successful write calls
 * prefChanged with the key when it is set. MemoryPrefs is a map guarded by a mutex. sampleItems
 * builds JSON drive items, and sampleDriveItems converts them, dropping any that itemFromJson
 * refuses.
 */
#include "bridge/core_commands.h"

#include "base/version.h"
#include "bridge/drive_commands.h"

namespace vantor::bridge {

namespace {
// Keys may be at most 256 bytes; values are capped at 4 << 20 = 4194304 bytes.
constexpr size_t kMaxPrefKey = 256;
constexpr size_t kMaxPrefValue = 4u << 20;

void checkKey(const std::string& key) {
  // Keys run from 1 to 256 bytes; "pin.x" and "vantor.pin.hash" fail, while "xpin." passes because
  // only the start of the key is compared.
  if (key.empty() || key.size() > kMaxPrefKey) throw Error("chave inválida");
  // The PIN's keys change only through the PIN's own commands (which check
  // the lock and the tries), and its hash never goes to the page.
  for (std::string_view prefix : {"vantor.pin.", "vantor-demo.pin.", "pin."})
    if (key.compare(0, prefix.size(), prefix) == 0) throw Error("chave inválida");
}
}  // namespace

std::optional<std::string> MemoryPrefs::get(const std::string& key) {
  // Each access holds the lock, so the map can be used from several threads.
  std::lock_guard lock(m_lock);
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

void MemoryPrefs::set(const std::string& key, const std::optional<std::string>& value) {
  std::lock_guard lock(m_lock);
  // A value stores or replaces the entry; nullopt removes the key, so a later get returns nullopt.
  if (value)
    m_values[key] = *value;
  else
    m_values.erase(key);
}

Json sampleItems() {
  // Fixed times keep the sample stable between runs (2025-03-05 and on).
  const int64_t t = 1741176000000;
  // Every item carries the same full set of fields; folders have zero size, no mime type and no
  // parts.
  auto folder = [&](const char* id, const char* name, const char* parent, int64_t at) {
    return Json{{"id", id},     {"kind", "folder"}, {"name", name}, {"parentId", parent}, {"metaMsgId", 0},
                {"created", at}, {"modified", at},  {"starred", false}, {"trashedAt", 0},  {"size", 0},
                {"mime", ""},   {"totalParts", 0},  {"parts", Json::array()}, {"hasThumb", false}};
  };
  auto file = [&](const char* id, const char* name, const char* parent, int64_t size, const char* mime,
                  int64_t at) {
    return Json{{"id", id},     {"kind", "file"}, {"name", name}, {"parentId", parent}, {"metaMsgId", 0},
                {"created", at}, {"modified", at}, {"starred", false}, {"trashedAt", 0},  {"size", size},
                {"mime", mime}, {"totalParts", 1}, {"parts", Json::array()}, {"hasThumb", false}};
  };
  Json items = Json::array();
  // Three folders under root, with files inside them and two at root; the offsets are
  // milliseconds, so 60000 is one minute and 86400000 one day.
  items.push_back(folder("d0000000000001", "Documentos", "root", t));
  items.push_back(folder("d0000000000002", "Fotos", "root", t + 60000));
  items.push_back(folder("d0000000000003", "Músicas", "root", t + 120000));
  items.push_back(file("f0000000000001", "Relatório anual.pdf", "d0000000000001", 482133, "application/pdf", t + 3600000));
  items.push_back(file("f0000000000002", "Orçamento 2025.xlsx", "d0000000000001", 38912,
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", t + 7200000));
  items.push_back(file("f0000000000003", "Praia.jpg", "d0000000000002", 2351104, "image/jpeg", t + 86400000));
  items.push_back(file("f0000000000004", "Aniversário.mp4", "d0000000000002", 48234496, "video/mp4", t + 172800000));
  items.push_back(file("f0000000000005", "Bossa nova.mp3", "d0000000000003", 5242880, "audio/mpeg", t + 259200000));
  items.push_back(file("f0000000000006", "Notas da reunião.md", "root", 1824, "text/markdown", t + 345600000));
  Json starred = file("f0000000000007", "Contrato assinado.pdf", "root", 129024, "application/pdf", t + 432000000);
  // One file is starred and one is in the trash, with trashedAt 604800000 ms, one week, after the
  // base time.
  starred["starred"] = true;
  items.push_back(starred);
  Json trashed = file("f0000000000008", "Rascunho antigo.txt", "root", 512, "text/plain", t + 518400000);
  trashed["trashedAt"] = t + 604800000;
  items.push_back(trashed);
  return items;
}

std::vector<engine::DriveItem> sampleDriveItems() {
  std::vector<engine::DriveItem> out;
  for (const Json& j : sampleItems())
    if (auto item = engine::itemFromJson(j)) out.push_back(std::move(*item));
  return out;
}

void registerCoreCommands(CommandTable& table, CoreContext& context) {
  // The handlers capture a pointer to the context, so the context must outlive the table.
  CoreContext* ctx = &context;
  table.add({.name = "app_info",
             .runs = Runs::Immediate,
             .handler = [ctx](const Call&) {
               // Answers only the build's version constant and the context's demo flag.
               return Reply::value({{"version", kAppVersion}, {"demo", ctx->demo}});
             }});
  // Preferences live in the engine's stores, which belong to its loop.
  table.add({.name = "prefs_get",
             .args = {{"key", ArgType::String}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               std::string key = call.args.str("key");
               // checkKey throws before the store is touched, so PIN keys cannot be read through
               // this command.
               checkKey(key);
               auto v = ctx->prefs->get(key);
               co_return Reply::value(v ? Json(*v) : Json(nullptr));
             }});
  table.add({.name = "prefs_set",
             .args = {{"key", ArgType::String}, {"value", ArgType::OptString}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               std::string key = call.args.str("key");
               checkKey(key);
               auto value = call.args.optStr("value");
               // The size is checked after the key, so an oversized value under a bad key fails on
               // the key.
               if (value && value->size() > kMaxPrefValue) throw Error("Valor grande demais.");
               ctx->prefs->set(key, value);
               // The hook runs only after the store holds the new value, and it runs for removals
               // as well.
               if (ctx->prefChanged) ctx->prefChanged(key);
               co_return Reply::null();
             }});
  // The drive commands are registered with the same context as part of the core set.
  registerDriveCommands(table, context);
}

}  // namespace vantor::bridge
