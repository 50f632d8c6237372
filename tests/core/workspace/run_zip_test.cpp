// A run leaves as a zip of its artifacts with its Markdown report, and a zip
// or a Markdown document comes in as a new run of artifacts.
#include "workspace_fixtures.hpp"

#include "core/runs/workspace/file_imports.hpp"
#include "fakes/run_async.hpp"
#include "core/runs/workspace/run_report.hpp"
#include "core/runs/workspace/run_zip.hpp"
#include "core/tools/generated_file_store.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

using testing::freshFolder;

ArtifactRecord artifact(std::string id, std::string name, std::string type, std::string content, Json metadata = {})
{
    ArtifactRecord record;
    record.id = std::move(id);
    record.name = std::move(name);
    record.type = std::move(type);
    record.content = std::move(content);
    record.score = 0.8;
    // Metadata left out is null rather than an object, so the record is tied to run-1. An object
    // passed in replaces this whole, so it has to bring its own runId.
    record.metadata = metadata.is_object() ? metadata : Json{{"runId", "run-1"}};
    return record;
}

RunRecord sampleRun()
{
    RunRecord run;
    run.id = "run-1";
    run.name = "Zorne run-1";
    // The bar is treated differently by place: the zip's file name turns it into an underscore,
    // while the report's prompt line keeps it.
    run.prompt = "Design a poster | for the fair";
    run.status = "complete";
    run.createdAt = 1700000000000;
    run.cost = Json{{"costUsd", 0.0421}, {"inputTokens", 1200}, {"outputTokens", 800}, {"calls", 3}};
    run.telemetry = Json{{"verified_output_rate", 0.666}, {"steering", Json::array({"shorter"})}};
    // The bar and the line break in this error would split a table row, so the report has to print
    // it as `quota / exceeded again`.
    run.taskStates = Json{{"task-variant-001", Json{{"status", "done"}, {"attempts", 1}}},
                          {"task-variant-002", Json{{"status", "failed"}, {"attempts", 2}, {"error", "quota | exceeded\nagain"}}}};
    return run;
}

/// The entries of a zip as libarchive reads them: name → content.
std::vector<std::pair<std::string, std::string>> zipEntries(const std::filesystem::path& file)
{
    std::vector<std::pair<std::string, std::string>> out;
    archive* zip = archive_read_new();
    archive_read_support_format_zip(zip);
    // An EXPECT, because a gtest ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(archive_read_open_filename(zip, file.c_str(), 10240), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    while (archive_read_next_header(zip, &entry) == ARCHIVE_OK) {
        // Sized from the entry's header and filled by a single read, so an entry whose header gave
        // no size would come back as empty.
        std::string content(static_cast<size_t>(archive_entry_size(entry)), '\0');
        if (!content.empty())
            archive_read_data(zip, content.data(), content.size());
        // The reader owns the entry and reuses it for the next header, so the name is copied into
        // the result now.
        out.emplace_back(archive_entry_pathname(entry), content);
    }
    archive_read_free(zip);
    return out;
}

