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
    for (size_t i = 0; i < formats.size(); ++i)
        text += (i ? "; " : "") + formats[i]->name + " (" + formats[i]->tool.value_or("no-tool") + ")";
    return text + ". Honor every one of them — call the named tool(s) for the formats that need them.";
}

boost::asio::awaitable<std::string> generatedFilesSection(std::vector<gateway::GeneratedFile> files,
                                                          StoreGeneratedFile store, CancelSignal signal)
{
    auto stopWhenCancelled = [&signal] {
        if (signal && signal->cancelled())
            throw gateway::CancelledError("Aborted");
    };
    if (files.empty())
        co_return std::string();
    std::string text = "\n\n### Generated Files:\n";
    for (auto& file : files) {
        stopWhenCancelled();
        std::string name = markdownLinkText(file.name);
        std::string mime = safeMimeType(file.mimeType);
        std::optional<std::string> address;
        if (store) {
            auto storing = store(gateway::GeneratedFile{file.name, std::move(file.data), mime});
            address = co_await std::move(storing);
        }
        if (!address) {
            log::warn("[handleExecutionTask]", "file {} could not be stored", file.name);
            text += "- " + name + " (could not be saved)\n";
            continue;
        }
        text += "- [Download " + name + "](" + *address + ")\n";
        if (mime.starts_with("image/"))
            text += "  ![" + name + "](" + *address + ")\n";
    }
    stopWhenCancelled();
    co_return text;
}

} // namespace zornes::runs
