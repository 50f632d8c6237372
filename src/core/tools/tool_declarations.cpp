/*
 * Builds the table of tool declarations that a model is shown and filters it by environment. Small
 * helpers each return a JSON schema fragment, and they nest to form a tool's parameters. The table
 * is built once, on first use, and shared read-only afterwards; the filter copies entries out of
 * it. Nothing here runs a tool: the names and schemas are the contract that the code carrying out
 * the calls has to match.
 */
#include "core/tools/tool_declarations.hpp"

namespace zornes::tools {

namespace {

// ---- schema pieces ----------------------------------------------------------

Json text(const char* description = nullptr)
{
    // With no description the key is left out altogether rather than set to null or an empty
    // string. The other helpers follow the same rule.
    Json schema = {{"type", "string"}};
    if (description)
        schema["description"] = description;
    return schema;
}

Json number(const char* description = nullptr)
{
    Json schema = {{"type", "number"}};
    if (description)
        schema["description"] = description;
    return schema;
}

Json boolean(const char* description = nullptr)
{
    Json schema = {{"type", "boolean"}};
    if (description)
        schema["description"] = description;
    return schema;
}

// Restricts a string to the listed values, kept in the order given. The list is created as an
// array first, so it stays an array however many values follow.
Json oneOf(std::initializer_list<const char*> values, const char* description = nullptr)
{
    Json schema = {{"type", "string"}, {"enum", Json::array()}};
    for (const char* value : values)
        schema["enum"].push_back(value);
    if (description)
        schema["description"] = description;
    return schema;
}

// Nests to describe tables: a list of lists of text is an array of rows, each an array of cell
// strings.
Json listOf(Json items, const char* description = nullptr)
{
    Json schema = {{"type", "array"}, {"items", std::move(items)}};
    if (description)
        schema["description"] = description;
    return schema;
}

// Without properties the schema says only that the value is an object, so a model may send
// whatever fields it likes. That is how the free-form options, styles and variables are declared.
Json object(const char* description = nullptr, Json properties = nullptr)
{
    Json schema = {{"type", "object"}};
    if (description)
        schema["description"] = description;
    if (!properties.is_null())
        schema["properties"] = std::move(properties);
    return schema;
}

// One or more attachments, each given by reference and not by content.
Json files() { return listOf(ToolFileRef()); }

/// One section of a generated document; `language` and `src` only where the tool declares them.
Json sections(bool withLanguage, bool withSource)
{
    // One flat set of fields serves every kind of section. Only the type is required, so the
    // schema alone does not tie a field to a kind: a heading without a level, or a table without
    // rows, still satisfies it, and the generator has to cope.
    Json properties = {
        {"type", oneOf({"heading", "paragraph", "list", "table", "code", "divider", "image"})},
        {"level", number()},
        {"content", text()},
        {"items", listOf(text())},
        {"headers", listOf(text())},
        {"rows", listOf(listOf(text()))},
    };
    if (withLanguage)
        properties["language"] = text();
    if (withSource)
        properties["src"] = text();
    Json section = {{"type", "object"}, {"properties", std::move(properties)}, {"required", {"type"}}};
    return listOf(std::move(section));
}

// Wraps the properties in the object schema that holds a tool's arguments. The required names are
// not checked against the properties, so a misspelt one would ask the model for an argument that
// is never described; keep the two lists in step by hand.
gateway::ToolDeclaration tool(const char* name, const char* description, Json properties,
                              std::initializer_list<const char*> required)
{
    Json parameters = {{"type", "object"}, {"properties", std::move(properties)}, {"required", Json::array()}};
    for (const char* key : required)
        parameters["required"].push_back(key);
    return gateway::ToolDeclaration{name, description, std::move(parameters)};
}

// ---- the table --------------------------------------------------------------

std::vector<gateway::ToolDeclaration> buildTable()
{
    // The order of the pushes is the order callers see, both in the full table and in the filtered
    // list.
    std::vector<gateway::ToolDeclaration> table;
    table.push_back(tool("image_convert", "Convert an image to a different format (png, jpeg, webp).",
                         {{"input", ToolFileRef()},
                          {"targetFormat", oneOf({"png", "jpeg", "webp"})},
                          {"quality", number("0.0–1.0; defaults to 0.92.")}},
                         {"input", "targetFormat"}));
    // Height is optional: a call with only a width satisfies the schema.
    table.push_back(tool("image_resize", "Resize an image to a target width (and optional height).",
                         {{"input", ToolFileRef()},
                          {"width", number()},
                          {"height", number()},
                          {"maintainAspectRatio", boolean()}},
                         {"input", "width"}));
    table.push_back(tool("image_compress", "Compress an image to roughly fit a target file size in KB.",
                         {{"input", ToolFileRef()}, {"targetSizeKB", number()}, {"maxQuality", number()}},
                         {"input", "targetSizeKB"}));
    // The whole rectangle is required, so no default origin or size has to be assumed.
    table.push_back(tool("image_crop", "Crop an image to the given pixel rectangle.",
                         {{"input", ToolFileRef()}, {"x", number()}, {"y", number()}, {"width", number()},
                          {"height", number()}},
                         {"input", "x", "y", "width", "height"}));
    table.push_back(tool("pdf_create", "Create a single PDF from one or more attached images.",
                         {{"inputs", files()}, {"options", object()}}, {"inputs"}));
    table.push_back(
        tool("pdf_merge", "Merge multiple attached PDFs into a single PDF.", {{"inputs", files()}}, {"inputs"}));
    // Ranges are strings so that one list can mix both forms: ["3", "2-5"] asks for two PDFs, the
    // first of one page and the second of four.
    table.push_back(tool("pdf_split", "Split an attached PDF into one PDF per page range.",
                         {{"input", ToolFileRef()},
                          {"pageRanges", listOf(text(), "Page ranges counted from 1, each \"3\" for one page or "
                                                        "\"2-5\" for pages 2 to 5 inclusive; one PDF per range.")}},
                         {"input", "pageRanges"}));
    // The null first argument skips the description of the options, since the properties come
    // second. Both options are described with their unit because the bare names do not tell it.
    table.push_back(tool("audio_convert", "Convert an attached audio file to mp3, wav, ogg, or m4a.",
                         {{"input", ToolFileRef()},
                          {"targetFormat", oneOf({"mp3", "wav", "ogg", "m4a"})},
                          {"options", object(nullptr, {{"bitrate", number("Bitrate in kbit/s.")},
                                                       {"sampleRate", number("Sample rate in Hz.")}})}},
                         {"input", "targetFormat"}));
    table.push_back(tool("archive_create", "Create a ZIP archive from one or more attached files.",
                         {{"inputs", files()}, {"archiveName", text()}}, {"inputs"}));
    table.push_back(tool("archive_extract", "Extract an attached ZIP archive and return its files.",
                         {{"input", ToolFileRef()}}, {"input"}));
    // Of the document generators, this one alone offers a language for its sections.
    table.push_back(tool("document_generate", "Generate a PDF, HTML, or Markdown document from a list of sections.",
                         {{"format", oneOf({"pdf", "markdown", "html"})},
                          {"title", text()},
                          {"sections", sections(true, false)},
                          {"styles", object()},
                          {"options", object()}},
                         {"format", "sections"}));
    table.push_back(tool("pdf_extract_text",
                         "Extract the textual content of an attached PDF (page-by-page). Loses formatting; struggles "
                         "with scanned PDFs.",
                         {{"input", ToolFileRef()}}, {"input"}));
    // The description also says when to choose the tool, since a model that can see images may not
    // need it.
    table.push_back(tool("image_ocr",
                         "Run optical character recognition on an attached image. Returns the extracted text plus a "
                         "confidence score. Use when the model has no native vision capability or when the image is "
                         "text-heavy.",
                         {{"input", ToolFileRef()},
                          {"lang", text("Language code of the text for the OCR engine (default \"eng\"), for "
                                        "example \"eng\", \"fra\" or \"deu\".")}},
                         {"input"}));
    // Cells are declared as text, so numbers arrive as strings, for example headers ["item",
    // "count"] with rows [["pen", "3"]].
    table.push_back(tool("xlsx_generate", "Generate an Excel (.xlsx) workbook from headers and rows.",
                         {{"headers", listOf(text())},
                          {"rows", listOf(listOf(text()))},
                          {"sheetName", text()},
                          {"filename", text()}},
                         {"headers", "rows"}));
    table.push_back(
        tool("docx_generate", "Generate a Word (.docx) document from a list of sections (same shape as document_generate).",
             {{"title", text()}, {"filename", text()}, {"sections", sections(false, false)}}, {"sections"}));
    // The slide generator alone adds a source field to its sections.
    table.push_back(
        tool("pptx_generate", "Generate a PowerPoint (.pptx) deck from a list of sections — one slide per section.",
             {{"title", text()}, {"filename", text()}, {"sections", sections(false, true)}}, {"sections"}));
    table.push_back(tool("csv_generate", "Generate a CSV file from headers and rows.",
                         {{"headers", listOf(text())}, {"rows", listOf(listOf(text()))}, {"delimiter", text()}},
                         {"headers", "rows"}));
    table.push_back(tool("code_execute_python",
                         "Execute Python code in a sandboxed Python runtime. pandas, numpy and matplotlib are "
                         "supported.",
                         {{"code", text()}, {"variables", object()}}, {"code"}));
    table.push_back(tool("code_execute_javascript", "Execute JavaScript code in a sandboxed runtime.",
                         {{"code", text()}, {"variables", object()}}, {"code"}));
    // Built apart from the call because its keys are file paths, which cannot be listed as
    // properties in advance.
    Json nodeFiles = object("Files of the project: relative path to file contents. Include a package.json listing the "
                            "dependencies when npm packages are needed.");
    // Lets the object take keys of the model's choosing as long as each value is a string, for
    // example {"index.js": "console.log(1)"}.
    nodeFiles["additionalProperties"] = text();
    // The filter at the end finds this tool by its name, so a rename has to be made in both
    // places. The description sends simpler work to the JavaScript and Python tools, which the
    // filter keeps in every environment.
    table.push_back(tool(
        "code_execute_node",
        "Run a Node.js project in a sandboxed in-browser Node runtime. Use it for JavaScript or TypeScript that needs "
        "npm packages, the Node standard library (fs, path, process) or a real package.json; not for trivial "
        "expressions (use code_execute_javascript) or Python (use code_execute_python). Returns the combined standard "
        "output and error. Needs a cross-origin-isolated browser context; unavailable in the desktop build.",
        {{"files", std::move(nodeFiles)},
         {"entry", text("Entry file (default \"index.js\").")},
         {"install", boolean("Run \"npm install\" first (default: when a package.json is present).")},
         {"runCommand", text("Command to run (default \"node\").")},
         {"runArgs", listOf(text(), "Arguments of the command (default [entry]).")},
         {"timeout", number("Milliseconds per step (default 30000; 60000 for the install).")}},
        {"files"}));
    // The data travels inside the arguments as text, unlike the file tools, which take a
    // reference.
    table.push_back(tool("data_analysis",
                         "Analyze a CSV (provided inline as csvContent) and return summary or insights.",
                         {{"csvContent", text()}, {"analysisPrompt", text()}}, {"csvContent"}));
    // The columns are optional, so a call may leave them both out.
    table.push_back(tool("chart_generate", "Generate a chart from CSV data (bar, line, scatter, histogram, pie).",
                         {{"csvContent", text()},
                          {"chartType", oneOf({"bar", "line", "scatter", "histogram", "pie"})},
                          {"xColumn", text()},
                          {"yColumn", text()},
                          {"title", text()}},
                         {"csvContent", "chartType"}));
    // The descriptions of this tool and the next refer to each other: search yields links, fetch
    // reads one. The filter therefore keeps or drops them together, so neither points the model to
    // a tool it lacks.
    table.push_back(tool("web_search",
                         "Search the web for a query and return ranked, hygiene-filtered result links (title, url, "
                         "snippet, score). Does NOT fetch page content — use web_fetch for that.",
                         {{"query", text("The search query.")},
                          {"maxResults", number("Max links to return (1–20, default 8).")}},
                         {"query"}));
    table.push_back(tool("web_fetch",
                         "Fetch a single web page (or PDF) and return its extracted readable text, title, and "
                         "canonical URL. Use this to read a source found via web_search.",
                         {{"url", text("The absolute http(s) URL to fetch.")}}, {"url"}));
    return table;
}

} // namespace

// The model gives just the file's name, which has to be enough to find the attachment. Each call
// returns a new value, so callers can move it into their own schema.
Json ToolFileRef()
{
    return Json{{"type", "object"},
                {"description", "A reference to an attached file. The runtime resolves it to a Blob."},
                {"properties", {{"name", {{"type", "string"}, {"description", "File name as attached."}}}}},
                {"required", {"name"}}};
}

const std::vector<gateway::ToolDeclaration>& allToolDeclarations()
{
    // A local static is initialised once even when several threads make the first call, and the
    // returned reference stays valid for the rest of the run.
    static const std::vector<gateway::ToolDeclaration> table = buildTable();
    return table;
}

// With the default environment this gives 23 of the 24 tools, since the Node one is dropped.
// Without web retrieval as well, 21 remain.
std::vector<gateway::ToolDeclaration> getActiveTools(ToolEnvironment environment)
{
    std::vector<gateway::ToolDeclaration> active;
    for (const auto& declaration : allToolDeclarations()) {
        // Tools are kept unless a check names them, so a new tool that depends on the environment
        // needs its own condition here.
        if (declaration.name == "code_execute_node" && !environment.nodeContainerSupported)
            continue;
        if ((declaration.name == "web_search" || declaration.name == "web_fetch") &&
            !environment.webRetrievalSupported)
            continue;
        active.push_back(declaration);
    }
    return active;
}

} // namespace zornes::tools