TEST(RunZip, TheZipHoldsEveryArtifactUnderAUniqueSafeNameAndTheRunReport)
{
    auto folder = freshFolder("zip");
    RunRecord run = sampleRun();
    std::vector<ArtifactRecord> artifacts = {
        artifact("a1", "Report", "md", "# First"),
        artifact("a2", "Report", "md", "# Second"),
        artifact("a3", "Landing page: <v2>?", "html", "<h1>hi</h1>"),
        artifact("a4", "", "", ""),
        artifact("a5", "x", "/../../x", "evil"),
        artifact("a6", "..", "..\\..\\y", "evil"),
    };
    auto file = folder / runZipFileName(run);
    // The name is a fixed prefix followed by the cleaned prompt.
    EXPECT_EQ(file.filename(), "zorne-run-Design a poster _ for the fair.zip");
    ASSERT_TRUE(writeRunZip(file, run, artifacts, folder / "files").has_value());

    auto entries = zipEntries(file);
    // Six artifacts in the order given, then the report as the last entry.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"Report.md", "# First"}));
    // The number goes before the extension, so the file keeps its type.
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"Report-2.md", "# Second"}));
    // A run of unusable characters becomes one underscore: `>?` at the end of the name gives a
    // single `_`.
    EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"Landing page_ _v2_.html", "<h1>hi</h1>"}));
    EXPECT_EQ(entries[3], (std::pair<std::string, std::string>{"a4.txt", ""}));
    // A type an import brought never makes a path out of the archive.
    EXPECT_EQ(entries[4].first, "x._x");
    // The name `..` is kept and joined by a dot to the cleaned type, where `..\..\y` has shrunk to
    // `_y`. No path separator remains.
    EXPECT_EQ(entries[5].first, "..._y");
    EXPECT_EQ(entries[6].first, "run-report.md");
    const std::string& report = entries[6].second;
    EXPECT_EQ(report, buildRunReport(run, artifacts));
    // 1700000000000 milliseconds is 2023-11-14T22:13:20Z. The expected text stops right before the
    // amount spent, and the next check resumes after it, so the way money is formatted is left
    // open here.
    EXPECT_TRUE(report.starts_with("# Run Report — Zorne run-1\n\n- **Run id:** run-1\n- **Prompt:** Design a poster | "
                                   "for the fair\n- **Mode:** create\n- **Status:** complete\n- **Created:** "
                                   "2023-11-14T22:13:20.000Z\n- **Artifacts:** 6\n- **Spend:** "))
        << report;
    // The rate of 0.666 is shown rounded, as 67%.
    EXPECT_NE(report.find(" (3 calls, 1200 in / 800 out tokens)\n- **Verified output rate:** 67%\n"
                          "- **Steering applied:** “shorter”\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\n## Tasks\n\n| Task | Status | Attempts | Error |\n|---|---|---|---|\n"
                          "| task-variant-001 | done | 1 |  |\n| task-variant-002 | failed | 2 | quota / exceeded again |\n"),
              std::string::npos)
        << report;
    EXPECT_TRUE(report.ends_with(" |\n"));
}

TEST(RunZip, AnArtifactNamedAfterTheRunReportTakesAnotherEntryName)
{
    auto folder = freshFolder("zipreport");
    RunRecord run = sampleRun();
    std::vector<ArtifactRecord> artifacts = {
        artifact("a1", "run-report", "md", "# Mine"),
        artifact("a2", "run-report", "md", "# Also mine"),
    };
    // The report's own name is reserved before the artifacts are named, so the first artifact
    // already gets -2 and the second -3.
    EXPECT_EQ(runZipEntryNames(artifacts), (std::vector<std::string>{"run-report-2.md", "run-report-3.md"}));
    auto file = folder / runZipFileName(run);
    ASSERT_TRUE(writeRunZip(file, run, artifacts, folder / "files").has_value());

    auto entries = zipEntries(file);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"run-report-2.md", "# Mine"}));
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"run-report-3.md", "# Also mine"}));
    // The report keeps its plain name whatever the artifacts are called, so a reader can find it
    // by that name.
    EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"run-report.md", buildRunReport(run, artifacts)}));
}

TEST(RunZip, TheZipCarriesTheProducedFilesTheArtifactsLinkUnderSafeNames)
{
    auto folder = freshFolder("zipfiles");
    tools::GeneratedFileStore store(folder / "files");
    // Holds a zero byte in the middle, so a copy that treated the data as a C string would come
    // out too short.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 1, 2};
    const std::string chart = *store.store(gateway::GeneratedFile{"chart.png", png, "image/png"});
    const std::string sneaky = *store.store(gateway::GeneratedFile{"x", {'e', 'v', 'i', 'l'}, "text/plain"});
    // Has the same file name as the first chart but other content, so both must be in the zip
    // under different names.
    const std::string twin = *store.store(gateway::GeneratedFile{"chart.png", {'2'}, "image/png"});
    // Has the form of a stored file's link, but nothing was ever stored under this id.
    const std::string gone = std::string(tools::GENERATED_FILES_ORIGIN) + std::string(32, 'a');
    std::vector<ArtifactRecord> artifacts = {
        artifact("exec", "Execution Result", "md",
                 "Done.\n\n### Generated Files:\n- [Download chart.png](" + chart + ")\n  ![chart.png](" + chart +
                     ")\n- [Download ../../\\[x\\]](" + sneaky + ")\n- [Download chart.png](" + twin + ")\n"),
        artifact("again", "Notes", "md", "See [the chart](" + chart + ") and [a lost file](" + gone + ")."),
    };
    // substr(15) cuts the origin off a link and leaves the id, so it depends on the origin's
    // length. The chart is linked three times and listed once, named by its first link with the
    // word Download removed. The lost file is listed too, because this step reads only the
    // artifacts' text and not the folder.
    EXPECT_EQ(runZipLinkedFiles(artifacts),
              (std::vector<LinkedFileEntry>{{chart.substr(15), "chart.png"},
                                            {sneaky.substr(15), "_.._x_"},
                                            {twin.substr(15), "chart-2.png"},
                                            {std::string(32, 'a'), "a lost file"}}));
    auto file = folder / "run.zip";
    ASSERT_TRUE(writeRunZip(file, sampleRun(), artifacts, folder / "files").has_value());

    std::map<std::string, std::string> entries;
    for (auto& [name, content] : zipEntries(file))
        entries[name] = content;
    // Two artifacts, the report and three linked files. The size is checked before the lookups
    // below, because the map's [] adds a key that is missing.
    EXPECT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries["files/chart.png"], std::string(png.begin(), png.end()));
    EXPECT_EQ(entries["files/_.._x_"], "evil");
    EXPECT_EQ(entries["files/chart-2.png"], "2");
    // A linked file no longer stored is left out; the artifacts and the report are there as before.
    EXPECT_FALSE(entries.contains("files/a lost file"));
    EXPECT_TRUE(entries.contains("Execution Result.md") && entries.contains("Notes.md") &&
                entries.contains("run-report.md"));
}

