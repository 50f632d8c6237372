/*
 * Takes a raw reply apart by searching for literal markers and builds the short state that is
 * carried forward. extractStateBlock reads the state the model wrote, while heuristicState and
 * tailState derive one from the reply's lines or last words. For display, cleanChunkText removes
 * the markers but keeps the state's text, and chunkBodyText first cuts the reply at its earliest
 * marker and then cleans the rest. Budgets are in tokens and are turned into lengths at four
 * UTF-16 units each, whereas marker searches and cuts work on byte positions.
 */
#include "core/chunked/chunk_text.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zornes::chunked {

namespace {

// The needle must not be empty: find would match it at the same place forever.
void removeAll(std::string& text, std::string_view needle)
{
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
        text.erase(at, needle.size());
}

// The views point into the text, which must outlive them unchanged. A final line break yields a
// last empty line, and an empty text yields one empty line.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

/// Line prefixes that mark a conclusion, matched case-insensitively and followed by a word boundary.
constexpr std::array<std::string_view, 11> CONCLUSION_PREFIXES{"Therefore", "So,", "Conclusion", "Key insight",
    "Status", "Decision", "Decided", "Next step", "Open item", "TODO", "Plan"};

bool startsWithConclusion(std::string_view line)
{
    for (std::string_view prefix : CONCLUSION_PREFIXES) {
        if (line.size() < prefix.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < prefix.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(prefix[i]));
        if (!same)
            continue;
        // A boundary lies between a word and a non-word character.
        const bool lastIsWord = isWordChar(prefix.back());
        const bool nextIsWord = line.size() > prefix.size() && isWordChar(line[prefix.size()]);
        // With "Plan", the line "Plan: ship" matches at the colon, but "Planet" does not, as a
        // word character follows.
        if (lastIsWord != nextIsWord)
            return true;
    }
    return false;
}

bool isSentenceEnd(char c)
{
    return c == '.' || c == '!' || c == '?';
}

/// A line of 24 to 280 characters that begins upper-case and holds exactly one sentence end, at its end.
bool isOneSentence(std::string_view line)
{
    const int64_t length = js::jsLength(line);
    if (length < 24 || length > 280 || line.empty())
        return false;
    if (line.front() < 'A' || line.front() > 'Z' || !isSentenceEnd(line.back()))
        return false;
    // The last byte was checked above, so an end mark before it rejects the line, even the dot in
    // "1.2".
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        if (isSentenceEnd(line[i]))
            return false;
    return true;
}

} // namespace

std::string trimText(std::string text)
{
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1]))
        --end;
    text.erase(end);
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start]))
        ++start;
    text.erase(0, start);
    // Other JavaScript white space (no-break and Unicode spaces) is never ASCII.
    if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 || static_cast<unsigned char>(text.back()) >= 0x80))
        return js::jsTrim(text);
    return text;
}

int64_t estimateTokens(std::string_view text)
{
    const int64_t length = js::jsLength(text);
    // Adding 3 rounds the division up: 8 units give 2 tokens, 9 give 3.
    return (length + 3) / 4;
}

bool hasFinalMarker(std::string_view raw)
{
    for (std::string_view marker : FINAL_MARKERS)
        if (raw.find(marker) != std::string_view::npos)
            return true;
    return false;
}

// Array order decides between state markers, not position: a [STATE] after a [STATE_CHECKPOINT] is
// not used as the start. A marker with nothing behind it returns an empty string, which differs
// from no marker at all.
std::optional<std::string> extractStateBlock(std::string_view raw)
{
    for (std::string_view marker : STATE_MARKERS) {
        const std::size_t at = raw.rfind(marker);
        if (at == std::string_view::npos)
            continue;
        std::string block(raw.substr(at + marker.size()));
        // Each pass cuts at that marker's first occurrence in what is left, so the block ends
        // before the earliest final marker of any kind.
        for (std::string_view final : FINAL_MARKERS)
            if (std::size_t cut = block.find(final); cut != std::string::npos)
                block.erase(cut);
        for (std::string_view tag : CLOSING_TAGS)
            removeAll(block, tag);
        return trimText(std::move(block));
    }
    return std::nullopt;
}

std::string cleanChunkText(std::string_view raw)
{
    std::string text(raw);
    for (std::string_view marker : STATE_MARKERS)
        removeAll(text, marker);
    for (std::string_view marker : FINAL_MARKERS)
        removeAll(text, marker);
    for (std::string_view tag : CLOSING_TAGS)
        removeAll(text, tag);
    for (std::string_view tag : FINAL_CLOSING_TAGS)
        removeAll(text, tag);

    std::string kept;
    kept.reserve(text.size());
    bool first = true;
    // Markers are already gone here, so a "DEBUG:" line that had one in front is still recognised.
    for (std::string_view line : splitLines(text)) {
        if (!first)
            kept += '\n';
        first = false;
        std::size_t start = 0;
        while (start < line.size() && isSpace(line[start]))
            ++start;
        std::string_view rest = line.substr(start);
        if (rest.starts_with("System:") || rest.starts_with("Internal:") || rest.starts_with("DEBUG:"))
            continue;
        kept += line;
    }
    return trimText(std::move(kept));
}

