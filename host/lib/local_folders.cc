/*
 * Gives the sync engine access to local folders through the shared AppState. admit checks a folder
 * given by path and adds it to the allowed set, while scan lists an allowed folder on a worker
 * pool. open builds an upload source whose reads and stamps pass the guard again, and watch,
 * unwatch, allowAll and keepInTray forward to AppState; scan, open and watch all resolve their
 * paths through the allowed-folder guard first.
 */
#include "host/lib/local_folders.h"

#include <utility>

#include "base/error.h"
#include "base/loop.h"
#include "host/files/scan.h"
#include "host/platform/path_text.h"

namespace vantor::host {

namespace {

std::string textOf(const fs::path& path) {
  auto text = pathToText(path);
  // A path that can't be turned into text is reported as not found.
  if (!text) throw Error(kNotFoundText);
  return *text;
}

// Folders of the system itself, below the root of `path`.
bool systemFolder(const fs::path& path) {
  // A path with no relative part, such as "/", is the top of a file system and counts as a system
  // folder.
  if (!path.has_relative_path()) return true;  // the top of a file system
  const fs::path root = path.root_path();
  // Not /var: a server's data (/var/www, /var/lib/…) is what a headless
  // machine backs up.
  for (const char* name : {"bin", "boot", "dev", "etc", "lib", "lib32", "lib64", "proc", "run", "sbin", "sys", "usr",
                           "Windows", "Program Files", "Program Files (x86)", "ProgramData"}) {
    // E.g. "/usr/local/x" is within root/"usr", so it is refused.
    if (isWithin(path, root / name)) return true;
  }
  return false;
}

}  // namespace

HostLocalFolders::HostLocalFolders(AppState& state, WorkerPool* pool, std::vector<fs::path> programFolders)
    : m_state(state) {
  // Without a given pool the object makes and owns a one-thread pool, so m_pool is set either way.
  if (!pool) m_ownPool = std::make_unique<WorkerPool>(1);
  m_pool = pool ? pool : m_ownPool.get();
  for (auto& folder : programFolders) {
    auto canonical = canonicalPath(folder);
    // Canonical forms let isWithin compare them with admitted paths, which are canonical too; a
    // folder that can't be canonicalized is kept as given.
    m_program.push_back(canonical ? canonical.value() : folder);
  }
}

HostLocalFolders::~HostLocalFolders() = default;

Task<std::string> HostLocalFolders::admit(std::string path) {
  auto canonical = canonicalPath(pathFromText(path));
  // canonicalPath failing, e.g. for a missing path, is reported as not found.
  if (!canonical) throw Error(kNotFoundText);
  const fs::path& p = canonical.value();
  std::error_code ec;
  // A path fails only if neither the entry itself nor its canonical target is a directory.
  if (!fs::is_directory(fs::symlink_status(pathFromText(path), ec)) && !fs::is_directory(p))
    throw Error("O caminho não é uma pasta.");
  if (systemFolder(p)) throw Error(kSystemFolderText);
  for (const auto& program : m_program)
    if (isWithin(p, program) || isWithin(program, p)) throw Error(kProgramFolderText);
  auto allowed = m_state.allowed.allow(p);
  if (!allowed) throw Error("Pasta inválida.");
  co_return textOf(*allowed);
}

Task<std::vector<engine::LocalEntry>> HostLocalFolders::scan(std::string folder) {
  // The guard runs before any work goes to the pool.
  auto root = m_state.allowed.guard(pathFromText(folder));
  if (!root) throw root.error();
  fs::path at = root.value();
  auto list = [at]() {
    auto listed = scanDir(at);
    if (!listed) throw listed.error();
    return std::move(listed.value());
  };
  std::vector<ScanEntry> scanned;
  if (m_pool)
    scanned = co_await runOn(*m_pool, std::move(list));
  else
    scanned = list();
  std::vector<engine::LocalEntry> out;
  out.reserve(scanned.size());
  for (auto& e : scanned)
    out.push_back(engine::LocalEntry{std::move(e.rel), e.dir, static_cast<int64_t>(e.size), static_cast<int64_t>(e.mtime)});
  co_return out;
}

engine::UploadSource HostLocalFolders::open(const std::string& folder, const engine::LocalEntry& entry) {
  // The entry's relative path is joined to the folder and guarded as a whole, so ".." in rel can't
  // leave the folder unchecked.
  auto path = m_state.allowed.guard(pathFromText(folder) / pathFromText(entry.rel));
  if (!path) throw path.error();
  const fs::path file = path.value();
  const auto cut = entry.rel.rfind('/');
  engine::UploadSource s;
  // The name is the last segment, e.g. "a/b.jpg" gives "b.jpg".
  s.name = cut == std::string::npos ? entry.rel : entry.rel.substr(cut + 1);
  s.size = entry.size;
  s.type = engine::localMime(s.name);
  s.lastModified = entry.mtime;
  s.file = file;
  AppState* state = &m_state;
  // Each read passes the guard again: the file may have been replaced by a
  // link since the listing.
  s.read = [state, file](int64_t start, int64_t end) -> Task<std::string> {
    auto guarded = state->allowed.guard(file);
    if (!guarded) throw guarded.error();
    // The length is end minus start, clamped at 0: start 10 with end 4 reads nothing.
    auto bytes = readChunk(guarded.value(), static_cast<uint64_t>(start), static_cast<uint64_t>(std::max<int64_t>(0, end - start)));
    if (!bytes) throw bytes.error();
    co_return std::move(bytes.value());
  };
  s.stamp = [state, file]() -> Task<engine::SourceStamp> {
    auto guarded = state->allowed.guard(file);
    // Any guard or info failure is reported as the source having changed.
    if (!guarded) throw Error(engine::kSourceChangedText);
    auto info = fileInfo(guarded.value());
    if (!info) throw Error(engine::kSourceChangedText);
    // The stamp is the first two fields of fileInfo; the first is the size.
    co_return engine::SourceStamp{info.value()[0].get<int64_t>(), info.value()[1].get<int64_t>()};
  };
  return s;
}

void HostLocalFolders::watch(const std::string& id, const std::string& folder, std::function<void()> onChange) {
  auto path = m_state.allowed.guard(pathFromText(folder));
  // A folder the guard refuses is simply not watched, and a failed watch is ignored.
  if (!path) return;
  (void)m_state.watchers.watch(id, path.value(), std::move(onChange));
}

void HostLocalFolders::unwatch(const std::string& id) { m_state.watchers.unwatch(id); }

void HostLocalFolders::allowAll(const std::vector<std::string>& folders) { m_state.allowed.migrate(folders); }

void HostLocalFolders::keepInTray(bool on) { m_state.keepInTray = on; }

}  // namespace vantor::host