TEST(RunReport, ListsTheBestTwentyFiveDeliverablesFirstAndCountsTheRest)
{
    std::vector<ArtifactRecord> artifacts;
    // The variants share one score, so the report is expected to keep them in the order they were
    // added.
    for (int i = 0; i < 29; ++i)
        artifacts.push_back(artifact("v" + std::to_string(i), "Variant " + std::to_string(i), "md", "x"));
    // Added last, yet it must be listed first, which shows that the report ranks the artifacts and
    // does not just follow their order.
    artifacts.push_back(artifact("syn", "Synthesized Result", "md", "y",
                                 Json{{"runId", "run-1"}, {"isFinal", true}, {"isSynthesis", true},
                                      {"fitness", Json{{"status", "pass"}}}}));
    const std::string report = buildRunReport(sampleRun(), artifacts);
    EXPECT_NE(report.find("|---|---|---|---|---|\n| 1 | Synthesized Result | md | synthesis, pass | `syn` |\n"
                          "| 2 | Variant 0 | md | — | `v0` |\n"),
              std::string::npos)
        << report;
    // The synthesis takes rank 1, so variant i has rank i + 2 and row 25 is variant 23. Of 30
    // artifacts 25 are listed, which leaves 5 to count.
    EXPECT_NE(report.find("| 25 | Variant 23 | md | — | `v23` |\n\n…and 5 more.\n\n## Tasks"), std::string::npos) << report;
    EXPECT_EQ(report.find("`v24`"), std::string::npos);
    Json summary = summarizeArtifact(artifacts.back(), 1);
    // The flags that the metadata does not mention, judgeWinner and pinned, are written as false
    // rather than left out.
    EXPECT_EQ(summary, (Json{{"id", "syn"}, {"name", "Synthesized Result"}, {"type", "md"}, {"chars", 1}, {"rank", 1},
                             {"isSynthesis", true}, {"judgeWinner", false}, {"fitness", "pass"}, {"pinned", false}}));
}

TEST(FileImports, FencedBlocksBecomeArtifactsTypedByTheirLanguage)
{
    auto folder = freshFolder("md");
    auto file = folder / "notes.md";
    // Covers a language with no artifact type of its own, one written in capitals, and a fence
    // that names none.
    testing::writeFile(file, "Intro\n```python\nprint(1)\n```\ntext\n```TS\nlet a = 1;\n```\n```\nplain\n```\n");
    storage::StorageService storage(folder);
    core::WorkerPool worker;
    auto outcome = fakes::runAsync(
        [&](auto) { return importMarkdownFile(file, "notes.md", storage, Sources::system(), worker); });
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->notice, "Imported 3 blocks from notes.md.");
    EXPECT_TRUE(outcome->runId.starts_with("imported-md-"));
    auto run = storage.getRun(Json(outcome->runId));
    // The outer value tells whether the read succeeded and the inner one whether the run exists,
    // so both are checked before the double dereference below.
    ASSERT_TRUE(run.has_value() && run->has_value());
    EXPECT_EQ((**run).at("name"), "Imported MD: notes.md");
    EXPECT_EQ((**run).at("status"), "complete");
    auto artifacts = storage.getArtifactsByRun(outcome->runId);
    ASSERT_TRUE(artifacts.has_value());
    // Keyed by name, so the test does not depend on the order in which the storage returns the
    // artifacts.
    std::map<std::string, std::pair<std::string, std::string>> byName;
    for (const Json& a : *artifacts)
        byName[a.at("name")] = {a.at("type"), a.at("content")};
    // Python code is stored as md, while TS is lowered to ts and kept as the type. The unnamed
    // fence is labelled text. Each content keeps the line break before its closing fence.
    EXPECT_EQ(byName, (std::map<std::string, std::pair<std::string, std::string>>{
                          {"Block 1 (python)", {"md", "print(1)\n"}},
                          {"Block 2 (ts)", {"ts", "let a = 1;\n"}},
                          {"Block 3 (text)", {"md", "plain\n"}}}));
}

