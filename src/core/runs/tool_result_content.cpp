/*
 * Writes the text that goes before a tool run and the text that comes after it, and adapts the
 * store in between. `withPlainMimeType` normalises a file's type on its way into the store, and
 * `generatedFilesSection` applies the same reduction before it decides on an image preview, so
 * both judge a type alike. Whether a file counts as stored is read from its address alone.
 */
#include "core/runs/tool_result_content.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/markdown_link_text.hpp"
#include "core/tools/generated_file_store.hpp"


namespace zornes::runs {

namespace {

/// The MIME type when it is a plain type/subtype, else "application/octet-stream".
std::string safeMimeType(const std::string& mime)
{
    return tools::isPlainMimeType(mime) ? mime : "application/octet-stream";
}

} // namespace

std::string doerInstruction(const std::vector<const planning::OutputFormat*>& formats)
{
    std::string text =
        "You are a 'Doer' agent. Execute the user's request using tools. "
        "When the user asks for MULTIPLE artifacts (e.g. \"generate 10 pdfs\"), "
        "emit ALL the corresponding tool calls in parallel in the SAME turn whenever your provider supports it. "
        "If you must serialize, keep calling tools every turn until every requested artifact has been produced — do "
        "not stop early. "
        "When the user has attached files (see ATTACHED FILES MANIFEST in their message), reference them in tool calls "
        "by exact name as `{\"name\": \"<filename>\"}`; the runtime materializes each file's bytes for the tool. "
        "Inlined text content is provided directly when the file is text-readable. "
        "Reply with plain text only after every artifact is created.";
    if (formats.empty())
        return text;
    text += " The user has explicitly requested these output formats: ";
    // The separator goes before an entry, so the first has none: a format "pdf" with tool
    // "make_pdf" and a format "txt" without one give "pdf (make_pdf); txt (no-tool)". The pointers
    // are followed unchecked and must not be null.
    for (size_t i = 0; i < formats.size(); ++i)
        text += (i ? "; " : "") + formats[i]->name + " (" + formats[i]->tool.value_or("no-tool") + ")";
    return text + ". Honor every one of them — call the named tool(s) for the formats that need them.";
}

gateway::StoreFile withPlainMimeType(StoreGeneratedFile store)
{
    // Wrapping an empty store would give a function that looks usable and fails when called.
    if (!store)
        return {};
    return [store = std::move(store)](gateway::GeneratedFile file) {
        file.mimeType = safeMimeType(file.mimeType);
        return store(std::move(file));
    };
}

std::string generatedFilesSection(const std::vector<gateway::HandedFile>& files)
{
    if (files.empty())
        return {};
    std::string text = "\n\n### Generated Files:\n";
    for (const auto& file : files) {
        // Escaped once for both Markdown uses; the log line below takes the raw name.
        const std::string name = markdownLinkText(file.name);
        if (!file.address) {
            log::warn("[handleExecutionTask]", "file {} could not be stored", file.name);
            text += "- " + name + " (could not be saved)\n";
            continue;
        }
        text += "- [Download " + name + "](" + *file.address + ")\n";
        // A type that is not plain counts as application/octet-stream here, so its file gets the
        // link without a preview.
        if (safeMimeType(file.mimeType).starts_with("image/"))
            text += "  ![" + name + "](" + *file.address + ")\n";
    }
    return text;
}

} // namespace zornes::runs
