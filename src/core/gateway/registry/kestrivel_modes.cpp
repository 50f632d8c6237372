/*
 * Defines the built-in mode tables and translates between the ways a mode is written: free-form
 * ids, catalogue rows, JSON and ModelInfo. A mode is an optional class (what kind of work) plus a
 * disposition (how to route it), and parseKestrivelModeId is where aliases, suffixes and class
 * refusals are reduced to that pair. Catalogue rows come from the key-value cache when it holds at
 * least one readable row, otherwise from the tables, and kestrivelModeToModelInfo turns either
 * kind into a model entry. The tables are immutable, so pointers and references into them stay
 * valid while the program runs.
 */
#include "core/gateway/registry/kestrivel_modes.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zornes::gateway {

namespace {

struct DispositionInfo {
    std::string_view id;
    std::string_view display;
    std::string_view description;
};

// The order here is the order of kestrivelDispositions() and of the first built-in rows. An id
// added here is at once accepted by the parser, also as a "kestrivel-" alias, and allowed for each
// class that does not refuse it.
constexpr std::array<DispositionInfo, 7> DISPOSITIONS = {{
    {"auto", "Auto",
     "Adaptive default. Works out what the request needs, uses what's already loaded, loads more only when there's room."},
    {"fast", "Fast", "Lowest TTFT. Ready models only; refuses rather than waiting on a load."},
    {"deep", "Deep", "Highest quality. Frontier routes and second opinions permitted."},
    {"cheap", "Cheap", "Minimises marginal cost. Free/local/subscription first."},
    {"local", "Local", "On-device only. No cloud, ever."},
    {"fusion", "Fusion", "Family-diverse panel plus a judge."},
    {"cluster", "Cluster", "Answers from one cluster node only \u2014 no race, no substitute."},
}};

using ClassInfo = KestrivelClassInfo;

} // namespace

// The last list of each entry names the dispositions the class refuses; parseKestrivelModeId
// replaces a refused one with "auto", so "auto" itself must not be listed there.
const std::vector<KestrivelClassInfo>& kestrivelClasses()
{
    static const std::vector<ClassInfo> table = {
        {"text", "Kestrivel Text", "Pinned text; no class detection.", {"text"}, "text", {"chat"}, {}},
        {"code", "Kestrivel Code", "Code synthesis and repair.", {"text"}, "text", {"chat"}, {}},
        {"vision", "Kestrivel Vision", "Reads images, screenshots and pages, then answers.", {"text", "image", "pdf"},
         "text", {"chat"}, {"cluster"}},
        {"perception", "Kestrivel Perception", "Pulls structure out of documents: text, tables, layout.",
         {"text", "document", "pdf", "image"}, "text", {"chat"}, {"cluster"}},
        {"image", "Kestrivel Image", "Makes a still.", {"text", "image"}, "image", {"chat", "images"}, {}},
        {"video", "Kestrivel Video", "Makes a clip. One core at a time; minutes, not seconds.", {"text", "image"},
         "video", {"videos"}, {"fusion"}},
        {"speech", "Kestrivel Speech", "Reads text aloud.", {"text"}, "audio", {"chat", "audio"}, {}},
        {"transcribe", "Kestrivel Transcribe", "Turns audio or video into text.", {"audio", "video"}, "text",
         {"chat", "audio"}, {"cluster"}},
        {"music", "Kestrivel Music", "Composes a score.", {"text"}, "audio", {"chat", "audio"}, {}},
        {"embed", "Kestrivel Embed", "Turns text into vectors.", {"text"}, "vector", {"embeddings"},
         {"fusion", "cluster"}},
        {"judge", "Kestrivel Judge", "Grades an answer against a rubric.", {"text"}, "text", {"chat"}, {}},
    };
    return table;
}

const KestrivelClassInfo* findKestrivelClass(std::string_view id)
{
    for (const auto& info : kestrivelClasses()) {
        if (info.id == id)
            return &info;
    }
    return nullptr;
}

const std::vector<std::string>& kestrivelDispositions()
{
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const auto& d : DISPOSITIONS)
            out.emplace_back(d.id);
        return out;
    }();
    return list;
}

// An unknown disposition is refused for any class, while an unknown or empty class refuses no
// known disposition: "video" with "fusion" is false, an empty class with "fusion" is true.
bool kestrivelClassAllows(std::string_view modeClass, std::string_view disposition)
{
    bool known = std::find(kestrivelDispositions().begin(), kestrivelDispositions().end(), disposition) !=
                 kestrivelDispositions().end();
    if (!known)
        return false;
    const ClassInfo* info = findKestrivelClass(modeClass);
    if (!info)
        return true;
    return std::find(info->refused.begin(), info->refused.end(), disposition) == info->refused.end();
}

