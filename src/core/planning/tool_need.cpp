/*
 * Decides by text alone whether a prompt calls for a tool. Fixed phrases are searched in a
 * lower-cased copy first; if none is found, a pattern of verb, optional filler and noun is tried
 * on the prompt itself.
 */
#include "core/planning/tool_need.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/planning/text_rules.hpp"

#include <array>
#include <string>

namespace zornes::planning {

namespace {

// A trailing blank is part of the phrase.
constexpr std::array<std::string_view, 84> kToolPhrases = {
    "convert ", "resize ", "crop ", "compress ", "image to ", "thumbnail", "jpg", "jpeg", "png", "webp", "gif",
    "avif", "pdf", "pdfs", "merge pdf", "split pdf", "pdf from", "create pdf", "generate pdf", "pdf report",
    "write a pdf", "audio convert", "transcode", "mp3", "wav", "m4a", "ogg ", "zip ", "unzip", "archive",
    "tarball", "extract ", "generate doc", "create doc", "docx", "document", "word doc", ".docx", "powerpoint",
    "slides", "deck", ".pptx", "pptx", "csv", "spreadsheet", "excel ", ".xlsx", "xlsx", "workbook", "export to ",
    "save as ", "download ", "extract text", "ocr", "transcribe image", "read this image", "summarize this pdf",
    "summarize pdf", "pdf to text", "pdf text", "run python", "execute python", "python script", "python code",
    "run javascript", "execute javascript", "run js ", "eval ", "compute ", "calculate ", "simulate ",
    "analyze data", "analyse data", "data analysis", "crunch ", "stats", "generate chart", "plot ", "bar chart",
    "line chart", "scatter plot", "histogram", "pie chart", "visualize data",
};

// No boundary after the noun: "make documentation" and "write a reportage" match.
const js::JsRegex& verbPattern()
{
    // One filler word at most may stand between verb and noun: "make 3 charts" matches, "make some
    // nice charts" does not. The "i" flag is needed because the caller passes the prompt in its
    // own case.
    static const js::JsRegex pattern =
        js::JsRegex::compile(
            "\\b(generate|create|make|produce|build|render|export|export to|save|download|write)\\s+"
            "(?:(?:\\d+|a|an|some|several|many)\\s+)?"
            "(pdfs?|docs?|documents?|csvs?|spreadsheets?|workbooks?|xlsx|reports?|charts?|graphs?|images?|videos?"
            "|audio|archives?|zips?|slides?|decks?|presentations?|pptx|docx)",
            "i")
            .value();
    return pattern;
}

} // namespace

bool detectToolNeed(std::string_view prompt)
{
    std::string folded = lowerForMatching(prompt);
    // The array's declared size has to equal its number of entries: a spare slot would be an empty
    // phrase, which find reports in any text, so every prompt would take the tool path.
    for (std::string_view phrase : kToolPhrases) {
        if (folded.find(phrase) != std::string::npos) {
            return true;
        }
    }
    return verbPattern().test(prompt);
}

} // namespace zornes::planning