TEST(FileImports, FencesEndTheirLineWithEitherLineBreak)
{
    struct Case {
        const char* markdown;
        std::vector<std::pair<std::string, std::string>> blocks;
    };
    // A fence line may end in \n or \r\n, and the content keeps whichever it had. A lone \r does
    // not end the opening line, so the last text holds no block. A closing fence at the very end
    // of the text needs no line break.
    const Case cases[] = {
        {"```ts\nlet a;\n```", {{"ts", "let a;\n"}}},
        {"```ts\r\nlet a;\r\n```\r\n\r\n```\r\nplain\r\n```", {{"ts", "let a;\r\n"}, {"text", "plain\r\n"}}},
        {"```ts\rnot a fence```", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        std::vector<std::pair<std::string, std::string>> found;
        for (const FencedBlock& block : fencedBlocks(c.markdown))
            found.emplace_back(block.language, block.content);
        EXPECT_EQ(found, c.blocks);
    }
}

TEST(FileImports, AZipBecomesARunWithOneArtifactPerFile)
{
    auto folder = freshFolder("zipin");
    auto file = folder / "bundle.zip";
    {
        archive* zip = archive_write_new();
        archive_write_set_format_zip(zip);
        ASSERT_EQ(archive_write_open_filename(zip, file.c_str()), ARCHIVE_OK);
        // A folder entry, a file inside a folder with its extension in capitals, and a file whose
        // extension matches no artifact type.
        for (auto [name, content, type] : {std::tuple{"site/", "", AE_IFDIR}, std::tuple{"site/index.HTML", "<p>", AE_IFREG},
                                           std::tuple{"data.bin", "raw", AE_IFREG}}) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, name);
            archive_entry_set_filetype(entry, static_cast<unsigned>(type));
            archive_entry_set_perm(entry, 0644);
            // Given before the header is written, because the header carries it.
            archive_entry_set_size(entry, static_cast<la_int64_t>(std::strlen(content)));
            archive_write_header(zip, entry);
            archive_write_data(zip, content, std::strlen(content));
            archive_entry_free(entry);
        }
        // Closing writes the central directory that ends a zip, so the file is complete before it
        // is imported below.
        archive_write_close(zip);
        archive_write_free(zip);
    }
    storage::StorageService storage(folder);
    core::WorkerPool worker;
    auto outcome =
        fakes::runAsync([&](auto) { return importZipFile(file, "bundle.zip", storage, Sources::system(), worker); });
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->notice, "Imported bundle.zip.");
    auto artifacts = storage.getArtifactsByRun(outcome->runId);
    ASSERT_TRUE(artifacts.has_value());
    std::map<std::string, std::string> types;
    for (const Json& a : *artifacts)
        types[a.at("name")] = a.at("type");
    // The folder entry yields no artifact, and names lose their folder part. The extension is
    // matched without regard to case, so HTML gives html, and an unknown one such as bin falls
    // back to md.
    EXPECT_EQ(types, (std::map<std::string, std::string>{{"index.HTML", "html"}, {"data.bin", "md"}}));

    // A file that is not a zip is refused before anything is stored.
    auto bad = folder / "bad.zip";
    testing::writeFile(bad, "not a zip at all");
    auto refused =
        fakes::runAsync([&](auto) { return importZipFile(bad, "bad.zip", storage, Sources::system(), worker); });
    ASSERT_TRUE(refused.has_error());
    EXPECT_TRUE(refused.error().message.starts_with("Import failed: "));
    // The one run is that of the first import; the refused file has added none.
    EXPECT_EQ(storage.getRuns()->size(), 1u);
}

} // namespace
} // namespace zornes::runs
