#include "engine/model/local_store_db.h"

#include <sqlite3.h>

#include <system_error>

#include "base/log.h"

namespace vantor::engine {
namespace {

bool isBroken(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

}  // namespace

StoreDatabase::StoreDatabase(std::filesystem::path path, std::string schema, std::string area)
    : m_path(std::move(path)), m_schema(std::move(schema)), m_area(std::move(area)) {
  if (open()) return;
  if (m_db) startOver();
}

// The file is there but is not a usable database: keep it for inspection and
// start over with an empty store. Done at most once per run, so a disk that
// keeps corrupting cannot make us loop.
void StoreDatabase::startOver() {
  if (m_startedOver) return;
  m_startedOver = true;
  close();
  std::error_code ec;
  const std::filesystem::path aside = m_path.string() + ".corrupt";
  std::filesystem::rename(m_path, aside, ec);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(m_path.string() + suffix, ec);
  logWarn(m_area, "database unreadable, moved aside: " + aside.string());
  if (!open()) close();
}

StoreDatabase::~StoreDatabase() { close(); }

void StoreDatabase::close() {
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
}

// True when ready. False with m_db still open means the file is broken (the
// caller moves it aside); false with m_db null means it could not be opened.
bool StoreDatabase::open() {
  std::error_code ec;
  if (m_path.has_parent_path()) std::filesystem::create_directories(m_path.parent_path(), ec);
  int rc = sqlite3_open_v2(m_path.string().c_str(), &m_db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    logWarn(m_area, "cannot open " + m_path.string() + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)));
    close();
    return false;
  }
  sqlite3_busy_timeout(m_db, 3000);
  sqlite3_extended_result_codes(m_db, 1);
  const std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; " + m_schema;
  char* err = nullptr;
  rc = sqlite3_exec(m_db, setup.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return true;
  logWarn(m_area, "cannot prepare " + m_path.string() + ": " + (err ? err : sqlite3_errstr(rc)));
  sqlite3_free(err);
  if (!isBroken(rc)) close();
  return false;
}

sqlite3_stmt* StoreDatabase::prepare(std::string_view sql) {
  if (!m_db) return nullptr;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(m_db, sql.data(), int(sql.size()), &stmt, nullptr);
  if (rc == SQLITE_OK) return stmt;
  logWarn(m_area, std::string("statement failed: ") + sqlite3_errmsg(m_db));
  if (isBroken(rc)) startOver();
  return nullptr;
}

int StoreDatabase::bind(sqlite3_stmt* stmt, const std::vector<Value>& params) {
  int rc = SQLITE_OK;
  for (size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) {
    const int at = int(i) + 1;
    const Value& v = params[i];
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(stmt, at);
    } else if (auto* s = std::get_if<std::string_view>(&v)) {
      rc = sqlite3_bind_text64(stmt, at, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Blob>(&v)) {
      // A zero-length blob must still be a blob, not NULL (NULL means "none").
      rc = b->bytes.empty() ? sqlite3_bind_zeroblob(stmt, at, 0)
                            : sqlite3_bind_blob64(stmt, at, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_int64(stmt, at, std::get<int64_t>(v));
    }
  }
  return rc;
}

bool StoreDatabase::run(std::string_view sql, const std::vector<Value>& params,
                        const std::function<void(const Row&)>& onRow) {
  sqlite3_stmt* stmt = prepare(sql);
  if (!stmt) return false;
  int rc = bind(stmt, params);
  if (rc == SQLITE_OK) {
    const int columns = sqlite3_column_count(stmt);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!onRow) continue;
      Row row(columns);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) continue;
        const void* data = sqlite3_column_blob(stmt, c);
        const int size = sqlite3_column_bytes(stmt, c);
        row[c] = std::string(static_cast<const char*>(data), data ? size_t(size) : 0);
      }
      onRow(row);
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) logWarn(m_area, std::string("statement failed: ") + sqlite3_errmsg(m_db));
  sqlite3_finalize(stmt);
  // Damage found in pages the open did not read: this call reads as absent,
  // later ones get a fresh store.
  if (isBroken(rc)) startOver();
  return rc == SQLITE_OK;
}

bool StoreDatabase::runEach(std::string_view sql, const std::vector<std::vector<Value>>& rows) {
  if (rows.empty()) return true;
  sqlite3_stmt* stmt = prepare(sql);
  if (!stmt) return false;
  int rc = SQLITE_OK;
  for (const std::vector<Value>& params : rows) {
    rc = bind(stmt, params);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_OK;
    if (rc != SQLITE_OK) break;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
  if (rc != SQLITE_OK) logWarn(m_area, std::string("statement failed: ") + sqlite3_errmsg(m_db));
  sqlite3_finalize(stmt);
  if (isBroken(rc)) startOver();
  return rc == SQLITE_OK;
}

bool StoreDatabase::transaction(const std::function<bool()>& body) {
  if (!run("BEGIN IMMEDIATE")) return false;
  if (body() && run("COMMIT")) return true;
  run("ROLLBACK");
  return false;
}

}  // namespace vantor::engine
