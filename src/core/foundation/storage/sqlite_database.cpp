/*
 * Keeps one SQLite connection, hands out its cached prepared statements and sorts failures into
 * two kept states. m_failure stops exec, prepare and Transaction::begin; m_writeFailure stops
 * begin and the steps of writing statements, while queries go on. A caller prepares, binds and
 * steps a Statement, whose bind errors wait for the next step and whose end readies the cached
 * statement for its next use. Statements and transactions point into the database, so they must go
 * before it.
 */
#include "core/foundation/storage/sqlite_database.hpp"

#include "core/foundation/logger.hpp"

#include <sqlite3.h>

#include <cmath>
#include <utility>

namespace zornes::storage {

namespace {

// Outside readers of the file (a backup, the sqlite3 tool) hold locks briefly.
constexpr int BUSY_TIMEOUT_MS = 5000;

/// Failures that say the file cannot take writes (not a busy lock or a bad value).
bool refusesWrites(int code)
{
    // The low byte is the primary code, while the connection reports extended ones:
    // SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR. SQLITE_BUSY falls to the
    // default, so a passing lock does not stop later writes.
    switch (code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

std::string unwritableText(const std::filesystem::path& path, std::string_view reason)
{
    return "The database " + path.string() + " cannot be written: " + std::string(reason) +
           ". Nothing is saved until this is fixed.";
}

} // namespace

// ---------------------------------------------------------------- Statement

Statement::Statement(SqliteDatabase& database, sqlite3_stmt* statement)
    : m_database(&database), m_statement(statement)
{
}

Statement::Statement(Statement&& other) noexcept
    : m_database(other.m_database), m_statement(std::exchange(other.m_statement, nullptr)),
      m_bindError(other.m_bindError)
{
}

Statement::~Statement()
{
    if (m_statement != nullptr) {
        // A statement left in the middle of its rows would keep its read open, so the reset ends
        // it. Clearing the bindings drops the pointer that bindTextInPlace left to the caller's
        // text.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
}

Statement& Statement::bindKey(int index, const Json& key)
{
    int rc = SQLITE_OK;
    if (key.is_string()) {
        const auto& text = key.get_ref<const std::string&>();
        rc = sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else if (key.is_number_integer() && !key.is_number_unsigned()) {
        rc = sqlite3_bind_int64(m_statement, index, key.get<int64_t>());
    } else if (key.is_number_unsigned() && key.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        rc = sqlite3_bind_int64(m_statement, index, static_cast<int64_t>(key.get<uint64_t>()));
    } else if (key.is_number() && std::isfinite(key.get<double>())) {
        // Reached by fractions and by unsigned integers above INT64_MAX, which SQLite has no
        // integer for: 9223372036854775808 is bound as a real number.
        rc = sqlite3_bind_double(m_statement, index, key.get<double>());
    } else {
        rc = SQLITE_MISMATCH;
    }
    return bound(rc);
}

Statement& Statement::bindText(int index, std::string_view text)
{
    return bound(sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

Statement& Statement::bindTextInPlace(int index, std::string_view text)
{
    // The statement's bindings are cleared when it goes (the destructor), before the text may.
    return bound(sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Statement& Statement::bindInt64(int index, int64_t value)
{
    return bound(sqlite3_bind_int64(m_statement, index, value));
}

Statement& Statement::bound(int rc)
{
    // A later failure or success does not replace the first failure, so bind calls can be chained
    // without a check after each.
    if (rc != SQLITE_OK && m_bindError == SQLITE_OK)
        m_bindError = rc;
    return *this;
}

Result<bool> Statement::step()
{
    if (m_bindError != SQLITE_OK)
        return m_database->errorFrom(m_bindError, "binding a value");
    const bool writes = sqlite3_stmt_readonly(m_statement) == 0;
    if (writes && m_database->m_writeFailure)
        return *m_database->m_writeFailure;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // An error of a writing statement may mark the database unwritable; the same code from a query
    // is reported and changes no state.
    if (writes)
        return m_database->writeFailed(rc, "writing a record");
    return m_database->errorFrom(rc, "running a query");
}

Result<void> Statement::run()
{
    while (true) {
        auto row = step();
        if (row.has_error())
            return row.error();
        if (!*row)
            return {};
    }
}

std::string Statement::columnText(int column) const
{
    // The text is asked for before its length, because this call may convert the value to UTF-8
    // and change the byte count. The length keeps text with a zero byte whole; NULL reads as an
    // empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (text == nullptr)
        return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
}

int Statement::changes() const
{
    return sqlite3_changes(m_database->m_handle);
}

// ---------------------------------------------------------------- SqliteDatabase

SqliteDatabase::SqliteDatabase(std::filesystem::path path, OpenMode mode) : m_path(std::move(path))
{
    const int flags = mode == OpenMode::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    const int rc = sqlite3_open_v2(m_path.c_str(), &m_handle, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        markUnusable(errorFrom(rc, "opening"));
        return;
    }
    sqlite3_busy_timeout(m_handle, BUSY_TIMEOUT_MS);
    // SQLite opens a file it may not write (permissions, a read-only folder or medium) for reading only.
    if (sqlite3_db_readonly(m_handle, "main") == 1) {
        m_writeFailure = makeError(STORAGE_UNWRITABLE,
            unwritableText(m_path, "it opened read-only, because the file or its folder does not allow writing"));
        if (mode != OpenMode::Reader)
            log::error("[storageService]", "{}", m_writeFailure->message);
    }
}

SqliteDatabase::~SqliteDatabase()
{
    // Finalized first, because sqlite3_close_v2 would otherwise keep the connection alive until
    // its last statement is finalized.
    for (auto& [_, statement] : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close_v2(m_handle);
}

void SqliteDatabase::onCommit(std::function<void(int logPages)> listener)
{
    m_commitListener = std::move(listener);
    if (m_handle == nullptr)
        return;
    sqlite3_wal_hook(
        m_handle,
        [](void* self, sqlite3*, const char*, int pages) {
            // SQLite takes a plain function, so the object comes back through `self`. A result
            // other than SQLITE_OK would be reported as the error of a commit that has already
            // happened.
            static_cast<SqliteDatabase*>(self)->m_commitListener(pages);
            return SQLITE_OK;
        },
        this);
}

void SqliteDatabase::markUnusable(Error error)
{
    log::error("[storageService]", "{}", error.message);
    m_failure = std::move(error);
}

Error SqliteDatabase::writeFailed(int code, std::string_view doing)
{
    if (!refusesWrites(code))
        return errorFrom(code, doing);
    if (!m_writeFailure) {
        std::string detail = m_handle != nullptr && sqlite3_errcode(m_handle) == code ? sqlite3_errmsg(m_handle)
                                                                                   : sqlite3_errstr(code);
        // Kept before the listener runs, so a write the listener tries is answered with this error
        // and does not call it again.
        m_writeFailure = makeError(STORAGE_UNWRITABLE, unwritableText(m_path, std::string(doing) + " failed (" + detail + ")"));
        log::error("[storageService]", "{}", m_writeFailure->message);
        if (m_writeFailureListener)
            m_writeFailureListener(*m_writeFailure);
    }
    return *m_writeFailure;
}

Error SqliteDatabase::errorFrom(int code, std::string_view doing) const
{
    // The handle's message is more exact but describes its latest failure, so it is used only when
    // the codes match. SQLITE_MISMATCH set by bindKey, for one, did not come from the connection
    // and normally gets the general text.
    std::string detail = m_handle != nullptr && sqlite3_errcode(m_handle) == code ? sqlite3_errmsg(m_handle)
                                                                               : sqlite3_errstr(code);
    return makeError(STORAGE_UNAVAILABLE,
        "The database " + m_path.string() + " failed while " + std::string(doing) + ": " + detail);
}

bool SqliteDatabase::inTransaction() const
{
    return m_handle != nullptr && sqlite3_get_autocommit(m_handle) == 0;
}

Result<void> SqliteDatabase::exec(const std::string& sql)
{
    // m_writeFailure is not asked, so a transaction can still be rolled back after its write has
    // failed.
    if (m_failure)
        return *m_failure;
    const int rc = sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return errorFrom(rc, "running \"" + sql + "\"");
    return {};
}

Result<Statement> SqliteDatabase::prepare(const std::string& sql)
{
    if (m_failure)
        return *m_failure;
    auto it = m_statements.find(sql);
    // The exact SQL text is the key and a statement stays until the database goes, so values
    // belong in parameters: text with values in it would add an entry for each new value. A failed
    // prepare adds none.
    if (it == m_statements.end()) {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v3(
            m_handle, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK)
            return errorFrom(rc, "preparing a query");
        it = m_statements.emplace(sql, statement).first;
    }
    return Statement(*this, it->second);
}

// ---------------------------------------------------------------- Transaction

Result<Transaction> Transaction::begin(SqliteDatabase& database)
{
    if (database.m_failure)
        return *database.m_failure;
    if (database.m_writeFailure)
        return *database.m_writeFailure;
    // IMMEDIATE takes the write lock now, so another writer makes this call wait up to 5000 ms and
    // then fail here, not halfway through the writes. Transactions do not nest: a BEGIN inside an
    // open one is an error.
    const int rc = sqlite3_exec(database.m_handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return database.writeFailed(rc, "starting a write");
    return Transaction(database);
}

Transaction::Transaction(Transaction&& other) noexcept : m_database(std::exchange(other.m_database, nullptr)) {}

Transaction::~Transaction()
{
    // There is nothing to undo after a commit or a move, nor when SQLite has already ended the
    // transaction, where a ROLLBACK would itself fail.
    if (m_database == nullptr || !m_database->inTransaction())
        return;
    auto rolledBack = m_database->exec("ROLLBACK");
    if (rolledBack.has_error())
        log::error("[storageService]", "{}", rolledBack.error().message);
}

Result<void> Transaction::commit()
{
    const int rc = sqlite3_exec(m_database->m_handle, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return m_database->writeFailed(rc, "saving a write");
    // Reached only on success; after a failed COMMIT the pointer stays, so the destructor rolls
    // back whatever is still open.
    m_database = nullptr;
    return {};
}

} // namespace zornes::storage
