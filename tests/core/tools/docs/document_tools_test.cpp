/*
 * Calls the document tools by name with a JSON payload and checks the output or the error text
 * that comes back. For each test the fixture registers the tools in a fresh operations map,
 * handing them a worker pool and a slot for the PDF renderer. A call parses the payload, runs the
 * tool's coroutine to its end and yields a ToolOutput, with text in value and files in binary. PDF
 * tests must install a renderer in the slot before the call, and afterwards read from it which
 * HTML and page layout it was given.
 */
#include "core/tools/docs/document_tools.hpp"
#include "core/tools/docs/html_writer.hpp"
#include "core/tools/docs/package_reader.hpp"
#include "core/tools/docs/pdf_writer.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

namespace zornes::tools {
namespace {

using gateway::ToolOutput;

/// Stands in for the shell's renderer: keeps what it was asked to print and answers with fixed bytes.
class RecordingRenderer : public HtmlPdfRenderer {
public:
    std::string html;
    PdfPageLayout page;
    // Starts with the PDF signature because the tool checks the returned bytes. A test can replace
    // it to provoke the refusal.
    std::string reply = "%PDF-1.7 printed";

    // The parameters are taken by value, so they live in the coroutine frame and stay valid after
    // the caller's own objects are gone.
    boost::asio::awaitable<std::vector<uint8_t>> render(std::string document, PdfPageLayout layout) override
    {
        html = std::move(document);
        page = layout;
        // Copies the reply instead of moving it, so one renderer can answer several calls in a
        // loop.
        co_return std::vector<uint8_t>(reply.begin(), reply.end());
    }
};

class DocumentToolsTest : public ::testing::Test {
protected:
    // The members below are already built when this body runs. Tests install a renderer only later
    // and the tools still find it, so the slot has to be consulted at call time, not at
    // registration.
    DocumentToolsTest() { addDocumentTools(operations, {workers, renderers}); }

    ToolOutput run(const std::string& tool, const char* payload)
    {
        // An unknown tool name throws from at(), so a misspelt name fails the test instead of
        // adding an empty entry to the map.
        auto& operation = operations.at(tool);
        return fakes::runAsync([&](auto) { return operation(Json::parse(payload), nullptr); });
    }