std::string chunkBodyText(std::string_view raw)
{
    std::size_t end = raw.size();
    for (const auto* markers : {&STATE_MARKERS, &FINAL_MARKERS})
        for (std::string_view marker : *markers)
            end = std::min(end, raw.find(marker));
    return cleanChunkText(raw.substr(0, end));
}

std::string cutToBudget(std::string_view text, int64_t budget)
{
    if (estimateTokens(text) <= budget)
        return std::string(text);
    std::string cut = js::jsSlice(text, 0, budget * 4);
    // With a budget of 2, "alpha beta" is 10 units or 3 tokens; the slice "alpha be" goes back to
    // its space and becomes "alpha…". Without a space past the first byte the cut may fall inside
    // a word.
    if (std::size_t space = cut.rfind(' '); space != std::string::npos && space > 0)
        cut.erase(space);
    return js::jsTrim(cut) + "…";
}

std::optional<std::string> heuristicState(std::string_view raw, int64_t budget)
{
    std::vector<std::string> lines;
    for (std::string_view line : splitLines(raw))
        lines.push_back(js::jsTrim(line));

    std::vector<std::string> picked;
    for (const auto& line : lines)
        if (js::jsLength(line) >= 8 && startsWithConclusion(line))
            picked.push_back(line);
    // Sentences only fill up a thin result and come after the conclusion lines, whatever their
    // order in the reply; lines already picked are skipped.
    if (picked.size() < 2) {
        for (const auto& line : lines) {
            if (picked.size() >= 5)
                break;
            if (isOneSentence(line) && std::find(picked.begin(), picked.end(), line) == picked.end())
                picked.push_back(line);
        }
    }
    if (picked.empty())
        return std::nullopt;
    std::string joined;
    // The cap is needed again because the conclusion lines are gathered without one.
    for (std::size_t i = 0; i < picked.size() && i < 5; ++i) {
        if (i > 0)
            joined += "; ";
        joined += picked[i];
    }
    return cutToBudget(joined, budget);
}

std::string tailState(std::string_view raw, int64_t budget)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < raw.size()) {
        while (at < raw.size() && isSpace(raw[at]))
            ++at;
        std::size_t end = at;
        while (end < raw.size() && !isSpace(raw[end]))
            ++end;
        if (end > at)
            words.push_back(raw.substr(at, end - at));
        at = end;
    }
    const int64_t limit = budget * 4;
    int64_t total = 0;
    std::size_t first = words.size();
    // Walks back from the end, counting a joining space per word. With a budget of 2 the limit is
    // 8: in "one two three", "three" makes 6 and "two" brings it to 10, so the tail is "two
    // three". A budget of 0 gives an empty tail.
    while (first > 0 && total < limit) {
        --first;
        total += js::jsLength(words[first]) + 1;
    }
    std::string tail;
    for (std::size_t i = first; i < words.size(); ++i) {
        if (i > first)
            tail += ' ';
        tail += words[i];
    }
    return tail;
}

std::optional<std::string> codeArtifactSummary(std::string_view text)
{
    struct Language {
        std::string name;
        int64_t count = 0;
        int64_t characters = 0;
    };
    std::vector<Language> languages;
    constexpr std::string_view FENCE = "```";
    std::size_t at = text.find(FENCE);
    while (at != std::string_view::npos) {
        std::size_t start = at + FENCE.size();
        std::size_t wordEnd = start;
        while (wordEnd < text.size() && isWordChar(text[wordEnd]))
            ++wordEnd;
        const std::size_t close = text.find(FENCE, wordEnd);
        // A block without a closing fence ends the scan and is not counted.
        if (close == std::string_view::npos)
            break;
        std::string name = wordEnd > start ? std::string(text.substr(start, wordEnd - start)) : "plain";
        auto found = std::find_if(languages.begin(), languages.end(), [&](const Language& l) { return l.name == name; });
        if (found == languages.end())
            found = languages.insert(languages.end(), Language{name});
        found->count += 1;
        found->characters += js::jsLength(text.substr(wordEnd, close - wordEnd));
        // Starting past the closing fence keeps it from being read as the next opening.
        at = text.find(FENCE, close + FENCE.size());
    }
    if (languages.empty())
        return std::nullopt;
    std::string summary;
    for (const auto& language : languages) {
        if (!summary.empty())
            summary += ", ";
        // Characters are summed before rounding: two cpp blocks of 9 units each give 18, so "2×
        // cpp (~5 tokens)".
        summary += std::to_string(language.count) + "× " + language.name + " (~" +
                   std::to_string((language.characters + 3) / 4) + " tokens)";
    }
    return summary;
}

} // namespace zornes::chunked
