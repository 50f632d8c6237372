/*
 * Runs the storage service on real SQLite files in temporary folders and checks the outcome from
 * two sides: through the service's own methods and through a second, raw connection to the same
 * file. Raw SQL also prepares the older, damaged or blocked files that the service then has to
 * open, upgrade or refuse. The tests that upgrade a file compare its tables, indexes and version
 * before and after. Saving tests follow a record's revision from one write to the next, often
 * across a reopening. A folder is declared before the service that uses it, so the service is
 * destroyed first.
 */
#include "core/foundation/storage/storage_service.hpp"

#include "core/foundation/storage/sqlite_key_value_store.hpp"
#include "core/foundation/storage/store_catalog.hpp"
#include "core/foundation/storage/storage_subscription.hpp"
#include "storage_test_support.hpp"

#include "core/foundation/held_worker.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <future>
#include <memory>

#include <unistd.h>

namespace zornes::storage {
namespace {

using testing::RawDatabase;
using testing::TempFolder;
using testing::status;

// Takes literals written in the tests; a malformed one throws, which fails the test at the literal
// rather than at a later comparison.
Json parse(const char* text)
{
    return Json::parse(text);
}

/// The record as a revisioned store keeps it after its `revision`-th write.
Json revised(Json record, int64_t revision)
{
    // A new key goes to the end of the object while an existing one keeps its place, so dumped
    // texts can be compared: `{"id":"1"}` with revision 1 becomes `{"id":"1","revision":1}`.
    record["revision"] = revision;
    return record;
}

// Lists one field of the records in the order given, so a single comparison checks both which
// records came back and how they were sorted. The field has to be present in each record, because
// the lookup on a constant record does not add it.
std::vector<std::string> ids(const Records& records, const char* field = "id")
{
    std::vector<std::string> out;
    // Text is taken without its quotes and anything else is dumped, so the number 1 and the text
    // "1" both come out as `1`. A test that must tell them apart has to look at the type as well.
    for (const auto& record : records)
        out.push_back(record[field].is_string() ? record[field].get<std::string>() : record[field].dump());
    return out;
}

// Gives entries such as `table:runs` and `index:by-run` in sorted order, which the comparisons and
// the set difference depend on. SQLite's own objects, such as the automatic index behind a primary
// key, are filtered out by their name prefix.
std::vector<std::string> schemaObjects(RawDatabase& raw)
{
    return raw.column("SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1");
}

/// The version six layout of a build that kept revisions only in the texts.
void makeLayoutWithoutRevisionColumns(RawDatabase& raw)
{
    // Tables get only the key and the text, without a revision column. The file version is not set
    // here, so a caller has to set it before the service opens the file.
    for (const auto& store : STORES)
        raw.exec(std::string("CREATE TABLE \"") + store.name + "\" (k ANY PRIMARY KEY NOT NULL, v TEXT NOT NULL) STRICT");
    raw.exec("CREATE TABLE kv (k TEXT PRIMARY KEY NOT NULL, v TEXT NOT NULL) STRICT");
    // Comes after the loop because the index needs the `artifacts` table. The expression is the
    // shared constant, since SQLite uses an index on an expression only for a query with the same
    // expression.
    raw.exec(std::string("CREATE INDEX \"by-run\" ON artifacts (") + BY_RUN_EXPRESSION + ")");
}

// Pins the complete layout of a file made from nothing. The names are written out, so a store
// added to the catalog makes this test fail until the list is extended.
TEST(StorageService, NewFileHasVersionSixEveryStoreAndWal)
{
    TempFolder folder;
    StorageService storage(folder.path());
    ASSERT_FALSE(storage.failure()) << storage.failure()->message;
    EXPECT_EQ(storage.databasePath(), folder.file());

    RawDatabase raw(folder.file());
    EXPECT_EQ(raw.column("PRAGMA user_version"), std::vector<std::string>{"6"});
    // Write-ahead logging is recorded in the file itself, so this second connection sees the mode
    // that the service set.
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(schemaObjects(raw),
        (std::vector<std::string>{"index:by-run", "table:artifacts", "table:hmem_audit", "table:hmem_conflicts",
            "table:kv", "table:markovian_history", "table:memories", "table:missions", "table:projects", "table:runs",
            "table:zorne_schedules"}));
}

// Builds a version five file by hand with artifacts of three kinds of run id, opens it, and
// expects one new index, a new version number and unchanged texts.
TEST(StorageService, UpgradeFromVersionFiveAddsOnlyTheIndexAndFindsStoredArtifacts)
{
    TempFolder folder;
    const char* storedArtifact = R"({"id":"a1","title":"kept","metadata":{"runId":"r1"}})";
    {
        // The inner scope closes this connection before the service opens the file for its
        // upgrade.
        RawDatabase raw(folder.file());
        // The names are spelled out rather than read from `STORES`, so a store added there later
        // does not slip into this older layout.
        for (const char* store : {"projects", "runs", "artifacts", "memories", "markovian_history", "hmem_audit",
                 "hmem_conflicts", "zorne_schedules", "missions"})
            raw.exec(std::string("CREATE TABLE \"") + store + "\" (k ANY PRIMARY KEY NOT NULL, v TEXT NOT NULL) STRICT");
        raw.exec("CREATE TABLE kv (k TEXT PRIMARY KEY NOT NULL, v TEXT NOT NULL) STRICT");
        raw.exec(std::string("INSERT INTO artifacts VALUES ('a1', '") + storedArtifact + "')");
        raw.exec(R"(INSERT INTO artifacts VALUES ('a2', '{"id":"a2","metadata":{"runId":"r2"}}'))");
        raw.exec(R"(INSERT INTO artifacts VALUES ('a3', '{"id":"a3","metadata":{"runId":1}}'))");
        raw.exec("PRAGMA user_version = 5");
    }
    RawDatabase before(folder.file());
    // Has to be read before the service is built, because the constructor already performs the
    // upgrade.
    const auto objectsBefore = schemaObjects(before);

    StorageService storage(folder.path());
    ASSERT_FALSE(storage.failure()) << storage.failure()->message;
    RawDatabase after(folder.file());
    auto objectsAfter = schemaObjects(after);
    std::vector<std::string> added;
    // Both lists must be sorted for this algorithm, which the query behind `schemaObjects`
    // ensures. What remains are the objects found after the upgrade but not before it.
    std::set_difference(objectsAfter.begin(), objectsAfter.end(), objectsBefore.begin(), objectsBefore.end(),
        std::back_inserter(added));
    EXPECT_EQ(added, std::vector<std::string>{"index:by-run"});
    EXPECT_EQ(after.column("PRAGMA user_version"), std::vector<std::string>{"6"});

    EXPECT_EQ(ids(storage.getArtifactsByRun("r1").value()), std::vector<std::string>{"a1"});
    // Artifact `a3` holds the number 1 as its run id. Asking for the text "1" does not find it, so
    // the lookup does not convert between the two types.
    EXPECT_EQ(ids(storage.getArtifactsByRun("1").value()), std::vector<std::string>{});
    // The text must come back byte for byte: the upgrade does not encode it anew or write a
    // revision into it.
    EXPECT_EQ(after.column("SELECT v FROM artifacts WHERE k = 'a1'"), std::vector<std::string>{storedArtifact});
    // The lookup goes through the index, not a scan of every artifact.
    const auto plan = after.column(std::string("EXPLAIN QUERY PLAN SELECT v FROM artifacts WHERE ")
        + BY_RUN_EXPRESSION + " = 'r1' ORDER BY k", 3);
    // The plan's column 3, counted from 0, is the detail text in which SQLite names the index it
    // would use.
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan.front().find("by-run"), std::string::npos) << plan.front();
}

// Compares upgraded files with a file made new by the same service rather than with a written
// list, so both ways of reaching the current layout have to agree.
TEST(StorageService, UpgradeFromEveryOlderVersionKeepsRecordsAndEndsWithTheFullLayout)
{
    TempFolder fresh;
    StorageService reference(fresh.path());
    RawDatabase referenceRaw(fresh.file());
    const auto fullLayout = schemaObjects(referenceRaw);

    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        TempFolder folder;
        {
            RawDatabase raw(folder.file());
            // Creates just the stores that existed at the version being tried; the upgrade has to
            // add the others. The `runs` table must be among them even at version 1, because the
            // next insert uses it.
            for (const auto& store : STORES)
                if (store.sinceVersion <= version)
                    raw.exec(std::string("CREATE TABLE \"") + store.name
                        + "\" (k ANY PRIMARY KEY NOT NULL, v TEXT NOT NULL) STRICT");
            raw.exec(R"(INSERT INTO runs VALUES ('r1', '{"id":"r1","prompt":"kept"}'))");
            raw.exec("PRAGMA user_version = " + std::to_string(version));
        }
        StorageService storage(folder.path());
        ASSERT_FALSE(storage.failure()) << storage.failure()->message;
        RawDatabase raw(folder.file());
        EXPECT_EQ(schemaObjects(raw), fullLayout);
        EXPECT_EQ(raw.column("PRAGMA user_version"), std::vector<std::string>{"6"});
        EXPECT_EQ(storage.getRun("r1").value()->at("prompt"), "kept");
        // The layout comparison sees names alone, so this write shows that the `missions` table
        // also takes a record.
        ASSERT_TRUE(storage.saveMission(parse(R"({"id":"m1"})")).has_value());
    }
}

