/*
 * Pins what callers see of the tool declarations and of the small parsers that file tools use on
 * names given to them. The declaration tests compare names in order, then texts and schemas, and
 * check that a returned list can be changed without touching the next one. The file tests run
 * tables of ordinary and awkward input through the name, path, language and page-range helpers.
 * All expected values are written out here, so adding, moving or rewording a tool means changing
 * them too.
 */
#include "core/tools/files/file_names.hpp"
#include "core/tools/files/ocr_operation.hpp"
#include "core/tools/files/pdf_operations.hpp"
#include "core/tools/files/zip_operations.hpp"
#include "core/tools/tool_declarations.hpp"

#include <gtest/gtest.h>

namespace zornes::tools {
namespace {

std::vector<std::string> namesOf(const std::vector<gateway::ToolDeclaration>& tools)
{
    std::vector<std::string> names;
    for (const auto& tool : tools)
        names.push_back(tool.name);
    return names;
}

// Looks a tool up in the full table, including one the desktop does not offer. The result refers
// into that table and is not a copy. An unknown name throws, so a misspelt tool fails the test
// with its name instead of comparing against nothing.
const gateway::ToolDeclaration& declaration(const std::string& name)
{
    for (const auto& tool : allToolDeclarations())
        if (tool.name == name)
            return tool;
    throw std::runtime_error("no tool " + name);
}

TEST(ToolDeclarations, TheDesktopOffersTwentyThreeInTableOrderAndAPlainPageTwentyOne)
{
    // The table has 24 names. The desktop list is the same without code_execute_node, which makes
    // 23, and the plain page loses two more, which makes 21.
    const std::vector<std::string> table = {
        "image_convert",  "image_resize",     "image_compress", "image_crop",          "pdf_create",
        "pdf_merge",      "pdf_split",        "audio_convert",  "archive_create",      "archive_extract",
        "document_generate", "pdf_extract_text", "image_ocr",   "xlsx_generate",       "docx_generate",
        "pptx_generate",  "csv_generate",     "code_execute_python", "code_execute_javascript", "code_execute_node",
        "data_analysis",  "chart_generate",   "web_search",     "web_fetch"};
    EXPECT_EQ(namesOf(allToolDeclarations()), table);
    std::vector<std::string> desktop = table;
    desktop.erase(std::find(desktop.begin(), desktop.end(), "code_execute_node"));
    EXPECT_EQ(namesOf(getActiveTools()), desktop);
    std::vector<std::string> plainPage = desktop;
    // Cuts off the last two names, web_search and web_fetch, so this relies on both standing at
    // the end of the table.
    plainPage.resize(plainPage.size() - 2);
    EXPECT_EQ(namesOf(getActiveTools(ToolEnvironment{false, false})), plainPage);
    EXPECT_EQ(namesOf(getActiveTools(ToolEnvironment{true, true})), table);
}

TEST(ToolDeclarations, CopiesAreFreshAndSchemasHoldTheTexts)
{
    auto active = getActiveTools();
    active[0].description = "changed";
    // Erasing inside the nested schema shows that the copy is deep: a shared schema would lose its
    // input property for the next caller as well.
    active[0].parameters["properties"].erase("input");
    EXPECT_EQ(getActiveTools()[0].description, "Convert an image to a different format (png, jpeg, webp).");
    EXPECT_TRUE(getActiveTools()[0].parameters["properties"].contains("input"));

    EXPECT_EQ(ToolFileRef(), Json::parse(R"({"type":"object","description":"A reference to an attached file. The runtime resolves it to a Blob.","properties":{"name":{"type":"string","description":"File name as attached."}},"required":["name"]})"));
    const auto& convert = declaration("image_convert").parameters;
    EXPECT_EQ(convert["type"], "object");
    EXPECT_EQ(convert["required"], Json::parse(R"(["input","targetFormat"])"));
    EXPECT_EQ(convert["properties"]["targetFormat"]["enum"], Json::parse(R"(["png","jpeg","webp"])"));
    EXPECT_EQ(convert["properties"]["quality"]["description"], "0.0–1.0; defaults to 0.92.");
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces, but not at those inside parentheses.
    EXPECT_EQ(declaration("pdf_merge").parameters["properties"]["inputs"], (Json{{"type", "array"}, {"items", ToolFileRef()}}));
    EXPECT_EQ(declaration("image_crop").parameters["required"], Json::parse(R"(["input","x","y","width","height"])"));
    EXPECT_EQ(declaration("web_search").description,
              "Search the web for a query and return ranked, hygiene-filtered result links (title, url, snippet, "
              "score). Does NOT fetch page content — use web_fetch for that.");
    EXPECT_EQ(declaration("web_search").parameters["properties"]["maxResults"]["description"],
              "Max links to return (1–20, default 8).");
    EXPECT_EQ(declaration("code_execute_node").parameters["properties"]["files"]["additionalProperties"],
              (Json{{"type", "string"}}));
    // The two generators have different section schemas: document sections know language but not
    // src, while slide sections do have src.
    const Json& docSection = declaration("document_generate").parameters["properties"]["sections"]["items"];
    EXPECT_TRUE(docSection["properties"].contains("language"));
    EXPECT_FALSE(docSection["properties"].contains("src"));
    EXPECT_EQ(docSection["required"], Json::parse(R"(["type"])"));
    EXPECT_TRUE(declaration("pptx_generate").parameters["properties"]["sections"]["items"]["properties"].contains("src"));
    // A required name without a property would ask the model for an argument that the schema never
    // describes.
    for (const auto& tool : allToolDeclarations())
        for (const auto& required : tool.parameters["required"])
            EXPECT_TRUE(tool.parameters["properties"].contains(required.get<std::string>())) << tool.name;
}

TEST(ToolFileNames, NamesExtensionsAndTypes)
{
    struct Case {
        const char* name;
        const char* base;
        const char* extension;
        const char* asWebp;
        const char* mime;
    };
    // Only the last extension counts, it keeps its dot and case, and a leading dot starts a name
    // and not an extension. The type ignores case, so .PDF is still application/pdf. For "../.."
    // the last part is no usable name, so the fallback is given.
    const std::vector<Case> cases = {
        {"photo", "photo", "", "photo.webp", "application/octet-stream"},
        {".hidden", ".hidden", "", ".hidden.webp", "application/octet-stream"},
        {"a/b/Report.PDF", "Report.PDF", ".PDF", "a/b/Report.webp", "application/pdf"},
        {"..\\..\\evil.JPG", "evil.JPG", ".JPG", "..\\..\\evil.webp", "image/jpeg"},
        {"../..", "file", ".", "../..webp", "application/octet-stream"},
        {"x.tar.gz", "x.tar.gz", ".gz", "x.tar.webp", "application/octet-stream"},
        {"sheet\n.csv", "sheet.csv", ".csv", "sheet\n.webp", "text/csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safeBaseName(c.name, "file"), c.base);
        EXPECT_EQ(extensionOf(c.name), c.extension);
        // Unlike safeBaseName, this keeps folders and control characters as they came; only the
        // extension changes. Its result is not a cleaned name.
        EXPECT_EQ(withExtension(c.name, "webp"), c.asWebp);
        EXPECT_EQ(mimeTypeForName(c.name), c.mime);
    }
}

TEST(ToolFileNames, EntryPathsLanguageCodesAndPageRanges)
{
    // Two dots are refused only as a whole path part, so a..b/c passes, and a trailing slash for a
    // folder is accepted. Absolute paths, backslashes, drive letters and the empty string are
    // refused below.
    for (const char* safe : {"a.txt", "docs/a.txt", "a..b/c", "dir/"})
        EXPECT_TRUE(isSafeEntryPath(safe)) << safe;
    for (const char* unsafe : {"../../x", "/etc/passwd", "a/../../b", "..\\x", "C:\\x", "\\\\host\\x", ""})
        EXPECT_FALSE(isSafeEntryPath(unsafe)) << unsafe;
    // A code has three lowercase letters, may carry an underscore with a suffix, and may be joined
    // to others by a plus sign; nothing may be left open after either sign.
    for (const char* code : {"eng", "chi_sim", "eng+deu", "deu+frk"})
        EXPECT_TRUE(isOcrLanguageCode(code)) << code;
    for (const char* code : {"", "en", "ENG", "eng+", "../eng", "eng/x", "eng_", "e1g"})
        EXPECT_FALSE(isOcrLanguageCode(code)) << code;
    // People count pages from 1 and the result counts from 0, with both ends included: "3" becomes
    // 2 to 2, and " 2 - 5 " becomes 1 to 4.
    EXPECT_EQ(parsePageRange("3").start, 2);
    EXPECT_EQ(parsePageRange("3").end, 2);
    EXPECT_EQ(parsePageRange(" 2 - 5 ").start, 1);
    EXPECT_EQ(parsePageRange(" 2 - 5 ").end, 4);
    // Page zero, a reversed range, an open end and a fraction all throw; none is clamped or
    // swapped into a range.
    for (const char* bad : {"0", "5-2", "x", "1-", "-3", "1.5"})
        EXPECT_THROW(parsePageRange(bad), std::exception) << bad;
}

} // namespace
} // namespace zornes::tools
