/*
 * Lists a synced folder tree, reads byte ranges of a file, and reports a file's size and
 * modification time. It uses std::filesystem with error codes instead of exceptions. scanDir walks
 * the tree with an explicit stack of (folder, relative prefix) pairs. Each entry must pass
 * skippedName, usableName, hiddenBySystem and a non-following status check, so links and special
 * files never reach the listing or the stack. readChunk reads through File::readAt in steps of at
 * most 1 MiB, up to kMaxChunk bytes. fileInfo packs size and time into a two-element JSON array.
 */
#include "host/files/scan.h"

#include <algorithm>
#include <utility>

#include "base/system_error.h"
#include "host/files/cache.h"
#include "host/platform/path_text.h"

namespace vantor::host {
namespace {

// The size test comes first so that s.size() - suffix.size() cannot wrap. For example, "a.tmp"
// against ".tmp" compares the 4 bytes starting at index 1.
bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only bytes 'A'..'Z' change. UTF-8 multibyte bytes fall outside that range and stay as they are,
// so "THUMBS.DB" matches but non-ASCII letters keep their case.
std::string asciiLower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

Json ScanEntry::toJson() const { return Json{{"rel", rel}, {"size", size}, {"mtime", mtime}, {"dir", dir}}; }

bool skippedName(const std::string& name) {
  if (name.starts_with(".") || name.starts_with("~$")) return true;
  std::string lower = asciiLower(name);
  if (lower == "thumbs.db" || lower == "desktop.ini") return true;
  for (const char* suffix : {".tmp", ".crdownload", ".part", ".partial", ".vantor-part", ".lnk"})
    if (endsWith(lower, suffix)) return true;
  return false;
}

Result<std::vector<ScanEntry>> scanDir(const fs::path& root) {
  std::error_code ec;
  // symlink_status does not follow a root that is itself a link, so such a root fails as not a
  // folder.
  auto status = fs::symlink_status(root, ec);
  // When ec is clear but the status says the path does not exist, a no_such_file_or_directory code
  // supplies the message text.
  if (ec || !fs::exists(status))
    return Error("Pasta não encontrada: {0}",
                 {(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message()});
  if (!fs::is_directory(status)) return Error("O caminho não é uma pasta.");

  std::vector<ScanEntry> out;
  // Seeding the root with an empty prefix keeps top-level rel values free of a leading "/".
  std::vector<std::pair<fs::path, std::string>> stack{{root, ""}};
  while (!stack.empty()) {
    // Taking from the back lists the last pushed subfolder next. With root entries a and b listed
    // in that order, b's whole subtree comes out before a's.
    auto [folder, prefix] = std::move(stack.back());
    stack.pop_back();
    std::error_code listError;
    // A listing error ends only this folder's loop. Entries already taken stay, other folders go
    // on, and a folder that cannot be opened is left out silently.
    for (fs::directory_iterator it(folder, listError), end; !listError && it != end;
         it.increment(listError)) {
      auto text = pathToText(it->path().filename());
      if (!text) continue;  // no UTF-8 form: nothing the page could name
      const std::string& name = *text;
      // A folder rejected here is never pushed, so nothing below it is listed.
      if (skippedName(name) || !usableName(name) || hiddenBySystem(it->path())) continue;
      std::error_code e;
      // The status is not followed, so a link to a folder is neither a directory nor a regular
      // file and is dropped at the next test.
      auto st = it->symlink_status(e);
      if (e) continue;
      // Links could lead out of the chosen folder or loop; devices, sockets
      // and pipes are not files anyone syncs, and reading a pipe would block.
      bool isDir = fs::is_directory(st);
      if (!isDir && !fs::is_regular_file(st)) continue;
      ScanEntry entry;
      entry.rel = prefix.empty() ? name : prefix + "/" + name;
      entry.dir = isDir;
      auto time = it->last_write_time(e);
      // A failed time read drops the entry; for a folder it drops its whole subtree, since the
      // push comes later.
      if (e) continue;
      entry.mtime = fileTimeMs(time);
      if (!isDir) {
        // Folders keep size 0.
        entry.size = it->file_size(e);
        if (e) continue;
      }
      if (isDir) stack.emplace_back(it->path(), entry.rel);
      out.push_back(std::move(entry));
    }
  }
  return out;
}

Result<std::string> readChunk(const fs::path& path, uint64_t offset, uint64_t len) {
  auto file = File::openRead(path);
  if (!file) return Error("Não foi possível abrir o arquivo: {0}", {file.error().message()});
  uint64_t want = std::min(len, kMaxChunk);
  std::string out;
  // A large request for a small file should not allocate 64 MiB up front.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(want, 8ull * 1024 * 1024)));
  constexpr size_t kStep = 1024 * 1024;
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(want, kStep)), '\0');
  while (out.size() < want) {
    size_t ask = static_cast<size_t>(std::min<uint64_t>(want - out.size(), kStep));
    // Each read starts where the previous one ended and asks for at most the 1 MiB buffer.
    auto n = file.value().readAt(offset + out.size(), buffer.data(), ask);
    // A read error discards the bytes already gathered.
    if (!n) return n.error();
    // Zero bytes read means end of file. An offset at or past the end gives an empty string, and a
    // range crossing the end gives fewer bytes: offset 8, len 100 on a 10-byte file reads 2, then
    // 0.
    if (n.value() == 0) break;
    out.append(buffer.data(), n.value());
  }
  return out;
}

Result<Json> fileInfo(const fs::path& path) {
  std::error_code ec;
  // fs::status follows links, unlike scanDir, so a link reports its target.
  auto status = fs::status(path, ec);
  if (ec) return systemError(ec);
  // Anything that is not a regular file, such as a folder, reports size 0.
  uint64_t size = 0;
  if (fs::is_regular_file(status)) {
    size = fs::file_size(path, ec);
    if (ec) return systemError(ec);
  }
  auto time = fs::last_write_time(path, ec);
  if (ec) return systemError(ec);
  return Json::array({size, fileTimeMs(time)});
}

}  // namespace vantor::host