// Follows one file through its first opening, which adds and fills the column, then a second
// opening, which must change nothing, and finally treats an identical file opened read-only.
TEST(StorageService, AVersionSixFileWithRevisionsInItsTextsGetsTheRevisionColumnFilledFromThem)
{
    // Stored texts of a build that kept revisions only in the texts, and the revision each reads as.
    struct Case {
        const char* key;
        const char* text;
        const char* revision;
    };
    // A whole number that is not negative counts as it stands. A missing revision, -4, the text
    // "5" and a text that does not parse all read as 0.
    const std::vector<Case> cases{
        {"at-3", R"({"id":"at-3","metadata":{"runId":"r"},"revision":3})", "3"},
        {"none", R"({"id":"none","metadata":{"runId":"r"}})", "0"},
        {"negative", R"({"id":"negative","metadata":{"runId":"r"},"revision":-4})", "0"},
        {"text", R"({"id":"text","metadata":{"runId":"r"},"revision":"5"})", "0"},
        {"damaged", "{not json", "0"},
    };
    // Used twice, for the writable file and for the read-only one, so both start from the same
    // content.
    const auto makeOldFile = [&cases](const TempFolder& folder) {
        RawDatabase raw(folder.file());
        makeLayoutWithoutRevisionColumns(raw);
        // The `by-run` index refuses an artifact that is not JSON.
        for (const char* table : {"runs", "artifacts"})
            for (const Case& c : cases)
                if (std::string(table) == "runs" || c.key != std::string("damaged"))
                    raw.exec(fmt::format("INSERT INTO {} (k, v) VALUES ('{}', '{}')", table, c.key, c.text));
        raw.exec("PRAGMA user_version = 6");
        raw.exec("PRAGMA journal_mode = WAL");
    };
    // Sorting by key gives the fixed order at-3, damaged, negative, none, text, in which `damaged`
    // is absent for artifacts. The lists expected further down rely on it.
    const auto column = [](RawDatabase& raw, const char* table, const char* what) {
        return raw.column(fmt::format("SELECT {} FROM {} ORDER BY k", what, table));
    };

    TempFolder folder;
    makeOldFile(folder);
    RawDatabase before(folder.file());
    // Keeps the texts as stored, so the comparison after the upgrade catches any text that was
    // rewritten while its table was rebuilt.
    const std::map<std::string, std::vector<std::string>> textsBefore{{"runs", column(before, "runs", "v")},
                                                                      {"artifacts", column(before, "artifacts", "v")}};
    const auto objectsBefore = schemaObjects(before);
    {
        StorageService storage(folder.path());
        ASSERT_FALSE(storage.failure()) << storage.failure()->message;
        RawDatabase raw(folder.file());
        // Equal lists mean that the rebuild left no working table behind and that the index on
        // `artifacts` exists again afterwards.
        EXPECT_EQ(schemaObjects(raw), objectsBefore);
        EXPECT_EQ(raw.column("PRAGMA user_version"), std::vector<std::string>{"6"});
        for (const char* table : {"runs", "artifacts"}) {
            SCOPED_TRACE(table);
            EXPECT_EQ(column(raw, table, "v"), textsBefore.at(table));
            // Each case is looked up by its key. The damaged one is skipped for artifacts, where
            // it was not inserted.
            for (const Case& c : cases)
                if (std::string(table) == "runs" || c.key != std::string("damaged"))
                    EXPECT_EQ(raw.column(fmt::format("SELECT revision FROM {} WHERE k = '{}'", table, c.key)),
                              std::vector<std::string>{c.revision})
                        << c.key;
        }
        // The run's artifacts are still found through the index.
        EXPECT_EQ(ids(storage.getArtifactsByRun("r").value()),
                  (std::vector<std::string>{"at-3", "negative", "none", "text"}));
        // Finding the right artifacts does not prove that the index is used, since a scan would
        // give the same list. The plan is therefore checked separately after the rebuild.
        const auto plan = raw.column(std::string("EXPLAIN QUERY PLAN SELECT v FROM artifacts WHERE ") +
                                         BY_RUN_EXPRESSION + " = 'r'", 3);
        ASSERT_FALSE(plan.empty());
        EXPECT_NE(plan.front().find("by-run"), std::string::npos) << plan.front();

        // The check reads the filled column: a write made from an older revision is refused, one from the
        // stored revision lands and moves text and column together; a damaged record is written over from 0.
        Json stale = parse(R"({"id":"at-3","revision":2})");
        // The stored revision is 3 and the record says 2, so the write is refused and the error
        // carries the 3. The same record is tried on both tables that have the column.
        EXPECT_EQ(staleRevisionOf(storage.saveRun(stale).error()), 3);
        EXPECT_EQ(staleRevisionOf(storage.saveArtifact(stale).error()), 3);
        // Saving returns the new revision: 3 matches the stored 3 and becomes 4. The damaged
        // record in the next line is saved without a revision, which counts as 0 and becomes 1.
        EXPECT_EQ(storage.saveRun(parse(R"({"id":"at-3","revision":3})")).value(), 4);
        EXPECT_EQ(storage.saveRun(parse(R"({"id":"damaged"})")).value(), 1);
        // Reads the column and the revision inside the text side by side, because a write that
        // moved one without the other would make later checks disagree.
        EXPECT_EQ(raw.column("SELECT revision || ' ' || json_extract(v, '$.revision') FROM runs "
                             "WHERE k IN ('at-3', 'damaged') ORDER BY k"),
                  (std::vector<std::string>{"4 4", "1 1"}));
        // The damaged run is listed now because the write above replaced its text with one that
        // parses.
        EXPECT_EQ(ids(storage.getRuns().value()), (std::vector<std::string>{"at-3", "damaged", "negative", "none", "text"}));

        // A build from before the column writes the text alone: the check then reads that text.
        raw.exec(R"(INSERT OR REPLACE INTO runs (k, v) VALUES ('none', '{"id":"none","revision":7}'))");
        EXPECT_EQ(staleRevisionOf(storage.saveRun(parse(R"({"id":"none","revision":6})")).error()), 7);
        EXPECT_EQ(storage.saveRun(parse(R"({"id":"none","revision":7})")).value(), 8);
    }
    {
        // Opened again, nothing is rebuilt: what the first opening wrote stays.
        StorageService storage(folder.path());
        RawDatabase raw(folder.file());
        // In key order: `at-3` was saved as 4, `damaged` as 1 and `none` as 8, while `negative`
        // and `text` were not written and stay 0. A column filled afresh from older values would
        // show here.
        EXPECT_EQ(column(raw, "runs", "revision"), (std::vector<std::string>{"4", "1", "0", "8", "0"}));
    }

    // A file opened read-only is left as it is, and its revisions are read from the texts.
    TempFolder readOnly;
    makeOldFile(readOnly);
    const std::string bytes = testing::readBytes(readOnly.file());
    StorageService storage(readOnly.path(), OpenMode::ReadOnly);
    ASSERT_FALSE(storage.failure());
    // The column is missing because adding it would be a write, so the service has to work without
    // it on this connection.
    EXPECT_FALSE(hasRevisionColumn(storage.database(), Store::Runs));
    // The revision is checked before the file's ability to be written: an outdated record still
    // gets the stale answer with 3, while the current one in the next line gets as far as the
    // refused write.
    EXPECT_EQ(staleRevisionOf(storage.saveRun(parse(R"({"id":"at-3","revision":2})")).error()), 3);
    EXPECT_EQ(storage.saveArtifact(parse(R"({"id":"at-3","revision":3})")).error().code, STORAGE_UNWRITABLE);
    EXPECT_EQ(recordRevision(**storage.getArtifact("at-3")), 3);
    // Covers the attempted saves as well as the opening, since both happened before the file is
    // read again.
    EXPECT_EQ(testing::readBytes(readOnly.file()), bytes);
}

