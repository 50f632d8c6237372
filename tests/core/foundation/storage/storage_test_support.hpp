#pragma once
// Temporary data folders and raw SQL on the database file, for storage tests.

#include "core/foundation/storage/record_revision.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zornes::storage::testing {

/// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zornes-storage-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path file() const { return m_path / "zornes-db.sqlite"; }

private:
    std::filesystem::path m_path;
};

/// A second connection to the file, as an outside tool would open it.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &m_handle); }
    ~RawDatabase() { sqlite3_close(m_handle); }

    void exec(const std::string& sql)
    {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message << "\n" << sql;
    }

    /// One column of every row, as text ("NULL" for null).
    std::vector<std::string> column(const std::string& sql, int index = 0)
    {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_handle, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, index);
            out.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
        }
        sqlite3_finalize(statement);
        return out;
    }

private:
    sqlite3* m_handle = nullptr;
};

/// Only whether a call failed, and with what.
template <class T>
Result<void> status(const Result<T>& result)
{
    if (result.has_error())
        return result.error();
    return {};
}

/// Stamps the file with a version newer than this build's, so that the storage refuses it.
inline void stampNewerVersion(const std::filesystem::path& file)
{
    RawDatabase(file).exec("PRAGMA user_version = " + std::to_string(DATABASE_VERSION + 1));
}

inline std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The record as a writer that read `stored` saves it over that: made from the stored revision.
inline Json overStored(const std::optional<Json>& stored, Json record)
{
    record[REVISION_FIELD] = stored ? recordRevision(*stored) : 0;
    return record;
}

} // namespace zornes::storage::testing
