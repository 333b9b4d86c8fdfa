// Files the page uploads in slices, held on disk until they are whole.
//
// A page cannot hand the core a path, only bytes; and a request body is
// bounded (bridge/request_limits.h). So the page announces a file
// (begin: its size), sends it in order in slices of at most kUploadSlice
// bytes (append: each at the offset where the last ended), and says when
// it is done (finish). The bytes go straight to a spool file in the
// profile's spool folder — the folder 0700, the files 0600, since they hold
// the user's content — so the core holds at most one slice of a file in
// memory, whatever its size.
//
// A spool file is removed when its upload is discarded (done, failed for
// good, cancelled) and when the spool is destroyed; cleanStale() removes
// what a crash left behind. Refusals are worded for the user: an unknown
// upload, a slice out of order, bytes past the announced size, a finish
// before the last byte.
//
// Threads: one thread (the engine loop); not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::bridge {

// Bytes per slice the page is asked to send: a few MiB keeps the number of
// requests low and their bodies well under the server's bound.
inline constexpr int64_t kUploadSlice = 4 << 20;

struct SpooledFile {
  std::string id;
  std::filesystem::path path;
  int64_t size = 0;      // announced
  int64_t received = 0;  // written so far, from the start
  bool complete = false;  // finish() accepted it
};

class UploadSpool {
 public:
  // `folder` is created (0700) on first use.
  explicit UploadSpool(std::filesystem::path folder);
  ~UploadSpool();  // removes every spool file it still holds
  UploadSpool(const UploadSpool&) = delete;
  UploadSpool& operator=(const UploadSpool&) = delete;

  // Removes every file in the folder: uploads a crash or a kill left. Call
  // once at start-up, before the first begin(). Returns how many went.
  size_t cleanStale();

  // Starts a spool file for `size` bytes. Fails when the folder or the
  // file cannot be made, or the disk has not room for it.
  Result<std::shared_ptr<const SpooledFile>> begin(int64_t size);
  // Writes `bytes` at `offset`, which must be where the last slice ended;
  // returns the bytes received so far.
  Result<int64_t> append(const std::string& id, int64_t offset, std::string_view bytes);
  // Closes a spool file that holds all its bytes.
  Result<std::shared_ptr<const SpooledFile>> finish(const std::string& id);
  // Forgets the upload and removes its file; unknown ids are ignored.
  void discard(const std::string& id);

  std::shared_ptr<const SpooledFile> find(const std::string& id) const;
  const std::filesystem::path& folder() const { return m_folder; }
  size_t count() const { return m_files.size(); }

 private:
  struct Open {
    std::shared_ptr<SpooledFile> file;
    int fd = -1;
  };
  std::filesystem::path m_folder;
  std::map<std::string, Open> m_files;
};

}  // namespace vantor::bridge
