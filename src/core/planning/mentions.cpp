/*
 * Turns stored skill, artifact and memory records, pending files and the output formats into
 * uniform items, then swaps the "@kind:id" tokens of a prompt for the text of those items.
 * `buildMentionPool` fills the four lists, and `expandMentions` looks up each token by exact id in
 * the list of its kind. `mentionsIn` matches with the same pattern as the expansion, so both see
 * the same tokens. The format helpers need no pool: `collectRequestedFormats` goes from the prompt
 * straight to the format table, and `formatsNeedTool` and `mediumFromFormats` take a list such as
 * it returns.
 */
#include "core/planning/mentions.hpp"

#include "core/foundation/js/js_number.hpp"
#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/result.hpp"
#include "core/planning/text_rules.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace zornes::planning {

namespace {

constexpr int64_t kSubtitleLength = 80;
constexpr int64_t kMemoryNameLength = 60;

/// A text field of a record; empty when absent or not text.
std::string text(const Json& record, const char* key)
{
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// JavaScript's `a || b` over texts.
std::string orElse(std::string value, std::string fallback)
{
    return value.empty() ? fallback : value;
}

std::string upperAscii(std::string value)
{
    std::transform(value.begin(), value.end(), value.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return value;
}

// Lower ranks sort first: long_term, then working, then every other value, an absent layer
// included.
int layerRank(const std::string& layer)
{
    return layer == "long_term" ? 0 : layer == "working" ? 1 : 2;
}

double lastAccessed(const Json& memory)
{
    auto it = memory.find("lastAccessed");
    return it != memory.end() && it->is_number() ? it->get<double>() : 0;
}

std::string layerLabel(std::string layer)
{
    std::replace(layer.begin(), layer.end(), '_', ' ');
    return layer;
}

// Any kind but the first three gets the formats list, so the result is never null.
// `expandMentions` dereferences it unchecked and passes only kinds that `mentionToken` has
// matched.
const std::vector<MentionItem>* listOfKind(const MentionPool& pool, std::string_view kind)
{
    if (kind == "skill") {
        return &pool.skills;
    }
    if (kind == "artifact") {
        return &pool.artifacts;
    }
    if (kind == "memory") {
        return &pool.memories;
    }
    return &pool.formats;
}

std::string blockLabel(std::string_view kind)
{
    if (kind == "skill") {
        return "Skill: ";
    }
    if (kind == "artifact") {
        return "Artifact: ";
    }
    if (kind == "memory") {
        return "Memory: ";
    }
    return "Output format: ";
}

} // namespace

MentionItem artifactMentionItem(const Json& artifact)
{
    std::string id = text(artifact, "id");
    std::string content = text(artifact, "content");
    std::string subtitle = js::jsSlice(orElse(text(artifact, "prompt"), content), 0, kSubtitleLength);
    // The badge is the type in capitals, so "html" shows as "HTML" and a record without a type as
    // "TXT".
    return {"artifact", id, orElse(text(artifact, "name"), id), subtitle, content,
            orElse(upperAscii(text(artifact, "type")), "TXT")};
}

MentionPool buildMentionPool(const std::vector<Json>& skills, const std::vector<Json>& artifacts,
                             const std::vector<PendingAttachment>& pending, const std::vector<Json>& memories)
{
    MentionPool pool;
    for (const Json& skill : skills) {
        std::string content = text(skill, "content");
        pool.skills.push_back({"skill", text(skill, "id"), text(skill, "name"), js::jsSlice(content, 0, kSubtitleLength),
                               content, text(skill, "intent")});
    }
    // The first record with an id wins. Records without a text id all read as the empty id, so at
    // most one of them gets in.
    std::set<std::string> artifactIds;
    for (const Json& artifact : artifacts) {
        if (!artifactIds.insert(text(artifact, "id")).second) {
            continue;
        }
        pool.artifacts.push_back(artifactMentionItem(artifact));
    }
    std::set<std::string> pendingNames;
    for (const PendingAttachment& file : pending) {
        if (!pendingNames.insert(file.name).second) {
            continue;
        }
        // The "file:" prefix is part of the id, so "@artifact:file:notes.txt" finds the pending
        // notes.txt. A size of 1536 bytes reads "1.5 KB".
        pool.artifacts.push_back({"artifact", "file:" + file.name, file.name,
                                  "Pending upload · " + js::toFixed(static_cast<double>(file.size) / 1024, 1) + " KB",
                                  "[Attached file: " + file.name + "]", "FILE"});
    }
    std::vector<const Json*> ordered;
    for (const Json& memory : memories) {
        ordered.push_back(&memory);
    }
    // Sorts pointers, so no record is copied; they stay good because `memories` is not changed
    // meanwhile. Within a layer the latest access comes first, and the stable sort keeps ties in
    // the caller's order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Json* a, const Json* b) {
        int rankA = layerRank(text(*a, "layer"));
        int rankB = layerRank(text(*b, "layer"));
        return rankA != rankB ? rankA < rankB : lastAccessed(*a) > lastAccessed(*b);
    });
    for (const Json* memory : ordered) {
        std::string content = text(*memory, "content");
        // Layer "long_term" without a domain gives the subtitle "long term · general".
        pool.memories.push_back({"memory", text(*memory, "id"), js::jsSlice(content, 0, kMemoryNameLength),
                                 layerLabel(text(*memory, "layer")) + " · " + orElse(text(*memory, "domain"), "general"),
                                 content, upperAscii(text(*memory, "type"))});
    }
    for (const OutputFormat& format : OUTPUT_FORMATS()) {
        pool.formats.push_back({"format", format.id, format.name, format.subtitle, format.instruction, format.badge});
    }
    return pool;
}

