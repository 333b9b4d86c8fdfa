// A small SQLite file for the device's stores (LocalStore, LocalPrefs).
//
// These stores only ever hold data that can be rebuilt (the drive comes back
// from Telegram) or preferences, so no failure may stop the program: every
// failure is logged and the caller reads it as absent data. A file that is
// not a database or is corrupt is moved aside as "<name>.corrupt" and a
// fresh one is created in its place, so one broken write does not leave the
// device without a cache for good.
//
// All SQL is fixed text with bound parameters; values never become SQL.
// Thread rule: one thread at a time (the engine's event loop); the SQLite
// handle is opened in serialized mode so a stray call from elsewhere cannot
// corrupt it. Several processes may share the file (WAL, busy timeout).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vantor::engine {

class StoreDatabase {
 public:
  // A bound parameter: text, a byte blob, an integer or SQL NULL.
  struct Blob {
    std::string_view bytes;
  };
  using Value = std::variant<std::nullptr_t, std::string_view, Blob, int64_t>;

  // One result row: columns as text (NULL reads as nullopt).
  using Row = std::vector<std::optional<std::string>>;

  // Opens or creates `path` and runs `schema` (statements separated by ';').
  // `area` names the store in log lines.
  StoreDatabase(std::filesystem::path path, std::string schema, std::string area);
  ~StoreDatabase();
  StoreDatabase(const StoreDatabase&) = delete;
  StoreDatabase& operator=(const StoreDatabase&) = delete;

  bool ok() const { return m_db != nullptr; }
  const std::filesystem::path& path() const { return m_path; }

  // Runs one statement with `params`; each result row goes to `onRow`.
  // False (logged) on any failure.
  bool run(std::string_view sql, const std::vector<Value>& params = {},
           const std::function<void(const Row&)>& onRow = {});

  // Runs one statement once per parameter list in `rows`, prepared once;
  // stops at the first failure (false, logged).
  bool runEach(std::string_view sql, const std::vector<std::vector<Value>>& rows);

  // Runs `body` inside one transaction; rolls back when it returns false.
  bool transaction(const std::function<bool()>& body);

 private:
  bool open();
  void close();
  void startOver();
  sqlite3_stmt* prepare(std::string_view sql);
  int bind(sqlite3_stmt* stmt, const std::vector<Value>& params);

  std::filesystem::path m_path;
  std::string m_schema;
  std::string m_area;
  sqlite3* m_db = nullptr;
  bool m_startedOver = false;
};

}  // namespace vantor::engine
