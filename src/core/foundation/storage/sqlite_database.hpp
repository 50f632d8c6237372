#pragma once
// One SQLite connection to one file, with its prepared statements and its
// failures. Once the file is found unusable (cannot be opened, is damaged, is
// too new) every later call answers that same error, and the file is left as
// it is. Once it is found unwritable (it opened read-only, or a write failed
// because the file, its folder or the disk refuses it) every later write
// answers that error without touching the file, while reads go on. Every
// error names the file. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zornes::storage {

class SqliteDatabase;

/// A prepared statement borrowed from the database's cache; reset when it goes.
class Statement {
public:
    Statement(SqliteDatabase& database, sqlite3_stmt* statement);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    /// Binds a record key (a string or a finite number) or any text at 1-based `index`.
    Statement& bindKey(int index, const Json& key);
    Statement& bindText(int index, std::string_view text);
    /// Binds text that stays alive and unchanged until this statement goes, without copying it.
    Statement& bindTextInPlace(int index, std::string_view text);
    Statement& bindInt64(int index, int64_t value);
    /// Runs one step: true while it gives a row.
    Result<bool> step();
    /// Runs to the end, for statements without rows.
    Result<void> run();
    std::string columnText(int column) const;
    /// Rows changed by the last run of this connection.
    int changes() const;

private:
    /// Keeps the first failure of a bind, answered by the next step.
    Statement& bound(int rc);

    SqliteDatabase* m_database;
    sqlite3_stmt* m_statement;
    int m_bindError = 0;
};

/// How the file is opened: for reading and writing (created when missing), or
/// only for reading, as SQLite opens a file it may not write; `Reader` opens it
/// only for reading too, for a connection that never writes: a missing file is
/// not created, and the file refusing writes is no error to report.
enum class OpenMode { ReadWrite, ReadOnly, Reader };

class SqliteDatabase {
public:
    /// Opens the file; a failure is kept as the database's failure.
    explicit SqliteDatabase(std::filesystem::path path, OpenMode mode = OpenMode::ReadWrite);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    /// The error that makes the database unusable, if any.
    const std::optional<Error>& failure() const { return m_failure; }
    /// Marks the database unusable; every later call answers `error`.
    void markUnusable(Error error);
    /// Why nothing can be written, if so (code "storage_unwritable"); reads still work.
    const std::optional<Error>& writeFailure() const { return m_writeFailure; }
    /// Called once, when the database is first found unwritable after opening.
    void onWriteFailure(std::function<void(const Error&)> listener) { m_writeFailureListener = std::move(listener); }
    /// Called after each commit with the pages the write-ahead log then holds, in place of SQLite's own
    /// checkpoints, which this connection then no longer runs.
    void onCommit(std::function<void(int logPages)> listener);
    /// Keeps which tables have the revision column, as read once from the file (`readRevisionColumns`).
    void setRevisionColumns(std::set<std::string, std::less<>> tables) { m_revisionTables = std::move(tables); }
    /// Whether `table` has the revision column, as last kept; no query.
    bool hasRevisionColumn(std::string_view table) const { return m_revisionTables.contains(table); }

    /// Whether a transaction is open (SQLite ends one by itself after some failures).
    bool inTransaction() const;
    /// Runs SQL text without parameters (schema, pragmas, transaction control).
    Result<void> exec(const std::string& sql);
    /// A cached prepared statement for fixed SQL text; one use of the same text at a time.
    Result<Statement> prepare(const std::string& sql);
    /// The error for a failed SQLite call, naming the file and what was being done.
    Error errorFrom(int code, std::string_view doing) const;

private:
    friend class Statement;
    friend class Transaction;

    /// Keeps the first write failure (when `code` is one the file refuses writes with) and gives the error.
    Error writeFailed(int code, std::string_view doing);

    std::filesystem::path m_path;
    sqlite3* m_handle = nullptr;
    std::map<std::string, sqlite3_stmt*> m_statements;
    std::optional<Error> m_failure;
    std::optional<Error> m_writeFailure;
    std::function<void(const Error&)> m_writeFailureListener;
    std::function<void(int)> m_commitListener;
    std::set<std::string, std::less<>> m_revisionTables;
};

/// A write transaction (BEGIN IMMEDIATE) that rolls back unless committed.
class Transaction {
public:
    static Result<Transaction> begin(SqliteDatabase& database);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    explicit Transaction(SqliteDatabase& database) : m_database(&database) {}

    SqliteDatabase* m_database;
};

/// The error code of every failure of the database file.
inline constexpr const char* STORAGE_UNAVAILABLE = "storage_unavailable";
/// The error code of a write to a database that cannot be written.
inline constexpr const char* STORAGE_UNWRITABLE = "storage_unwritable";

} // namespace zornes::storage