namespace {

/// The item's text with every closing tag of a mention block escaped, so that it cannot end its block early.
std::string escapedBlockText(const std::string& text)
{
    // Matches in any letter case and with spaces around the slash or the kind. The two groups put
    // those characters back unchanged: "[ / Skill ]" becomes "[ \/ Skill ]", which the pattern no
    // longer matches.
    static const js::JsRegex closing =
        js::JsRegex::compile("\\[(\\s*)/(\\s*(?:skill|artifact|memory|format)\\s*)\\]", "gi").value();
    return closing.replace(text, [](const js::JsMatch& match) {
        return "[" + match.groups.at(0).value_or("") + "\\/" + match.groups.at(1).value_or("") + "]";
    });
}

const js::JsRegex& mentionToken()
{
    // The id may hold ":" and ".", which pending file ids such as "file:notes.txt" need. Group 0
    // is the kind and group 1 the id; neither is optional, so callers may dereference both once
    // there is a match.
    static const js::JsRegex token =
        js::JsRegex::compile("@(skill|artifact|memory|format):([A-Za-z0-9_\\-:.]+)", "g").value();
    return token;
}

} // namespace

std::vector<Mention> mentionsIn(std::string_view prompt)
{
    std::vector<Mention> mentions;
    if (prompt.find('@') == std::string_view::npos)
        return mentions;
    for (const js::JsMatch& match : mentionToken().matchAll(prompt))
        mentions.push_back({*match.groups.at(0), *match.groups.at(1)});
    return mentions;
}

ExpandedPrompt expandMentions(std::string_view prompt, const MentionPool& pool)
{
    const js::JsRegex& token = mentionToken();
    ExpandedPrompt expanded;
    if (prompt.find('@') == std::string_view::npos) {
        expanded.text = std::string(prompt);
        return expanded;
    }
    // Each item's block is built once, however often the prompt mentions it; the text grows by every
    // mention, so the expansion stops with an error at the cap rather than build a prompt no run can take.
    std::map<std::pair<std::string, std::string>, std::string> blocks;
    size_t length = prompt.size();
    // One pass over the prompt as typed, so text an expansion inserts is never expanded again.
    expanded.text = token.replace(prompt, [&](const js::JsMatch& match) {
        const std::string& kind = *match.groups.at(0);
        const std::string& id = *match.groups.at(1);
        // Only items that were found enter the cache, so a memory id is recorded at its first
        // mention and skipped at later ones.
        auto cached = blocks.find({kind, id});
        if (cached == blocks.end()) {
            const std::vector<MentionItem>& items = *listOfKind(pool, kind);
            auto item = std::find_if(items.begin(), items.end(), [&](const MentionItem& entry) { return entry.id == id; });
            if (item == items.end()) {
                return match.text;
            }
            if (kind == "memory") {
                expanded.memoryIds.push_back(id);
            }
            // Name and content are both escaped, so the "[/kind]" appended at the end is the only
            // closing tag in the block.
            std::string block = "\n\n[" + blockLabel(kind) + escapedBlockText(oneLine(item->name)) + "]\n" +
                                escapedBlockText(item->content) + "\n[/" + kind + "]\n\n";
            cached = blocks.emplace(std::pair{kind, id}, std::move(block)).first;
        }
        // `length` is the size of the whole result so far, with tokens still to come counted as
        // typed, so taking off this token cannot go below zero. A 20-byte prompt with a 10-byte
        // token and a 50-byte block goes to 20 + 50 - 10 = 60. Exactly the cap still passes.
        length = length + cached->second.size() - match.text.size();
        if (length > MAX_EXPANDED_PROMPT_BYTES) {
            throw CoreError("prompt_too_large",
                            "The prompt's mentions expand to more than " + std::to_string(MAX_EXPANDED_PROMPT_BYTES) +
                                " bytes, more than a run takes. Mention fewer or smaller items, each once.");
        }
        return cached->second;
    });
    return expanded;
}

std::vector<const OutputFormat*> collectRequestedFormats(std::string_view prompt)
{
    static const js::JsRegex token = js::JsRegex::compile("@format:([A-Za-z0-9_-]+)", "g").value();
    std::vector<const OutputFormat*> formats;
    if (prompt.find("@format:") == std::string_view::npos) {
        return formats;
    }
    for (const js::JsMatch& match : token.matchAll(prompt)) {
        const OutputFormat* format = findOutputFormat(*match.groups.at(0));
        // Each format lives once in the table, so comparing pointers is enough to spot a repeat.
        // Unknown ids are dropped.
        if (format != nullptr && std::find(formats.begin(), formats.end(), format) == formats.end()) {
            formats.push_back(format);
        }
    }
    return formats;
}

bool formatsNeedTool(const std::vector<const OutputFormat*>& formats)
{
    return std::any_of(formats.begin(), formats.end(), [](const OutputFormat* format) { return format->tool.has_value(); });
}

std::optional<std::string> mediumFromFormats(const std::vector<const OutputFormat*>& formats)
{
    // The loop runs over the media, not the formats, so html wins even when the prompt mentions
    // markdown first.
    for (const char* medium : {"html", "markdown"}) {
        if (std::any_of(formats.begin(), formats.end(), [&](const OutputFormat* format) { return format->id == medium; })) {
            return medium;
        }
    }
    return std::nullopt;
}

Json toJson(const MentionItem& item)
{
    return Json{{"kind", item.kind},         {"id", item.id},           {"name", item.name},
                {"subtitle", item.subtitle}, {"content", item.content}, {"badge", item.badge}};
}

} // namespace zornes::planning
