/*
 * Renders each section to a Markdown block and joins the blocks with one blank line between them.
 * Blocks carry no newline of their own at the end; `generateMarkdown` alone adds the separators,
 * so a new section type should follow the same rule.
 */
#include "core/tools/docs/markdown_writer.hpp"

namespace zornes::tools {

namespace {

/// A heading's "#" run is not held to six, but to a bound no reader needs more than.
constexpr int MAX_MARKDOWN_LEVEL = 64;

// Cells "a" and "b" give "| a | b |".
std::string tableLine(const std::vector<std::string>& cells)
{
    std::string line = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += " | ";
        line += cells[i];
    }
    return line + " |";
}

std::string renderMarkdownSection(const DocumentSection& section)
{
    const std::string content = section.content.value_or("");
    // The string constructor repeats "#" once per level: level 3 gives "### " before the text.
    if (section.type == "heading")
        return std::string(static_cast<std::size_t>(headingLevel(section, 1, MAX_MARKDOWN_LEVEL)), '#') + " " + content;
    if (section.type == "paragraph")
        return content;
    if (section.type == "list") {
        std::string out;
        for (const auto& item : section.items.value_or(std::vector<std::string>{})) {
            // The first item leaves at least "- " in `out`, so this test adds a newline before
            // each later item, even after an item without text.
            if (!out.empty())
                out += '\n';
            out += "- " + item;
        }
        return out;
    }
    if (section.type == "table") {
        if (!section.headers || !section.rows)
            return {};
        std::string out = tableLine(*section.headers);
        // The delimiter row is what makes Markdown readers see a table. It takes its width from
        // the headers: two give "| --- | --- |".
        out += '\n' + tableLine(std::vector<std::string>(section.headers->size(), "---"));
        for (const auto& row : *section.rows)
            out += '\n' + tableLine(row);
        return out;
    }
    if (section.type == "code")
        return "```" + section.language.value_or("") + "\n" + content + "\n```";
    if (section.type == "divider")
        return "---";
    if (section.type == "image")
        return "![Image](" + section.src.value_or("") + ")";
    return {};
}

} // namespace

std::string generateMarkdown(const std::vector<DocumentSection>& sections)
{
    std::string out;
    for (const auto& section : sections) {
        std::string rendered = renderMarkdownSection(section);
        // Skipping before the separator is added keeps a dropped section from leaving a double
        // gap.
        if (rendered.empty())
            continue;
        if (!out.empty())
            out += "\n\n";
        out += rendered;
    }
    return out;
}

} // namespace zornes::tools