// Runs the same two openings with and without the column, because saving must give the same
// revisions in both layouts.
TEST(StorageService, AFileWithoutTheRevisionColumnReadsAndWritesAndAnUpgradedOneWritesTheColumn)
{
    struct Case {
        const char* name;
        /// Leaves a table in the way of the rebuild, which then fails and leaves the file without the column.
        bool rebuildFails;
    };
    for (const Case& c : {Case{"rebuild fails", true}, Case{"upgraded", false}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        {
            RawDatabase raw(folder.file());
            makeLayoutWithoutRevisionColumns(raw);
            raw.exec(R"(INSERT INTO runs (k, v) VALUES ('r', '{"id":"r","revision":3}'))");
            // The table must bear the name that the rebuild uses for its working copy. Under
            // another name the rebuild would succeed, and the expectations for a file without the
            // column would fail.
            if (c.rebuildFails)
                raw.exec(R"(CREATE TABLE "runs-rebuilt" (k ANY PRIMARY KEY NOT NULL, v TEXT NOT NULL) STRICT)");
            raw.exec("PRAGMA user_version = 6");
        }
        const std::string withColumn = c.rebuildFails ? "0" : "1";
        // Each pass starts where the one before ended: the stored 3 becomes 4 in the first, and
        // the second opens the file again and turns 4 into 5.
        for (int64_t revision : {3, 4}) {
            SCOPED_TRACE(revision);
            // Opened again, the connection answers what the file has, as the first opening left it.
            StorageService storage(folder.path());
            ASSERT_FALSE(storage.failure()) << storage.failure()->message;
            RawDatabase raw(folder.file());
            EXPECT_EQ(raw.column("SELECT count(*) FROM pragma_table_info('runs') WHERE name = 'revision'"),
                      std::vector<std::string>{withColumn});
            EXPECT_EQ(hasRevisionColumn(storage.database(), Store::Runs), !c.rebuildFails);
            // One below the stored revision must be refused and must leave the record alone, or
            // the write in the next line would no longer match.
            EXPECT_EQ(staleRevisionOf(storage.saveRun(revised(parse(R"({"id":"r"})"), revision - 1)).error()), revision);
            EXPECT_EQ(storage.saveRun(revised(parse(R"({"id":"r"})"), revision)).value(), revision + 1);
            EXPECT_EQ(recordRevision(**storage.getRun("r")), revision + 1);
            const std::string stored = std::to_string(revision + 1);
            EXPECT_EQ(raw.column("SELECT json_extract(v, '$.revision') FROM runs"), std::vector<std::string>{stored});
            // The query would fail on a file without the column, so it runs for the upgraded file
            // alone. There the column must equal the revision in the text.
            if (!c.rebuildFails)
                EXPECT_EQ(raw.column("SELECT revision FROM runs"), std::vector<std::string>{stored});
        }
    }
}

// A file that cannot be opened as a database and one with a higher version number are treated
// alike: the service can still be constructed and called, but its calls return errors and the file
// keeps its bytes.
TEST(StorageService, UnusableFileIsLeftUntouchedAndEveryMethodNamesIt)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const std::vector<Case> cases{
        {"garbage bytes", [](const std::filesystem::path& file) {
             // Long enough to fill a usual database page, but without the header that SQLite
             // expects at the start of a database file.
             std::ofstream(file, std::ios::binary) << std::string(4096, '\x5a') << "not a database";
         }},
        {"newer version", [](const std::filesystem::path& file) {
             RawDatabase raw(file);
             raw.exec("CREATE TABLE runs (k ANY PRIMARY KEY NOT NULL, v TEXT NOT NULL) STRICT");
             // One above the version that the service writes. The table itself is well formed, so
             // the version number is the reason for the refusal.
             raw.exec("PRAGMA user_version = 7");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.make(folder.file());
        const std::string bytes = testing::readBytes(folder.file());

        StorageService storage(folder.path());
        // The settings store shares the service's connection, so it has to cope with a database
        // that failed to open.
        SqliteKeyValueStore settings(storage.database());
        ASSERT_TRUE(storage.failure());
        // The calls return different types. `status` reduces them to success or error so that they
        // fit in one table, and those that already return no value are used directly.
        const std::vector<std::pair<const char*, std::function<Result<void>()>>> calls{
            {"saveRun", [&] { return status(storage.saveRun(parse(R"({"id":"r1"})"))); }},
            {"getRun", [&] { return status(storage.getRun("r1")); }},
            {"getRuns", [&] { return status(storage.getRuns()); }},
            {"deleteRun", [&] { return status(storage.deleteRun("r1")); }},
            {"getArtifactsByRun", [&] { return status(storage.getArtifactsByRun("r1")); }},
            {"pruneAuditEntries", [&] { return status(storage.pruneAuditEntries(0)); }},
            {"saveMarkovianRun", [&] { return storage.saveMarkovianRun(parse(R"({"id":"m1"})")); }},
            {"clearMarkovianHistory", [&] { return storage.clearMarkovianHistory(); }},
            {"importAll", [&] { return storage.importAll(parse(R"({"runs":[{"id":"r1"}]})")); }},
        };
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            auto result = call();
            ASSERT_TRUE(result.has_error());
            EXPECT_EQ(result.error().code, "storage_unavailable");
            // The message has to hold the full path, so that whoever reads it knows which file is
            // meant.
            EXPECT_NE(result.error().message.find(folder.file().string()), std::string::npos) << result.error().message;
        }
        // This method returns plain statistics and has no way to report an error, so an unusable
        // file must look like an empty history.
        EXPECT_EQ(storage.getCumulativeStats().toJson(), MarkovianCumulativeStats().toJson());
        EXPECT_FALSE(settings.set("app-theme", "dark"));
        EXPECT_EQ(settings.get("app-theme"), std::nullopt);
        EXPECT_EQ(testing::readBytes(folder.file()), bytes);
    }
}

// Each case opens a prepared file in a way that makes writes fail, then checks three things: the
// error text, what reads give while a run is held in memory, and that the stored rows are
// unchanged.
TEST(StorageService, AnUnwritableFileIsNamedWithItsReasonChangesNothingAndReadsUnsavedRunsInMemory)
{
    struct Case {
        const char* name;
        /// Opens the prepared file so that it cannot be written.
        std::function<std::unique_ptr<StorageService>(const TempFolder&)> open;
        const char* reason;
        /// Whether the failure is found by a write (and told to the listener) rather than at opening.
        bool foundByWrite;
    };
    std::vector<Case> cases{
        {"opened read-only",
         [](const TempFolder& folder) { return std::make_unique<StorageService>(folder.path(), OpenMode::ReadOnly); },
         "it opened read-only, because the file or its folder does not allow writing", false},
        {"writes refused",
         [](const TempFolder& folder) {
             auto storage = std::make_unique<StorageService>(folder.path());
             // Makes this connection refuse writes while the file still allows them. The opening
             // therefore succeeds normally and the service learns of the problem at its first
             // write.
             EXPECT_TRUE(storage->database().exec("PRAGMA query_only = ON"));
             return storage;
         },
         "writing a record failed (attempt to write a readonly database)", true},
    };
    // Permissions refuse writes only to someone other than root.
    if (::geteuid() != 0)
        cases.push_back({"file mode 0444",
                         [](const TempFolder& folder) {
                             // Takes the write permission from the owner too. The service is
                             // opened in its default mode here and has to find out by itself that
                             // it can only read.
                             std::filesystem::permissions(folder.file(), std::filesystem::perms::owner_read |
                                                                             std::filesystem::perms::group_read |
                                                                             std::filesystem::perms::others_read);
                             return std::make_unique<StorageService>(folder.path());
                         },
                         "it opened read-only, because the file or its folder does not allow writing", false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        {
            // Closed at the end of the scope, so the prepared file is complete before the case
            // opens it or changes its permissions.
            StorageService created(folder.path());
            SqliteKeyValueStore settings(created.database());
            ASSERT_TRUE(created.saveRun(parse(R"({"id":"r1","status":"executing","createdAt":1})")));
            ASSERT_TRUE(created.saveArtifact(parse(R"({"id":"a1","metadata":{"runId":"r1"}})")));
            ASSERT_TRUE(settings.set("app-theme", "dark"));
        }
        // Opens its own connection for each call. The prefix on each row tells the three tables
        // apart in the sorted result.
        auto dump = [&folder] {
            RawDatabase raw(folder.file());
            return raw.column("SELECT 'runs:' || v FROM runs UNION ALL SELECT 'artifacts:' || v FROM artifacts "
                              "UNION ALL SELECT 'kv:' || k || '=' || v FROM kv ORDER BY 1");
        };
        const auto before = dump();

        auto storage = c.open(folder);
        ASSERT_FALSE(storage->failure());
        SqliteKeyValueStore settings(storage->database());
        std::vector<std::string> told;
        // Registered after the opening, so a failure that was already found there does not reach
        // this listener.
        storage->database().onWriteFailure([&told](const Error& e) { told.push_back(e.message); });
        const std::string problem =
            "The database " + folder.file().string() + " cannot be written: " + c.reason + ". Nothing is saved until this is fixed.";
        EXPECT_EQ(storage->writeFailure().has_value(), !c.foundByWrite);

        // The run left executing is marked interrupted: refused, but read so for the rest of the process.
        auto saved = storage->saveRun(parse(R"({"id":"r1","status":"cancelled","createdAt":1,"revision":1})"));
        ASSERT_TRUE(saved.has_error());
        EXPECT_EQ(saved.error(), makeError(STORAGE_UNWRITABLE, problem));
        ASSERT_TRUE(storage->writeFailure());
        EXPECT_EQ(storage->writeFailure()->message, problem);
        EXPECT_EQ((**storage->getRun("r1"))["status"], "cancelled");
        // The run held in memory takes the place of the stored one in the list. Appending it would
        // give two entries with the same key.
        ASSERT_EQ(storage->getRuns()->size(), 1u);
        EXPECT_EQ((*storage->getRuns())[0]["status"], "cancelled");

        // A new run that could not be saved does not exist; every other write is refused with the same text.
        EXPECT_EQ(storage->saveRun(parse(R"({"id":"r2","status":"executing"})")).error().message, problem);
        // Unlike `r1`, this run has no stored row beneath it, so it is not kept in memory: a run
        // that was refused as new must not appear in reads.
        EXPECT_EQ(*storage->getRun("r2"), std::nullopt);
        // These must fail with the same text as the first refused write. They cover deletion,
        // another store, an import in one piece and the clearing of a store.
        const std::vector<std::pair<const char*, std::function<Result<void>()>>> writes{
            {"deleteRun", [&] { return status(storage->deleteRun("r1")); }},
            {"saveArtifact", [&] { return status(storage->saveArtifact(parse(R"({"id":"a2","metadata":{"runId":"r1"}})"))); }},
            {"deleteArtifact", [&] { return storage->deleteArtifact("a1"); }},
            {"importAll", [&] { return storage->importAll(parse(R"({"runs":[{"id":"r3"}]})")); }},
            {"clearMemories", [&] { return storage->clearMemories(); }},
        };
        for (const auto& [name, write] : writes) {
            SCOPED_TRACE(name);
            auto result = write();
            ASSERT_TRUE(result.has_error());
            EXPECT_EQ(result.error().message, problem);
        }
        // The settings store reports failure as false, without a message; the old value has to
        // remain readable afterwards.
        EXPECT_FALSE(settings.set("app-theme", "light"));
        // Reads go on.
        EXPECT_EQ(settings.get("app-theme"), "dark");
        EXPECT_EQ(storage->getArtifactsByRun("r1")->size(), 1u);
        // Several writes failed by now, but the listener is told once. For the cases found at
        // opening the list stays empty.
        EXPECT_EQ(told, c.foundByWrite ? std::vector<std::string>{problem} : std::vector<std::string>{});

        // Closes the service's connection before the rows are read for the final comparison, so
        // the check covers what its closing might have done as well.
        storage.reset();
        EXPECT_EQ(dump(), before) << "nothing stored was changed or deleted";
    }
}

// Holds the worker, commits a large record, and uses the file sizes to tell where the pages are
// before and after the worker is let go.
TEST(StorageService, ALargeWriteReturnsWhileTheLogIsCopiedIntoTheFileOnTheCheckpointWorker)
{
    TempFolder folder;
    // Declared before the service so that it is destroyed after it; the service keeps posting work
    // to it. A single worker also makes the wait at the end meaningful.
    core::WorkerPool checkpoints(1);
    StorageService storage(folder.path(), OpenMode::ReadWrite, &checkpoints);
    std::filesystem::path log = folder.file();
    // SQLite names its log by adding this suffix to the complete file name, so it is appended and
    // does not replace the extension.
    log += "-wal";
    // 8 << 20 is 8388608 characters, far above the 1 << 20 bytes that the main file has to stay
    // below while the worker is held.
    const std::string content(8 << 20, 'x');
    const auto storedContent = [&storage] { return (**storage.getArtifact("large")).at("content").get_ref<const std::string&>().size(); };
    {
        // Occupies the pool's one worker until the end of this scope, so a checkpoint posted by
        // the save has to wait in the queue.
        core::testing::HeldWorker held(checkpoints);
        // The commit returns with its pages in the log alone: no checkpoint ran inside it.
        ASSERT_EQ(storage.saveArtifact(Json{{"id", "large"}, {"content", content}}).value(), 1);
        // The log must be larger than the content while the main file stays under 1048576 bytes.
        // Had the commit copied the pages itself, the file would exceed that limit.
        EXPECT_GT(std::filesystem::file_size(log), content.size());
        EXPECT_LT(std::filesystem::file_size(folder.file()), std::uintmax_t{1} << 20);
        // The connection goes on reading and writing meanwhile.
        EXPECT_EQ(storedContent(), content.size());
        ASSERT_EQ(storage.saveRun(parse(R"({"id":"r1"})")).value(), 1);
    }
    // Once the worker is free it has copied the log into the file: what is stored reads from the file alone.
    std::promise<void> copied;
    // Relies on the single worker taking tasks in order: the checkpoint was posted earlier, so it
    // has ended once this task runs.
    checkpoints.post([&copied] { copied.set_value(); });
    copied.get_future().wait();
    EXPECT_GT(std::filesystem::file_size(folder.file()), content.size());
    RawDatabase raw(folder.file());
    // The content is plain ASCII, so SQLite's length in characters equals the byte count of the
    // string.
    EXPECT_EQ(raw.column("SELECT length(json_extract(v, '$.content')) FROM artifacts"),
              std::vector<std::string>{std::to_string(content.size())});
}

// Saves the same content along two paths, as a record and already encoded, and compares all that
// can be noticed outside: the stored run, the notified keys and the store's change counter.
TEST(StorageService, AnEncodedRunIsSavedAsTheRecordItself)
{
    // Made from the stored run's first revision.
    const Json record = parse(R"({"id":"r1","status":"cancelled","createdAt":1,"prompt":"caf\u00e9","revision":1})");
    struct Case {
        const char* name;
        OpenMode mode;
    };
    for (const Case& c : {Case{"writable", OpenMode::ReadWrite}, Case{"opened read-only", OpenMode::ReadOnly}}) {
        SCOPED_TRACE(c.name);
        // Saved once as a record and once as its encoding, over the same stored run.
        std::vector<std::string> stored;
        std::vector<std::vector<std::string>> told;
        std::vector<uint64_t> moved;
        // Each path gets a fresh folder with the same run at revision 1. With a shared folder the
        // second save would be refused as stale.
        for (bool encoded : {false, true}) {
            TempFolder folder;
            {
                StorageService created(folder.path());
                ASSERT_TRUE(created.saveRun(parse(R"({"id":"r1","status":"executing","createdAt":1})")));
            }
            StorageService storage(folder.path(), c.mode);
            std::vector<std::string> keys;
            auto stop = storage.onRunsChanged([&keys](const Json& key) { keys.push_back(key.dump()); });
            const uint64_t before = storage.revision(Store::Runs);
            auto saved = encoded ? storage.saveRun(*encodeRecord(Store::Runs, record)) : storage.saveRun(record);
            // The read-only save fails, but the checks below still expect the new run, because a
            // change to a stored run is kept in memory when it cannot be written.
            EXPECT_EQ(saved.has_value(), c.mode == OpenMode::ReadWrite);
            moved.push_back(storage.revision(Store::Runs) - before);
            stored.push_back((**storage.getRun("r1")).dump());
            told.push_back(keys);
            stop();
        }
        EXPECT_EQ(stored[1], stored[0]);
        EXPECT_EQ(stored[1], revised(record, 2).dump());
        EXPECT_EQ(told[1], told[0]);
        // One notification for the run's key, in its JSON form with quotes. It is expected in the
        // read-only case too, since what reads give has changed there as well.
        EXPECT_EQ(told[1], std::vector<std::string>{"\"r1\""});
        EXPECT_EQ(moved[1], moved[0]);
        // This counter belongs to the store as a whole and moves by one per accepted change; it is
        // separate from the revision inside the record, which goes from 1 to 2.
        EXPECT_EQ(moved[1], 1u);
    }

    // A record without a valid key is not encoded; one encoded for another store is not saved as a run.
    auto unkeyed = encodeRecord(Store::Runs, parse(R"({"name":"no id"})"));
    ASSERT_TRUE(unkeyed.has_error());
    EXPECT_EQ(unkeyed.error().code, "bad_request");
    TempFolder folder;
    StorageService storage(folder.path());
    // The encoding remembers the store it was made for. Without that check an artifact's encoding
    // could land among the runs, because the record has a valid key there too.
    auto elsewhere = storage.saveRun(*encodeRecord(Store::Artifacts, record));
    ASSERT_TRUE(elsewhere.has_error());
    EXPECT_EQ(elsewhere.error().code, "bad_request");
    EXPECT_FALSE(*storage.getRun("r1"));
}

// Checks how keys are compared, sorted and rejected, and that a record comes back with its fields
// in the order in which they were saved.
TEST(StorageService, NumericAndTextKeysStayApartAndRecordsRoundTrip)
{
    TempFolder folder;
    StorageService storage(folder.path());
    const auto text = parse(R"({"id":"1","z":"text key","a":[1,2.5,{"y":null,"b":true}]})");
    const auto number = parse(R"({"id":1,"z":"number key"})");
    ASSERT_TRUE(storage.saveRun(text).has_value());
    ASSERT_TRUE(storage.saveRun(number).has_value());
    ASSERT_TRUE(storage.saveRun(parse(R"({"id":"0","z":"later text"})")).has_value());

    EXPECT_EQ(storage.getRun("1").value()->dump(), revised(text, 1).dump());
    EXPECT_EQ(storage.getRun(1).value()->dump(), revised(number, 1).dump());
    // The key 1.0 finds the record saved under 1: numbers are matched by value, whether they are
    // written as integers or as fractions.
    EXPECT_EQ(storage.getRun(1.0).value()->dump(), revised(number, 1).dump());
    // Numbers sort before text, as in a browser database.
    EXPECT_EQ(ids(storage.getRuns().value()), (std::vector<std::string>{"1", "0", "1"}));
    // `ids` shows number and text alike, so the type is checked to confirm that the first entry is
    // the number.
    EXPECT_TRUE(storage.getRuns().value()[0]["id"].is_number());
    // The result counts the artifacts removed with the run, not the run itself, so it is 0 here
    // although a run was deleted.
    EXPECT_EQ(storage.deleteRun(1).value(), 0);
    EXPECT_FALSE(storage.getRun(1).value());
    EXPECT_TRUE(storage.getRun("1").value());

    struct Bad {
        const char* record;
    };
    // A key has to be a number or a text: missing, null, object and boolean keys are refused, and
    // so is a record that is not an object.
    for (const auto& bad : std::vector<Bad>{{R"({"name":"no id"})"}, {R"({"id":null})"}, {R"({"id":{"a":1}})"},
             {R"({"id":true})"}, {R"(["id"])"}}) {
        SCOPED_TRACE(bad.record);
        auto saved = storage.saveRun(parse(bad.record));
        ASSERT_TRUE(saved.has_error());
        EXPECT_EQ(saved.error().code, "bad_request");
    }
    // Schedules take their key from `schedule_id`, so a plain `id` does not count, and the error
    // has to name the field that is missing.
    auto schedule = storage.saveSchedule(parse(R"({"id":"s1"})"));
    ASSERT_TRUE(schedule.has_error());
    EXPECT_NE(schedule.error().message.find("schedule_id"), std::string::npos);
    EXPECT_EQ(storage.getRuns().value().size(), 2u);

    // A row damaged outside the application is left out, and the others still read.
    RawDatabase(folder.file()).exec("INSERT INTO runs (k, v) VALUES ('damaged', '{not json')");
    // Still the two text keys "0" and "1": a row whose text does not parse must not make the whole
    // list fail, and asking for it directly gives nothing.
    EXPECT_EQ(storage.getRuns().value().size(), 2u);
    EXPECT_FALSE(storage.getRun("damaged").value());
}

// Compares the reads that hand over stored text, leaving the parsing to the caller, with the reads
// that return parsed records.
TEST(StorageService, StoredTextsParseToWhatTheReadsGive)
{
    TempFolder folder;
    StorageService storage(folder.path());
    ASSERT_TRUE(storage.saveRun(parse(R"({"id":"r1","z":[1,{"b":2,"a":3}],"a":"x"})")));
    ASSERT_TRUE(storage.saveRun(parse(R"({"id":"r2"})")));
    for (const char* artifact : {R"({"id":"a2","metadata":{"runId":"r1"}})", R"({"id":"b1","metadata":{"runId":"r2"}})",
                                 R"({"id":"a1","metadata":{"runId":"r1"},"v":1})"})
        ASSERT_TRUE(storage.saveArtifact(parse(artifact)));
    RawDatabase(folder.file()).exec("INSERT INTO runs (k, v) VALUES ('damaged', '{not json')");

    /// The run as `getRun` reads it against the stored form parsed, as dumped text ("nothing" for none).
    auto both = [&storage](const Json& id) {
        auto read = storage.getRun(id).value();
        auto stored = storage.getStoredRun(id).value();
        // The stored form is either text or a ready record, and it is moved into the parser. A
        // text that does not parse gives nothing, just as `getRun` does for the same row.
        auto parsed = stored ? parseStoredRecord(Store::Runs, std::move(*stored)) : std::nullopt;
        return std::pair{read ? dumpJson(*read) : "nothing", parsed ? dumpJson(*parsed) : "nothing"};
    };
    // Covers present, absent and damaged rows as well as the number 1, a key type for which no run
    // was saved.
    for (const Json& id : {Json("r1"), Json("r2"), Json("missing"), Json("damaged"), Json(1)}) {
        SCOPED_TRACE(dumpJson(id));
        auto [read, parsed] = both(id);
        EXPECT_EQ(parsed, read);
    }
    // The fields stay in their saved order, `z` before `a`, and the revision is appended at the
    // end.
    EXPECT_EQ(both(Json("r1")).first, R"({"id":"r1","z":[1,{"b":2,"a":3}],"a":"x","revision":1})");
    EXPECT_TRUE(storage.getStoredRun(Json("damaged")).value()) << "a damaged row is found; only its parse fails";

    auto texts = storage.getArtifactTextsByRun("r1").value();
    // Saved as a2, b1, a1 but returned as a1, a2: the texts come in key order, and the artifact of
    // the other run is left out.
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"id":"a1","metadata":{"runId":"r1"},"v":1,"revision":1})",
                                               R"({"id":"a2","metadata":{"runId":"r1"},"revision":1})"}));
    Records parsed;
    for (const auto& text : texts)
        parsed.push_back(*parseStoredText(Store::Artifacts, text));
    EXPECT_EQ(parsed, storage.getArtifactsByRun("r1").value());

    // A run kept in memory over the stored one is handed over as the record itself.
    ASSERT_TRUE(storage.database().exec("PRAGMA query_only = ON"));
    // The save fails because the connection now refuses writes, yet the changed run is kept in
    // memory and read from there.
    EXPECT_FALSE(storage.saveRun(parse(R"({"id":"r2","status":"interrupted","revision":1})")));
    auto unsaved = storage.getStoredRun(Json("r2")).value();
    // There is no stored text for the version in memory, so the result holds the record; a caller
    // has to be ready for both forms.
    ASSERT_TRUE(unsaved && std::holds_alternative<Json>(*unsaved));
    EXPECT_EQ(both(Json("r2")), std::pair(std::string(R"({"id":"r2","status":"interrupted","revision":2})"),
                                          std::string(R"({"id":"r2","status":"interrupted","revision":2})")));
}