    // Returns the exception's text, or a fixed marker when the tool succeeds. An absent error then
    // shows up as a plain string mismatch at the caller.
    std::string errorOf(const std::string& tool, const char* payload)
    {
        try {
            run(tool, payload);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    // Members are destroyed in reverse order, so the operations go first, while the pool and the
    // slot they were registered with still exist. Keep operations last.
    core::WorkerPool workers{1};
    HtmlPdfRendererSlot renderers;
    ToolOperations operations;
};

// The heading has no level, so it renders as level 1: "# Hi" in Markdown, <h1> in HTML. The number
// of entries is also the "sections" count expected in the file metadata.
constexpr const char* TWO_SECTIONS = R"J([{"type": "heading", "content": "Hi"}, {"type": "paragraph", "content": "there"}])J";

std::string payloadWith(const std::string& fields)
{
    // The fields are bare JSON members without braces, and there must be at least one: a comma
    // follows them directly, so an empty string would not parse.
    return "{" + fields + ", \"sections\": " + TWO_SECTIONS + "}";
}

TEST_F(DocumentToolsTest, AddsTheFiveDocumentTools)
{
    for (const char* name : {"document_generate", "csv_generate", "xlsx_generate", "docx_generate", "pptx_generate"})
        EXPECT_TRUE(operations.count(name)) << name;
}

TEST_F(DocumentToolsTest, MarkdownAndUnknownFormatsReturnTheText)
{
    // "txt" is not a known format. It is not refused but gives the same Markdown text.
    for (const char* format : {"markdown", "txt"}) {
        SCOPED_TRACE(format);
        // The pointer from c_str() belongs to a temporary string, which lives until the end of
        // this statement and so outlasts the call.
        ToolOutput output = run("document_generate", payloadWith(std::string("\"format\": \"") + format + "\"").c_str());
        EXPECT_FALSE(output.binary);
        EXPECT_EQ(output.value, "# Hi\n\nthere");
    }
}

TEST_F(DocumentToolsTest, HtmlComesBackAsAFileNamedByTheOptions)
{
    struct Case {
        const char* fields;
        const char* name;
        const char* title;
    };
    // Only the last path component of the filename is kept, with both slash and backslash as
    // separators: "../../home/me/.bashrc" gives ".bashrc". From ".." nothing usable remains, so
    // the default name applies. The filename never feeds the title, which stays "Document" unless
    // it is given.
    const Case cases[] = {
        {R"J("format": "html")J", "document.html", "<title>Document</title>"},
        {R"J("format": "html", "title": "Notes", "options": {"filename": "../../home/me/.bashrc"})J", ".bashrc",
         "<title>Notes</title>"},
        {R"J("format": "html", "options": {"filename": "C:\\temp\\report.html"})J", "report.html", "<title>Document</title>"},
        {R"J("format": "html", "options": {"filename": ".."})J", "document.html", "<title>Document</title>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        ToolOutput output = run("document_generate", payloadWith(c.fields).c_str());
        // ASSERT rather than EXPECT, because the following lines dereference binary.
        ASSERT_TRUE(output.binary);
        EXPECT_EQ(output.binary->name, c.name);
        EXPECT_EQ(output.binary->mimeType, "text/html");
        EXPECT_EQ(output.binary->metadata, Json({{"sections", 2}}));
        std::string html(output.binary->data.begin(), output.binary->data.end());
        EXPECT_EQ(output.binary->size, static_cast<int64_t>(html.size()));
        EXPECT_NE(html.find(c.title), std::string::npos);
        EXPECT_NE(html.find("<h1>Hi</h1>\n<p>there</p>\n"), std::string::npos);
    }
}

TEST_F(DocumentToolsTest, PdfWithoutAWindowFailsClearly)
{
    // The slot is still empty in a fresh fixture, so the tool must report that instead of
    // returning a file.
    EXPECT_EQ(errorOf("document_generate", payloadWith(R"J("format": "pdf")J").c_str()), NO_PDF_RENDERER_MESSAGE);
}

TEST_F(DocumentToolsTest, PdfIsPrintedByTheInstalledRenderer)
{
    // The test keeps its own shared pointer beside the one in the slot, so it can read what the
    // last render call recorded.
    auto renderer = std::make_shared<RecordingRenderer>();
    renderers.install(renderer);
    struct Case {
        const char* fields;
        const char* name;
        PdfPageLayout page;
        const char* title;
    };
    // Layouts are width, height and margin in millimetres. Landscape swaps the sides, so Letter
    // becomes 279.4 by 215.9. Paper names are accepted in either case, as "Letter" and "a5" show,
    // and a title inside the options wins over the outer one.
    const Case cases[] = {
        {R"J("format": "pdf")J", "document.pdf", {210, 297, 10}, "<title>Document</title>"},
        {R"J("format": "pdf", "title": "Outer", "options": {"filename": "/tmp/q3.pdf", "pageSize": "Letter",
            "orientation": "landscape"})J",
         "q3.pdf", {279.4, 215.9, 10}, "<title>Outer</title>"},
        {R"J("format": "pdf", "title": "Outer", "options": {"title": "Inner", "pageSize": "a5"})J", "document.pdf",
         {148, 210, 10}, "<title>Inner</title>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        ToolOutput output = run("document_generate", payloadWith(c.fields).c_str());
        ASSERT_TRUE(output.binary);
        EXPECT_EQ(output.binary->name, c.name);
        EXPECT_EQ(output.binary->mimeType, "application/pdf");
        EXPECT_EQ(std::string(output.binary->data.begin(), output.binary->data.end()), "%PDF-1.7 printed");
        // The length of the fixed reply: the bytes are passed on unchanged.
        EXPECT_EQ(output.binary->size, 16);
        EXPECT_DOUBLE_EQ(renderer->page.widthMm, c.page.widthMm);
        EXPECT_DOUBLE_EQ(renderer->page.heightMm, c.page.heightMm);
        EXPECT_DOUBLE_EQ(renderer->page.marginMm, c.page.marginMm);
        EXPECT_NE(renderer->html.find(c.title), std::string::npos);
        EXPECT_NE(renderer->html.find("<h1>Hi</h1>"), std::string::npos);
    }
}

TEST_F(DocumentToolsTest, PdfRefusesUnknownPaperAndNonPdfBytes)
{
    auto renderer = std::make_shared<RecordingRenderer>();
    renderers.install(renderer);
    // With a renderer installed, the failure can only come from the page options, not from the
    // empty slot.
    EXPECT_EQ(errorOf("document_generate", payloadWith(R"J("format": "pdf", "options": {"pageSize": "b7"})J").c_str()),
              "Unknown page size \"b7\": use a3, a4, a5, letter, legal or tabloid.");
    EXPECT_EQ(errorOf("document_generate", payloadWith(R"J("format": "pdf", "options": {"orientation": "up"})J").c_str()),
              "Unknown orientation \"up\": use portrait or landscape.");
    // The renderer object is shared with the slot, so changing its reply here affects the next
    // call.
    renderer->reply = "<html>not a pdf</html>";
    EXPECT_EQ(errorOf("document_generate", payloadWith(R"J("format": "pdf")J").c_str()),
              "The renderer did not produce a PDF document.");
}

TEST_F(DocumentToolsTest, CsvComesBackAsText)
{
    ToolOutput output = run("csv_generate", R"J({"headers": ["a", "b"], "rows": [["1", "x;y"]], "delimiter": ";"})J");
    EXPECT_FALSE(output.binary);
    EXPECT_EQ(output.value, "a;b\n1;\"x;y\"");
    // The writer's message reaches the caller word for word, with no prefix added.
    EXPECT_EQ(errorOf("csv_generate", R"J({"headers": ["a"], "rows": [[7]]})J"), "CSV cell 1 of row 1 is not text.");
}

TEST_F(DocumentToolsTest, OfficeWritersReturnNamedFiles)
{
    struct Case {
        const char* tool;
        const char* payload;
        const char* name;
        const char* mimeType;
        const char* part;
    };
    // Covers default names and the cleaning of given ones: "a/b\\c.docx" is cut at both kinds of
    // separator, and the control character before "talk.pptx" is dropped. A deck with an empty
    // section list is accepted here, while the next test shows docx_generate refusing one.
    const Case cases[] = {
        {"xlsx_generate", R"J({"headers": ["a"], "rows": [["1"]]})J", "workbook.xlsx",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xl/workbook.xml"},
        {"xlsx_generate", R"J({"headers": ["a"], "rows": [], "filename": "../sales.xlsx", "sheetName": "Q1"})J",
         "sales.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xl/workbook.xml"},
        {"docx_generate", R"J({"sections": [{"type": "paragraph", "content": "x"}]})J", "document.docx",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "word/document.xml"},
        {"docx_generate", R"J({"sections": [{"type": "divider"}], "filename": "a/b\\c.docx"})J", "c.docx",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "word/document.xml"},
        {"pptx_generate", R"J({"sections": [{"type": "divider"}], "title": "T"})J", "deck.pptx",
         "application/vnd.openxmlformats-officedocument.presentationml.presentation", "ppt/presentation.xml"},
        {"pptx_generate", R"J({"sections": [], "filename": "\u0001talk.pptx"})J", "talk.pptx",
         "application/vnd.openxmlformats-officedocument.presentationml.presentation", "ppt/presentation.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        ToolOutput output = run(c.tool, c.payload);
        ASSERT_TRUE(output.binary);
        EXPECT_EQ(output.binary->name, c.name);
        EXPECT_EQ(output.binary->mimeType, c.mimeType);
        EXPECT_EQ(output.binary->size, static_cast<int64_t>(output.binary->data.size()));
        // Opening the bytes as a package and finding its main part proves the content, which the
        // name and MIME type alone would not.
        EXPECT_TRUE(testing::readPackage(output.binary->data).count(c.part));
    }
}

TEST_F(DocumentToolsTest, MalformedSectionsReachTheModelAsTheError)
{
    // Without sections there is no document to write: the model hears which argument it left out.
    for (const char* tool : {"document_generate", "docx_generate"}) {
        SCOPED_TRACE(tool);
        // Only the start of the message is compared, so the text after it may change. An absent
        // list and an empty one are separate errors with separate wording.
        EXPECT_EQ(errorOf(tool, R"J({"title": "Report"})J").rfind("The argument \"sections\" is missing", 0), 0u);
        EXPECT_EQ(errorOf(tool, R"J({"title": "Report", "sections": []})J"),
                  "The argument \"sections\" lists no section, so the document would be empty.");
    }
    EXPECT_EQ(errorOf("docx_generate", R"J({"sections": [{"type": "list", "items": {"a": 1}}]})J"),
              "Section 1: \"items\" must be a list of texts.");
    EXPECT_EQ(errorOf("xlsx_generate", R"J({"headers": ["a"], "rows": [["1"]], "sheetName": "a*b"})J").rfind(
                  "The sheet name \"a*b\" cannot be used", 0),
              0u);
}

} // namespace
} // namespace zornes::tools
