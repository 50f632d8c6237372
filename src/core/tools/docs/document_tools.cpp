/*
 * Connects the document writers to the agent's tool table. Each tool is a coroutine that picks its
 * arguments out of the JSON payload, checks or parses them, calls a writer and wraps the result as
 * a file or a text. The xlsx, docx and pptx writers run on the worker pool with a request they
 * own, PDF goes through the renderer, and HTML, Markdown and CSV are built in place. A bad
 * argument leaves the coroutine as an exception. One adapter, add, gives the coroutines the shape
 * the table stores.
 */
#include "core/tools/docs/document_tools.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/tools/docs/csv_writer.hpp"
#include "core/tools/docs/docx_writer.hpp"
#include "core/tools/docs/html_writer.hpp"
#include "core/tools/docs/markdown_writer.hpp"
#include "core/tools/docs/output_name.hpp"
#include "core/tools/docs/pdf_writer.hpp"
#include "core/tools/docs/pptx_writer.hpp"
#include "core/tools/docs/xlsx_writer.hpp"

namespace zornes::tools {

namespace {

using boost::asio::awaitable;
using gateway::ToolBinary;
using gateway::ToolOutput;

// Wraps a finished document as a binary with a null text value; metadata stays null unless the
// caller gives some.
ToolOutput fileOutput(GeneratedDocument document, Json metadata = nullptr)
{
    // The size is read before the bytes are moved out, as a moved-from vector no longer tells it.
    auto size = static_cast<int64_t>(document.bytes.size());
    return ToolOutput{nullptr, ToolBinary{std::move(document.bytes), std::move(document.filename),
                                          std::move(document.mimeType), size, std::move(metadata)}};
}

// Returns a reference into payload, so payload must outlive its use; a payload that is not an
// object reads as one without the field.
const Json& field(const Json& payload, std::string_view key)
{
    // Static, so that the reference returned for a missing field stays valid after the call.
    static const Json NONE;
    if (!payload.is_object())
        return NONE;
    auto found = payload.find(key);
    return found == payload.end() ? NONE : *found;
}

/// The sections of a document that must have content; missing or empty ones are the model's mistake to hear of.
std::vector<DocumentSection> requiredSections(const Json& payload)
{
    const Json& sections = field(payload, "sections");
    if (sections.is_null())
        throw std::runtime_error("The argument \"sections\" is missing: give the document's content as a list of "
                                 "sections such as {\"type\": \"paragraph\", \"content\": \"...\"}.");
    if (sections.is_array() && sections.empty())
        throw std::runtime_error("The argument \"sections\" lists no section, so the document would be empty.");
    // A value that is neither null nor a list gets this far and is refused by parseSections.
    return parseSections(sections);
}

// ---- document_generate ------------------------------------------------------

awaitable<ToolOutput> documentGenerate(Json payload, CancelSignal signal, DocumentToolDeps deps)
{
    auto format = textOr(payload, "format");
    // Sections are checked before the format is looked at, so a call without them fails the same
    // way for each format.
    auto sections = requiredSections(payload);
    auto title = textField(payload, "title");
    if (format == "pdf") {
        PdfOptions options = parsePdfOptions(field(payload, "options"));
        // A title given beside the options names the document when the options name none.
        if (!textField(objectAt(payload, "options"), "title") && title && !title->empty())
            options.title = *title;
        auto writing = generatePdf(std::move(sections), parseStyles(field(payload, "styles")), std::move(options),
                                   deps.pdfRenderer);
        // The PDF branch is the one place here that uses the cancel signal; the other branches and
        // tools run on without looking at it.
        auto cancellable = runCancellable(std::move(signal), std::move(writing));
        GeneratedDocument pdf = co_await std::move(cancellable);
        co_return fileOutput(std::move(pdf));
    }
    if (format == "html") {
        // An empty title counts as none, so the page is then titled "Document".
        std::string html = generateHtml(sections, parseStyles(field(payload, "styles")),
                                        title && !title->empty() ? *title : "Document");
        // The file name is looked up inside "options" here, while the office tools read it from
        // the top of the payload.
        std::string name = outputFileName(textField(objectAt(payload, "options"), "filename"), "document.html");
        co_return fileOutput(GeneratedDocument{std::vector<uint8_t>(html.begin(), html.end()), name, "text/html"},
                             Json{{"sections", sections.size()}});
    }
    // Any format other than "pdf" and "html" ends here and gives Markdown as a text value, not a
    // file.
    co_return ToolOutput{generateMarkdown(sections)};
}

// ---- csv_generate -----------------------------------------------------------

awaitable<ToolOutput> csvGenerate(Json payload, CancelSignal, DocumentToolDeps)
{
    std::string delimiter = textOr(payload, "delimiter", ",");
    co_return ToolOutput{generateCsv(field(payload, "headers"), field(payload, "rows"), delimiter)};
}

// ---- the office writers -----------------------------------------------------

awaitable<ToolOutput> xlsxGenerate(Json payload, CancelSignal, DocumentToolDeps deps)
{
    XlsxRequest request{field(payload, "headers"), field(payload, "rows"), textField(payload, "sheetName"),
                        textField(payload, "filename")};
    // Missing headers become an empty list, while missing rows are passed on as null.
    if (request.headers.is_null())
        request.headers = Json::array();
    // The request is moved into the lambda, so the worker's job owns its data and shares none with
    // this coroutine.
    auto writing = deps.workers.run([request = std::move(request)] { return generateXlsx(request); });
    GeneratedDocument workbook = co_await std::move(writing);
    co_return fileOutput(std::move(workbook));
}

/// Whether a writer needs sections, or makes something of a title alone (a deck's title slide).
enum class Sections { Required, Optional };

/// The word-processor and slide-deck tools: sections, a title and a file name in, the package out.
template <class Request, GeneratedDocument (*Write)(const Request&), Sections need>
awaitable<ToolOutput> sectionsGenerate(Json payload, CancelSignal, DocumentToolDeps deps)
{
    // The braces fill Request by position, so its first three members must be sections, title and
    // file name in that order. Required throws on a missing or empty list before any work reaches
    // the pool; Optional lets both through as no sections.
    Request request{need == Sections::Required ? requiredSections(payload) : parseSections(field(payload, "sections")),
                    textField(payload, "title"), textField(payload, "filename")};
    auto writing = deps.workers.run([request = std::move(request)] { return Write(request); });
    GeneratedDocument document = co_await std::move(writing);
    co_return fileOutput(std::move(document));
}

using Operation = awaitable<ToolOutput> (*)(Json, CancelSignal, DocumentToolDeps);

// Stores the operation under its name, replacing an earlier one of that name. The lambda holds a
// copy of deps, which is a pair of references and keeps neither the pool nor the renderer slot
// alive.
void add(ToolOperations& operations, const char* name, Operation operation, DocumentToolDeps deps)
{
    operations.insert_or_assign(name, [operation, deps](Json payload, CancelSignal signal) {
        // Operations take their arguments by value so that the coroutine's frame owns them;
        // references would dangle, as this lambda returns before the coroutine has finished.
        return operation(std::move(payload), std::move(signal), deps);
    });
}

} // namespace

void addDocumentTools(ToolOperations& operations, DocumentToolDeps deps)
{
    add(operations, "document_generate", documentGenerate, deps);
    add(operations, "csv_generate", csvGenerate, deps);
    add(operations, "xlsx_generate", xlsxGenerate, deps);
    // The template arguments must belong together: the writer has to accept exactly that request
    // type.
    add(operations, "docx_generate", sectionsGenerate<DocxRequest, generateDocx, Sections::Required>, deps);
    add(operations, "pptx_generate", sectionsGenerate<PptxRequest, generatePptx, Sections::Optional>, deps);
}

} // namespace zornes::tools