// Runs and artifacts follow the same rule: a write must carry the revision it was made from, and a
// stale write is answered with the current one so that the caller can read and try again.
TEST(StorageService, AWriteMadeFromAnOlderRevisionIsRefusedWithTheCurrentOneAcrossAReopen)
{
    struct Case {
        const char* name;
        Store store;
        std::function<Result<int64_t>(StorageService&, const Json&)> save;
        std::function<Result<MaybeRecord>(StorageService&, const Json&)> get;
    };
    const std::vector<Case> cases{
        {"runs", Store::Runs, [](StorageService& s, const Json& r) { return s.saveRun(r); },
         [](StorageService& s, const Json& id) { return s.getRun(id); }},
        {"artifacts", Store::Artifacts, [](StorageService& s, const Json& r) { return s.saveArtifact(r); },
         [](StorageService& s, const Json& id) { return s.getArtifact(id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        Json readByRun;
        {
            StorageService storage(folder.path());
            ASSERT_EQ(c.save(storage, parse(R"({"id":"x","metadata":{"runId":"r"},"content":"v1"})")).value(), 1);
            // Two writers read the same revision; the person's pin lands first.
            readByRun = **c.get(storage, "x");
            // A second copy at revision 1. Saving it moves the record to 2, while `readByRun`
            // still says 1 and thereby becomes stale.
            Json pinned = **c.get(storage, "x");
            pinned["pinned"] = true;
            ASSERT_EQ(c.save(storage, pinned).value(), 2);
        }
        // The run's write, made from the first revision, comes after a restart: it is refused, and says where
        // the record is now.
        StorageService storage(folder.path());
        readByRun["content"] = "the run's v1";
        auto refused = c.save(storage, readByRun);
        ASSERT_TRUE(refused.has_error());
        EXPECT_EQ(refused.error().code, STALE_REVISION);
        EXPECT_EQ(staleRevisionOf(refused.error()), 2);
        // The current revision travels as data beside the message, so a caller does not have to
        // take it out of the text.
        EXPECT_EQ(refused.error().data, parse(R"({"revision":2})"));
        Json stored = **c.get(storage, "x");
        EXPECT_EQ(stored["pinned"], true);
        EXPECT_EQ(stored["content"], "v1");
        EXPECT_EQ(recordRevision(stored), 2);
        // Made again from what is stored now, it lands.
        stored["content"] = "the run's v1";
        // The record read again carries revision 2, so it is accepted as 3. Because it was built
        // on the stored one, the pin from the other writer survives.
        EXPECT_EQ(c.save(storage, stored).value(), 3);
        EXPECT_EQ((**c.get(storage, "x"))["pinned"], true);
        EXPECT_EQ((**c.get(storage, "x"))["content"], "the run's v1");

        // A record stored before revisions existed reads as revision 0: one write made from it lands, the next
        // one made from it is refused.
        RawDatabase(folder.file()).exec("INSERT INTO " + quotedTable(c.store) +
                                        " (k, v) VALUES ('old', '{\"id\":\"old\",\"metadata\":{\"runId\":\"r\"}}')");
        // The raw insert wrote a text without a revision, which stands for 0. The first save makes
        // it 1, so the second save from the same copy is refused.
        const Json old = **c.get(storage, "old");
        EXPECT_EQ(recordRevision(old), 0);
        EXPECT_EQ(c.save(storage, old).value(), 1);
        EXPECT_EQ(staleRevisionOf(c.save(storage, old).error()), 1);
        // A record deleted meanwhile is saved anew.
        if (c.store == Store::Artifacts) {
            ASSERT_TRUE(storage.deleteArtifact("old").has_value());
            // With no stored row there is nothing to be older than, so the copy at revision 0 is
            // accepted and numbering starts at 1 again.
            EXPECT_EQ(c.save(storage, old).value(), 1);
        }
    }

    // Stores only one writer touches keep the last write and carry no revision.
    TempFolder folder;
    StorageService storage(folder.path());
    ASSERT_TRUE(storage.saveMemory(parse(R"({"id":"m","v":1})")).has_value());
    ASSERT_TRUE(storage.saveMemory(parse(R"({"id":"m","v":2})")).has_value());
    // The whole record is compared, so a revision added to a memory would make this fail.
    EXPECT_EQ(storage.getMemories().value(), Records{parse(R"({"id":"m","v":2})")});
    // An import keeps a record's revision as it comes.
    ASSERT_TRUE(storage.importAll(parse(R"({"artifacts":[{"id":"i","revision":4}]})")).has_value());
    // The record arrives with 4 and keeps 4, where an ordinary save would return the next number.
    EXPECT_EQ(recordRevision(**storage.getArtifact("i")), 4);
}

// Saves an artifact after each step in the life of a subscription. The collected keys then show at
// which steps the listener was still active.
TEST(StorageService, ASubscriptionListensUntilItsLastHolderGoesOrStops)
{
    TempFolder folder;
    StorageService storage(folder.path());
    std::vector<std::string> told;
    auto save = [&](const char* id) { ASSERT_TRUE(storage.saveArtifact(Json{{"id", id}}).has_value()); };
    {
        StorageSubscription first(storage.onArtifactsChanged([&](const Json& key) { told.push_back(key.dump()); }));
        save("a1");
        // Moved out of the scope that made it, it keeps listening; the emptied holder stops nothing.
        StorageSubscription held = std::move(first);
        save("a2");
        // Assigning an empty subscription to the holder that was moved from must not end the
        // listening, which now belongs to `held`.
        first = StorageSubscription();
        save("a3");
        held.stop();
        save("a4");
        // A second stop has to be harmless, and the destructor at the end of the scope follows it.
        held.stop();
    }
    {
        StorageSubscription scoped(storage.onArtifactsChanged([&](const Json& key) { told.push_back(key.dump()); }));
        save("b1");
    }
    save("b2");
    // Keys a4 and b2 are missing: the first was saved after an explicit stop, the second after the
    // scope that held the subscription had ended.
    EXPECT_EQ(told, (std::vector<std::string>{"\"a1\"", "\"a2\"", "\"a3\"", "\"b1\""}));
}

// Deleting a run covers its artifacts in the same transaction. The test first checks the counts
// and then makes one artifact refuse deletion.
TEST(StorageService, DeleteRunTakesItsArtifactsAllOrNothing)
{
    TempFolder folder;
    StorageService storage(folder.path());
    for (const char* run : {R"({"id":"r1"})", R"({"id":"r2"})", R"({"id":"r3"})"})
        ASSERT_TRUE(storage.saveRun(parse(run)).has_value());
    for (const char* artifact : {R"({"id":"a1","metadata":{"runId":"r1"}})", R"({"id":"a2","metadata":{"runId":"r1"}})",
             R"({"id":"b1","metadata":{"runId":"r2"}})", R"({"id":"loose"})", R"({"id":"locked","metadata":{"runId":"r3"}})",
             R"({"id":"c1","metadata":{"runId":"r3"}})"})
        ASSERT_TRUE(storage.saveArtifact(parse(artifact)).has_value());

    struct Case {
        const char* runId;
        int artifactsDeleted;
    };
    // The first delete of r1 takes a1 and a2. Repeating it, or naming a run that does not exist,
    // succeeds with 0 instead of giving an error.
    for (const auto& c : std::vector<Case>{{"r1", 2}, {"r1", 0}, {"nobody", 0}}) {
        SCOPED_TRACE(c.runId);
        EXPECT_EQ(storage.deleteRun(c.runId).value(), c.artifactsDeleted);
        EXPECT_FALSE(storage.getRun(c.runId).value());
    }
    // The artifact `loose` has no run id and must survive, as must those of the other runs.
    EXPECT_EQ(ids(storage.getAllArtifacts().value()), (std::vector<std::string>{"b1", "c1", "locked", "loose"}));

    // An artifact that cannot be deleted takes the whole delete back, run included.
    RawDatabase(folder.file())
        .exec("CREATE TRIGGER keep_locked BEFORE DELETE ON artifacts WHEN old.k = 'locked' "
              "BEGIN SELECT RAISE(ABORT, 'locked artifact'); END");
    // The trigger aborts as soon as `locked` is to be deleted. The run and its other artifact c1
    // must then both still be there.
    auto failed = storage.deleteRun("r3");
    ASSERT_TRUE(failed.has_error());
    EXPECT_EQ(failed.error().code, "storage_unavailable");
    EXPECT_TRUE(storage.getRun("r3").value());
    EXPECT_EQ(ids(storage.getArtifactsByRun("r3").value()), (std::vector<std::string>{"c1", "locked"}));
    // Shows that the failed delete left no transaction open on the connection, since the next
    // delete works and takes b1.
    EXPECT_EQ(storage.deleteRun("r2").value(), 1);
}

TEST(StorageService, PruneAuditEntriesDeletesOnlyTheOldestBeyondTheLimit)
{
    struct Case {
        int entries;
        int keep;
        int deleted;
    };
    // With 503 entries and a limit of 500, three are deleted; at exactly 500 nothing is.
    for (const auto& c : std::vector<Case>{{500, 500, 0}, {501, 500, 1}, {503, 500, 3}}) {
        SCOPED_TRACE(c.entries);
        TempFolder folder;
        StorageService storage(folder.path());
        // Keys run against time, so only a sort by timestamp finds the oldest.
        for (int i = 0; i < c.entries; ++i) {
            // With 503 entries, i = 0 gives the key audit-0503 and timestamp 1000, while the last
            // gives audit-0001 and 1502. Deleting by key order would remove the newest ones.
            Json entry{{"id", fmt::format("audit-{:04}", c.entries - i)}, {"timestamp", 1000 + i}};
            ASSERT_TRUE(storage.saveAuditEntry(entry).has_value());
        }
        EXPECT_EQ(storage.pruneAuditEntries(c.keep).value(), c.deleted);
        auto kept = storage.getAuditEntries().value();
        ASSERT_EQ(kept.size(), static_cast<std::size_t>(std::min(c.entries, c.keep)));
        // Entries come newest first. For 503 entries the first kept has timestamp 1502 and the
        // last 1003, since 1000 to 1002 were deleted.
        EXPECT_EQ(kept.front()["timestamp"], 1000 + c.entries - 1);
        EXPECT_EQ(kept.back()["timestamp"], 1000 + c.deleted);
        // Pruning again finds the store at or below the limit, so repeating it costs no further
        // entries.
        EXPECT_EQ(storage.pruneAuditEntries(c.keep).value(), 0);
    }
}

// Statistics are added up as runs are saved and must stay correct across reopenings, a deletion
// that rebuilds them, a failed write and a clearing.
TEST(StorageService, ChunkedRunsKeepTwoHundredHistoryEntriesAcrossAReopen)
{
    TempFolder folder;
    // Makes runs whose sums are easy to predict: even numbers are completed, and each run has two
    // chunks, 10 tokens used and an efficiency of i modulo 100.
    auto run = [](int i) {
        return Json{{"id", fmt::format("markov-{:03}", i)}, {"timestamp", 5000 + i}, {"completed", i % 2 == 0},
            {"totalTokensUsed", 10}, {"totalTokensSaved", i}, {"efficiencyPercent", i % 100},
            {"chunks", Json::array({Json::object(), Json::object()})}};
    };
    auto storage = std::make_unique<StorageService>(folder.path());
    for (int i = 0; i < 201; ++i) {
        // Reopening in the middle means that the totals of the first 100 runs have to come from
        // the file. The new service is built before the old one is destroyed, so both are open for
        // a moment.
        if (i == 100)
            storage = std::make_unique<StorageService>(folder.path());
        ASSERT_TRUE(storage->saveMarkovianRun(run(i)).has_value());
    }
    storage = std::make_unique<StorageService>(folder.path());

    auto stats = storage->getCumulativeStats();
    // Runs 0 to 200 make 201, of which 101 are even. They use 201 × 10 = 2010 tokens and 201 × 2 =
    // 402 chunks, and the last timestamp is 5000 + 200.
    EXPECT_EQ(stats.totalRuns, 201);
    EXPECT_EQ(stats.completedRuns, 101);
    EXPECT_EQ(stats.totalTokensUsed, 2010);
    EXPECT_EQ(stats.totalChunksProcessed, 402);
    EXPECT_EQ(stats.lastRunTimestamp, 5200);
    ASSERT_EQ(stats.efficiencyHistory.size(), 200u);
    // The history is limited to 200 entries, so the oldest, from run 0 with timestamp 5000, has
    // dropped out. The totals above still count that run.
    EXPECT_EQ(stats.efficiencyHistory.front().timestamp, 5001);
    double sum = 0;
    // The average covers the history, not all runs. Runs 1 to 200 sum to 2 × 4950 = 9900, which
    // gives 49.5; dividing by 201 would give less.
    for (int i = 1; i <= 200; ++i)
        sum += i % 100;
    EXPECT_DOUBLE_EQ(stats.averageEfficiency, sum / 200);
    EXPECT_EQ(storage->getMarkovianRuns().value().front()["id"], "markov-200");

    // Deleting rebuilds from the stored runs, all of which the history kept.
    EXPECT_TRUE(storage->getMarkovianRun("markov-000").value());
    // Removing the newest run leaves runs 0 to 199, exactly 200. Run 0 therefore returns to the
    // history, which is possible because its stored record was kept beyond the limit.
    ASSERT_TRUE(storage->deleteMarkovianRun("markov-200").has_value());
    stats = storage->getCumulativeStats();
    EXPECT_EQ(stats.totalRuns, 200);
    EXPECT_EQ(stats.lastRunTimestamp, 5199);
    EXPECT_EQ(stats.efficiencyHistory.front().timestamp, 5000);

    // The run and its statistics are written together: a failed statistics write keeps the run out.
    RawDatabase(folder.file())
        .exec("CREATE TRIGGER full_kv BEFORE INSERT ON kv BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // The trigger makes the insert into `kv` fail, where the statistics are stored. The run must
    // be rolled back with it, or the totals would no longer match the stored runs.
    ASSERT_TRUE(storage->saveMarkovianRun(run(300)).has_error());
    EXPECT_FALSE(storage->getMarkovianRun("markov-300").value());
    EXPECT_EQ(storage->getCumulativeStats().totalRuns, 200);
    RawDatabase(folder.file()).exec("DROP TRIGGER full_kv");

    ASSERT_TRUE(storage->clearMarkovianHistory().has_value());
    EXPECT_EQ(storage->getCumulativeStats().toJson(), MarkovianCumulativeStats().toJson());
    EXPECT_TRUE(storage->getMarkovianRuns().value().empty());
    // Clearing removes the stored statistics entry itself; the empty statistics read above are
    // what a missing entry gives.
    EXPECT_EQ(SqliteKeyValueStore(storage->database()).get(MARKOVIAN_STATS_KEY), std::nullopt);
}

// An import is one transaction over several stores. The first attempt fails at its last record,
// the second succeeds, and the third has the wrong shape.
TEST(StorageService, ImportAllAddsAndReplacesOrWritesNothing)
{
    TempFolder folder;
    StorageService storage(folder.path());
    ASSERT_TRUE(storage.saveMission(parse(R"({"id":"m1","name":"stored"})")).has_value());
    ASSERT_TRUE(storage.saveRun(parse(R"({"id":"r1","prompt":"old"})")).has_value());

    // The final conflict has no id, so its error comes after valid records for every list named
    // here. The index in the message counts from 0, hence `conflicts[1]`.
    auto failed = storage.importAll(parse(R"({
        "runs": [{"id":"r1","prompt":"imported"}, {"id":"r2"}],
        "artifacts": [{"id":"a1","metadata":{"runId":"r2"}}],
        "schedules": [{"schedule_id":"s1"}],
        "missions": [{"id":"m2"}],
        "memories": [{"id":"mem-1"}],
        "markovianHistory": [{"id":"markov-1"}],
        "auditLog": [{"id":"audit-1","timestamp":1}],
        "conflicts": [{"id":"conf-1"}, {"note":"no id"}]
    })"));
    ASSERT_TRUE(failed.has_error());
    EXPECT_EQ(failed.error().code, "bad_request");
    EXPECT_NE(failed.error().message.find("conflicts[1]"), std::string::npos) << failed.error().message;
    EXPECT_EQ(storage.getRun("r1").value()->at("prompt"), "old");
    for (const auto& [name, list] : std::vector<std::pair<const char*, Records>>{{"runs", storage.getRuns().value()},
             {"artifacts", storage.getAllArtifacts().value()}, {"schedules", storage.getSchedules().value()},
             {"missions", storage.getMissions().value()}, {"memories", storage.getMemories().value()},
             {"markovian", storage.getMarkovianRuns().value()}, {"audit", storage.getAuditEntries().value()},
             {"conflicts", storage.getConflicts().value()}}) {
        SCOPED_TRACE(name);
        // The run and the mission saved beforehand are the sole survivors; any other count means
        // that part of the failed import was written.
        EXPECT_EQ(list.size(), std::string(name) == "runs" || std::string(name) == "missions" ? 1u : 0u);
    }

    // A null list is accepted like an absent one. The imported r1 carries no revision and still
    // replaces the stored run, so an import is not held to the stale check of ordinary saves.
    ASSERT_TRUE(storage.importAll(parse(R"({"runs":[{"id":"r1","prompt":"imported"},{"id":"r2"}],
        "schedules":[{"schedule_id":"s1"}],"conflicts":null})")).has_value());
    EXPECT_EQ(storage.getRun("r1").value()->at("prompt"), "imported");
    EXPECT_EQ(ids(storage.getRuns().value()), (std::vector<std::string>{"r1", "r2"}));
    // The imported document names no missions, and the stored one stays: an import adds and
    // replaces but does not empty a store.
    EXPECT_EQ(ids(storage.getMissions().value()), std::vector<std::string>{"m1"});
    EXPECT_EQ(ids(storage.getSchedules().value(), "schedule_id"), std::vector<std::string>{"s1"});
    EXPECT_EQ(storage.getSchedule("s1").value()->at("schedule_id"), "s1");

    // A single record in place of a list is refused as a bad request, even though the record
    // itself has a valid key.
    auto notList = storage.importAll(parse(R"({"runs":{"id":"r9"}})"));
    ASSERT_TRUE(notList.has_error());
    EXPECT_EQ(notList.error().code, "bad_request");
}

} // namespace
} // namespace zornes::storage