namespace {

const ClassInfo* findClass(std::string_view id)
{
    return findKestrivelClass(id);
}

bool isDisposition(std::string_view id)
{
    return std::any_of(DISPOSITIONS.begin(), DISPOSITIONS.end(), [&](const auto& d) { return d.id == id; });
}

// Characters go through unsigned char because isspace and tolower are undefined for negative
// values, which bytes of non-ASCII text can have.
std::string lowerTrimmed(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::string out(text.substr(begin, end - begin));
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Covers only whole-id aliases: "kestrivel-fast" gives "fast", but "kestrivel-video" gives nothing
// because classes have no hyphen form.
std::optional<std::string> aliasDisposition(const std::string& base)
{
    if (base == "kestrivel" || base == "kestrivel/runtime")
        return "auto";
    for (const auto& d : DISPOSITIONS) {
        if (base == "kestrivel-" + std::string(d.id))
            return std::string(d.id);
    }
    return std::nullopt;
}

// Maps the word after the colon to a disposition. These words are a vocabulary of their own: apart
// from "local", a disposition's own id is not accepted, so ":fast" gives nothing.
std::optional<std::string> suffixDisposition(const std::string& suffix)
{
    if (suffix == "nitro")
        return "fast";
    if (suffix == "floor")
        return "cheap";
    if (suffix == "local")
        return "local";
    if (suffix == "race")
        return "auto";
    if (suffix == "fused")
        return "fusion";
    return std::nullopt;
}

std::vector<std::string> readTextList(const Json& json, const char* key)
{
    std::vector<std::string> out;
    auto found = json.find(key);
    if (found == json.end() || !found->is_array())
        return out;
    for (const auto& item : *found) {
        if (item.is_string())
            out.push_back(item.get<std::string>());
    }
    return out;
}

std::string readText(const Json& json, const char* key)
{
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

// Applies the parts in rising precedence: default "auto", the id's own disposition, the suffix,
// then the class's refusals. " Kestrivel/Video.Deep:nitro " is lowered and trimmed, split into
// "kestrivel/video.deep" and "fast", read as class "video" with "deep", overridden to "fast", and
// ends with canonical id "kestrivel/video", wire id "kestrivel/video.fast" and header
// "video.fast".
KestrivelModeSpec parseKestrivelModeId(std::string_view rawId)
{
    std::string id = lowerTrimmed(rawId);
    if (id.empty())
        id = "kestrivel/auto";
    std::string base = id;
    std::optional<std::string> suffix;
    if (auto colon = id.find(':'); colon != std::string::npos) {
        // The base is cut at the colon even when the suffix is unknown, so "kestrivel/code:xyz"
        // reads as plain "kestrivel/code".
        base = id.substr(0, colon);
        suffix = suffixDisposition(id.substr(colon + 1));
    }

    KestrivelModeSpec spec;
    spec.disposition = "auto";
    if (auto alias = aliasDisposition(base)) {
        spec.disposition = *alias;
        spec.recognized = true;
    } else {
        // The prefix is optional, so "video.deep" parses like "kestrivel/video.deep"; 10 is the
        // length of "kestrivel/".
        std::string rest = base.rfind("kestrivel/", 0) == 0 ? base.substr(10) : base;
        auto dot = rest.find('.');
        std::string head = rest.substr(0, dot);
        std::string tail = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
        // Classes are tried before dispositions, since only a class may carry a disposition after
        // the dot. An unknown tail is ignored and leaves "auto": "code.xyz" becomes class "code"
        // with "auto".
        if (findClass(head)) {
            spec.modeClass = head;
            spec.recognized = true;
            if (isDisposition(tail))
                spec.disposition = tail;
        } else if (isDisposition(head)) {
            spec.disposition = head;
            spec.recognized = true;
        }
    }
    // The suffix wins over a disposition in the id: "kestrivel/deep:floor" becomes "cheap".
    if (suffix)
        spec.disposition = *suffix;
    // This has to come after the suffix, which can itself bring in a refused disposition:
    // "kestrivel/video:fused" would ask for "fusion", which "video" refuses, and falls back to
    // "auto".
    if (const ClassInfo* info = findClass(spec.modeClass)) {
        if (std::find(info->refused.begin(), info->refused.end(), spec.disposition) != info->refused.end())
            spec.disposition = "auto";
    }

    // An unknown mode keeps its name so that it can still be sent on, but loses its suffix, which
    // survives only in the header: "kestrivel/new:nitro" gives both ids as "kestrivel/new" and the
    // header "fast".
    if (!spec.recognized) {
        spec.canonicalId = base.rfind("kestrivel/", 0) == 0 ? base : "kestrivel/" + base;
        spec.wireId = spec.canonicalId;
        spec.header = spec.disposition;
        return spec;
    }
    if (spec.modeClass.empty()) {
        spec.canonicalId = "kestrivel/" + spec.disposition;
        spec.wireId = spec.canonicalId;
        spec.header = spec.disposition;
    } else {
        // The canonical id leaves the disposition out, so all variants of a class compare equal,
        // while the wire id always spells it out: "kestrivel/code" goes out as
        // "kestrivel/code.auto".
        spec.canonicalId = "kestrivel/" + spec.modeClass;
        spec.wireId = spec.canonicalId + "." + spec.disposition;
        spec.header = spec.modeClass + "." + spec.disposition;
    }
    return spec;
}

// Broader than the parser's recognized flag in one way, as anything after "kestrivel/" counts, and
// narrower in another: a bare "video" parses as a class but is not claimed here, since another
// provider's model could have that name.
bool isKestrivelModelId(std::string_view rawId)
{
    std::string id = lowerTrimmed(rawId);
    if (id == "kestrivel" || id.rfind("kestrivel/", 0) == 0)
        return true;
    // Cutting at the colon lets an alias keep its suffix, as in "kestrivel-fast:nitro" or
    // "kestrivel:floor". With no colon, find gives npos and the whole id is taken.
    std::string base = id.substr(0, id.find(':'));
    return aliasDisposition(base).has_value();
}

// Decides whether the finer request may replace the catalogue id it was matched to. Catalogue
// "kestrivel/video" with request "kestrivel/video.deep" gives the latter; catalogue
// "kestrivel/fast" with that request shares neither canonical id nor disposition, so the catalogue
// id stands. If either id is not of this family, the catalogue id is returned unchanged.
std::string resolveRequestedKestrivelId(std::string_view catalogueId, std::string_view requestedId)
{
    if (!isKestrivelModelId(catalogueId) || !isKestrivelModelId(requestedId))
        return std::string(catalogueId);
    auto requested = parseKestrivelModeId(requestedId);
    // An unrecognized request is returned with its own case and suffix, trimmed only, because the
    // parsed spec has already lowered the one and dropped the other.
    if (!requested.recognized) {
        std::string_view text = requestedId;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.remove_suffix(1);
        return std::string(text);
    }
    auto catalogue = parseKestrivelModeId(catalogueId);
    // The second test lets a row without a class stand for any class with the same disposition:
    // catalogue "kestrivel/deep" with request "kestrivel/code.deep" gives "kestrivel/code.deep".
    if (catalogue.canonicalId == requested.canonicalId ||
        (catalogue.modeClass.empty() && catalogue.disposition == requested.disposition))
        return requested.wireId;
    return std::string(catalogueId);
}

// Lists the classless disposition rows first, then one row per class, each in table order. Ids are
// in canonical form, so they match what parseKestrivelModeId yields for them.
std::vector<KestrivelModeRow> builtInKestrivelModeRows()
{
    std::vector<KestrivelModeRow> rows;
    for (const auto& d : DISPOSITIONS) {
        KestrivelModeRow row;
        row.id = "kestrivel/" + std::string(d.id);
        row.name = "Kestrivel " + std::string(d.display);
        row.description = std::string(d.description);
        row.disposition = std::string(d.id);
        row.dispositions = kestrivelDispositions();
        row.accepts = {"text", "image", "audio", "video", "pdf", "document"};
        row.produces = "text";
        row.endpoints = {"chat"};
        row.known = true;
        rows.push_back(std::move(row));
    }
    for (const auto& c : kestrivelClasses()) {
        KestrivelModeRow row;
        row.id = "kestrivel/" + std::string(c.id);
        row.name = std::string(c.display);
        row.description = std::string(c.description);
        row.modeClass = std::string(c.id);
        row.disposition = "auto";
        // Offers only what the parser would keep: the "embed" row lists neither "fusion" nor
        // "cluster".
        for (const auto& d : kestrivelDispositions())
            if (kestrivelClassAllows(c.id, d))
                row.dispositions.push_back(d);
        for (auto kind : c.accepts)
            row.accepts.emplace_back(kind);
        row.produces = std::string(c.produces);
        for (auto endpoint : c.endpoints)
            row.endpoints.emplace_back(endpoint);
        row.known = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The counterpart of kestrivelModeRowFromJson. An absent class or gate is written as null but an
// absent why is left out; the reader treats both forms as absent.
Json kestrivelModeRowToJson(const KestrivelModeRow& row)
{
    Json json = Json::object();
    json["id"] = row.id;
    json["name"] = row.name;
    json["description"] = row.description;
    json["class"] = row.modeClass.empty() ? Json() : Json(row.modeClass);
    json["disposition"] = row.disposition;
    json["dispositions"] = row.dispositions;
    json["accepts"] = row.accepts;
    json["produces"] = row.produces;
    json["endpoints"] = row.endpoints;
    json["availability"] = row.availability;
    json["gate"] = row.gate ? Json(*row.gate) : Json();
    if (row.why)
        json["why"] = *row.why;
    json["known"] = row.known;
    return json;
}

// Only an object with a non-empty text id makes a row. Wrong types elsewhere read as empty, and
// list items that are not text are skipped.
std::optional<KestrivelModeRow> kestrivelModeRowFromJson(const Json& item)
{
    if (!item.is_object() || readText(item, "id").empty())
        return std::nullopt;
    KestrivelModeRow row;
    row.id = readText(item, "id");
    row.name = readText(item, "name");
    row.description = readText(item, "description");
    row.modeClass = readText(item, "class");
    row.disposition = readText(item, "disposition");
    row.dispositions = readTextList(item, "dispositions");
    row.accepts = readTextList(item, "accepts");
    // A missing value keeps the default of the row type instead of overwriting it with an empty
    // string.
    if (auto produces = readText(item, "produces"); !produces.empty())
        row.produces = produces;
    row.endpoints = readTextList(item, "endpoints");
    std::string availability = readText(item, "availability");
    // A row that says nothing of its availability counts as ready.
    row.availability = availability.empty() ? "ready" : availability;
    if (auto gate = readText(item, "gate"); !gate.empty())
        row.gate = gate;
    if (auto why = readText(item, "why"); !why.empty())
        row.why = why;
    auto known = item.find("known");
    row.known = known != item.end() && known->is_boolean() && known->get<bool>();
    return row;
}

// Gives either at least one row or nothing: a null store, a missing entry, broken JSON and a list
// without a readable row all end the same way. cachedKestrivelModeRows relies on this to fall back
// to the built-in rows, so a damaged cache never leaves the catalogue empty.
std::optional<DiscoveredKestrivelModes> discoveredKestrivelModes(KeyValueStore* kv)
{
    if (!kv)
        return std::nullopt;
    auto stored = kv->get(std::string(KESTRIVEL_MODES_CACHE_KEY));
    if (!stored)
        return std::nullopt;
    Json cache = parseJsonOrDiscarded(*stored);
    if (!cache.is_object() || !cache.contains("rows") || !cache["rows"].is_array())
        return std::nullopt;
    DiscoveredKestrivelModes found;
    for (const auto& item : cache["rows"]) {
        if (auto row = kestrivelModeRowFromJson(item))
            found.rows.push_back(std::move(*row));
    }
    if (found.rows.empty())
        return std::nullopt;
    // Without a numeric time the rows are still used, and the time keeps its default.
    if (auto at = cache.find("at"); at != cache.end() && at->is_number())
        found.at = at->get<double>();
    return found;
}

std::vector<KestrivelModeRow> cachedKestrivelModeRows(KeyValueStore* kv)
{
    if (auto found = discoveredKestrivelModes(kv))
        return std::move(found->rows);
    return builtInKestrivelModeRows();
}

// Derives capabilities from accepted inputs and class, as rows carry none of their own. A built-in
// disposition row gets all four; "code" gets code, reasoning and tools; "image" gets only vision,
// because it accepts images; "transcribe" gets none.
ModelInfo kestrivelModeToModelInfo(const KestrivelModeRow& row)
{
    ModelInfo model;
    model.id = row.id;
    model.name = row.name;
    model.provider = std::string(provider::KESTRIVEL);
    model.contextWindow = 1048576;
    model.maxOutputTokens = 2048;
    auto accepts = [&](std::string_view kind) {
        return std::find(row.accepts.begin(), row.accepts.end(), kind) != row.accepts.end();
    };
    const std::string& c = row.modeClass;
    // A row without a class counts as textual. A class outside this list, one found only in the
    // cache included, is not offered tools.
    bool textual = c.empty() || c == "text" || c == "code" || c == "judge";
    if (accepts("image") || accepts("pdf") || accepts("document"))
        model.capabilities.emplace_back("vision");
    if (c.empty() || c == "code")
        model.capabilities.emplace_back("code");
    if (textual || c == "vision" || c == "perception")
        model.capabilities.emplace_back("reasoning");
    if (textual)
        model.capabilities.emplace_back("tools");
    model.tagline = row.description;
    model.description = row.description;
    model.isRuntimeMode = true;
    if (!c.empty())
        model.kestrivelClass = c;
    model.kestrivelDisposition = row.disposition;
    model.kestrivelAvailability = row.availability;
    model.kestrivelWhy = row.why;
    return model;
}

} // namespace zornes::gateway
