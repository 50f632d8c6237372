/*
 * Turns chat requests into the JSON body and headers of a call, and JSON answers back into text,
 * artifacts, usage and mode rows. A whole completion goes through readChatCompletion and a
 * streamed one through ChatStreamFold; both hand message content to readContent, which appends to
 * the caller's text and artifact list. answerArtifacts then merges that list with the one in the
 * `kestrivel` metadata, so it belongs after the whole answer has been read. For a stream, that
 * means after finish, which has to follow the last feed.
 */
#include "core/runtime/runtime_wire.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/json_fields.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace zornes::runtime {

using gateway::KestrivelModeRow;

namespace {

// Tries three sources in turn: the subtype of the MIME type, the extension of the filename, then
// "wav". With no `mime` field the type is cut out of a data URL: "data:audio/x-wav;base64,AAAA"
// gives "audio/x-wav", and that gives "wav".
std::string audioFormat(const Json& attachment, const std::string& url)
{
    std::string mime = textOr(attachment, "mime");
    if (mime.empty() && url.rfind("data:", 0) == 0) {
        auto end = url.find_first_of(";,");
        if (end != std::string::npos)
            mime = url.substr(5, end - 5);
    }
    // A type that ends at its slash, such as "audio/", has no subtype and leaves the choice to the
    // filename.
    if (auto slash = mime.find('/'); slash != std::string::npos && slash + 1 < mime.size()) {
        std::string subtype = js::lowerForMatching(mime.substr(slash + 1));
        if (subtype.rfind("x-", 0) == 0)
            subtype = subtype.substr(2);
        // A subtype of just "x-" is empty once its prefix is cut, so it falls through to the
        // filename too.
        if (!subtype.empty())
            return subtype;
    }
    std::string filename = textOr(attachment, "filename");
    if (auto dot = filename.rfind('.'); dot != std::string::npos && dot + 1 < filename.size())
        return js::lowerForMatching(filename.substr(dot + 1));
    return "wav";
}

/// Text and artifacts of a message content (a text or a list of parts).
void readContent(const Json& content, std::string& out, std::vector<ProducedArtifact>& artifacts)
{
    // Text is appended and never reset, which lets the stream fold call this once per event and
    // build up the answer in the same string.
    if (content.is_string()) {
        out += content.get<std::string>();
        return;
    }
    if (!content.is_array())
        return;
    for (const auto& part : content) {
        if (part.is_string()) {
            out += part.get<std::string>();
            continue;
        }
        if (!part.is_object())
            continue;
        // `text` wins over `content`, so a part that has both adds its text once. The part is not
        // finished here: one that carries text and an image yields both.
        if (auto t = textField(part, "text"))
            out += *t;
        else if (auto c = textField(part, "content"))
            out += *c;
        // Adds an artifact for the first key whose object has a textual url and tells whether it
        // did. The id stays unset, so answerArtifacts later compares these artifacts by url.
        auto take = [&](const char* kind, std::initializer_list<const char*> keys, const char* mimeKey) {
            for (const char* key : keys) {
                if (auto url = textField(objectAt(part, key), "url")) {
                    ProducedArtifact artifact{kind, *url, textField(objectAt(part, mimeKey), "mime"), std::nullopt};
                    artifacts.push_back(std::move(artifact));
                    return true;
                }
            }
            return false;
        };
        // The first kind that matches ends the chain, so a part gives at most one artifact, with
        // image before audio before video before file.
        if (take("image", {"image_url", "image"}, "image_url") || take("audio", {"audio", "audio_url", "input_audio"}, "audio") ||
            take("video", {"video", "video_url"}, "video"))
            continue;
        // Mirrors the file parts that buildChatBody writes: the data may sit in `file_data`, and
        // the MIME type stands beside `file`, not inside it. An empty url may be added here;
        // answerArtifacts drops it.
        const Json& file = objectAt(part, "file");
        auto url = textField(file, "url");
        if (!url)
            url = textField(file, "file_data");
        if (url)
            artifacts.push_back(ProducedArtifact{"document", *url, textField(part, "mime"), std::nullopt});
    }
}

// Entries without a url are skipped, since nothing could be fetched for them. The id is kept
// because it is what answerArtifacts prefers when it looks for duplicates.
std::vector<ProducedArtifact> metaArtifacts(const Json& meta)
{
    std::vector<ProducedArtifact> out;
    const Json& list = listAt(meta, "artifacts");
    if (!list.is_array())
        return out;
    for (const auto& item : list) {
        auto url = textField(item, "url");
        if (!url || url->empty())
            continue;
        out.push_back(ProducedArtifact{textOr(item, "kind", "document"), *url, textField(item, "mime"), textField(item, "id")});
    }
    return out;
}

// The three counts are read independently; the total is the one reported, not a sum of the other
// two.
gateway::TokenUsage readUsage(const Json& usage)
{
    gateway::TokenUsage out;
    out.inputTokens = integerField(usage, "prompt_tokens");
    out.outputTokens = integerField(usage, "completion_tokens");
    out.totalTokens = integerField(usage, "total_tokens");
    return out;
}

/// The delta's content of a streamed choice, or the message's of a whole one; null when there is none.
const Json* choiceContent(const Json& choice)
{
    // An object under `message` settles the choice: `delta` is not consulted even when that
    // message has no content.
    const Json& message = objectAt(choice, "message");
    return message.is_object() ? fieldOf(message, "content") : fieldOf(objectAt(choice, "delta"), "content");
}

} // namespace

// The slash is part of the prefix, so "kestrivel/x" matches while "kestrivel-x" does not.
bool isRuntimeModelEntryId(const std::string& id)
{
    return id == "kestrivel" || id.rfind("kestrivel/", 0) == 0;
}

// Fills each row from the most specific source down: what the entry's `kestrivel` object says,
// then the built-in row or the parsed id, then the defaults of the class. Entries whose id is not
// a runtime mode are skipped.
std::vector<KestrivelModeRow> modeRowsFromModelsList(const Json& body)
{
    std::vector<KestrivelModeRow> rows;
    const Json& data = listAt(body, "data");
    if (!data.is_array())
        return rows;
    // Held for the whole loop because `known` points into this list.
    const auto builtIns = gateway::builtInKestrivelModeRows();
    for (const auto& entry : data) {
        auto id = textField(entry, "id");
        if (!id || !isRuntimeModelEntryId(*id))
            continue;
        const Json& k = objectAt(entry, "kestrivel");
        auto builtIn = std::find_if(builtIns.begin(), builtIns.end(), [&](const auto& row) { return row.id == *id; });
        const KestrivelModeRow* known = builtIn == builtIns.end() ? nullptr : &*builtIn;
        const auto spec = gateway::parseKestrivelModeId(*id);
        KestrivelModeRow row;
        row.id = *id;
        row.known = known != nullptr;
        // A class given by the entry replaces the one parsed from the id, even when it ends up
        // empty: "detect", "none", "null" or a value that is not text, such as a number, all mean
        // no class. Only a missing field falls back to the id.
        if (const Json* modeClass = fieldOf(k, "class")) {
            std::string c = modeClass->is_string() ? js::lowerForMatching(js::jsTrim(modeClass->get<std::string>())) : "";
            row.modeClass = (c == "detect" || c == "none" || c == "null") ? "" : c;
        } else {
            row.modeClass = spec.modeClass;
        }
        // Null when the class is empty or not in the table; the general defaults below then apply.
        const gateway::KestrivelClassInfo* info = gateway::findKestrivelClass(row.modeClass);
        row.name = textOr(k, "name", known ? known->name : *id);
        row.description = textOr(k, "description", known ? known->description : info ? std::string(info->description) : "");
        row.disposition = textOr(k, "disposition", spec.disposition);
        // Any array counts as an answer, even an empty one, so the runtime can state that a list
        // has no entries. The fallback is for a field that is missing or not an array.
        auto listOr = [&](const char* key, std::vector<std::string> fallback) {
            return listAt(k, key).is_array() ? textList(k, key) : fallback;
        };
        // Defaults for a row without a known class: text in, text out, the chat endpoint and,
        // further down, every disposition.
        std::vector<std::string> allowed, accepts{"text"}, endpoints{"chat"};
        std::string produces = "text";
        if (info) {
            // Emptied first, or the general "text" and "chat" would stay in front of the class's
            // own values.
            accepts.clear();
            endpoints.clear();
            for (const auto& d : gateway::kestrivelDispositions())
                if (gateway::kestrivelClassAllows(info->id, d))
                    allowed.push_back(d);
            for (auto a : info->accepts)
                accepts.emplace_back(a);
            for (auto e : info->endpoints)
                endpoints.emplace_back(e);
            produces = std::string(info->produces);
        } else {
            allowed = gateway::kestrivelDispositions();
        }
        row.dispositions = listOr("dispositions", allowed);
        row.accepts = listOr("accepts", accepts);
        row.produces = textOr(k, "produces", produces);
        row.endpoints = listOr("endpoints", endpoints);
        std::string availability = textOr(k, "availability", "ready");
        static const std::set<std::string> AVAILABILITIES = {"ready", "admittable", "cloud", "unavailable"};
        // A word outside the set is read as "ready", the same as a missing field, so a row holds
        // one of these four values.
        row.availability = AVAILABILITIES.contains(availability) ? availability : "ready";
        row.gate = textField(k, "gate");
        row.why = textField(k, "why");
        rows.push_back(std::move(row));
    }
    return rows;
}

// `classes` is used when it is an array, even an empty one; otherwise `data` is tried. Entries
// that are neither a text nor an object with a textual `class` are dropped, and an answer with
// neither list gives an empty array.
Json classEntriesOf(const Json& body)
{
    Json classes = Json::array();
    const Json& list = listAt(body, "classes").is_array() ? listAt(body, "classes") : listAt(body, "data");
    if (list.is_array()) {
        for (const auto& entry : list) {
            if (entry.is_string())
                classes.push_back(Json{{"class", entry}});
            else if (textField(entry, "class"))
                classes.push_back(entry);
        }
    }
    return classes;
}

// Sends an optional system message and one user message whose content is a list of parts in fixed
// order: the prompt, then `imageUrls`, then the attachments. Attachments without a url, or of a
// kind not handled below, are left out silently.
Json buildChatBody(const ChatRequest& request)
{
    const auto spec = gateway::parseKestrivelModeId(request.modelId);
    Json messages = Json::array();
    if (request.systemInstruction && !request.systemInstruction->empty())
        messages.push_back(Json{{"role", "system"}, {"content", *request.systemInstruction}});
    Json parts = Json::array();
    parts.push_back(Json{{"type", "text"}, {"text", request.prompt}});
    for (const auto& url : request.imageUrls)
        if (!url.empty())
            parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", url}}}});
    if (gateway::attachmentCount(request.attachments) > 0) {
        for (const auto& attachment : *request.attachments) {
            auto url = textField(attachment, "url");
            if (!url || url->empty())
                continue;
            std::string kind = textOr(attachment, "kind");
            if (kind == "image") {
                parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", *url}}}});
            } else if (kind == "audio") {
                // An input_audio part carries the bare data, not a URL, so all up to the first
                // comma is cut: "data:audio/wav;base64,AAAA" becomes "AAAA". A text without a
                // comma is sent as it is.
                auto comma = url->find(',');
                std::string data = comma == std::string::npos ? *url : url->substr(comma + 1);
                parts.push_back(Json{{"type", "input_audio"},
                                     {"input_audio", Json{{"data", data}, {"format", audioFormat(attachment, *url)}}}});
            } else if (kind == "video" || kind == "document") {
                // Here the data URL goes out whole in `file_data`, so the type is stated
                // separately; the fallback depends on the kind.
                std::string mime = textOr(attachment, "mime", kind == "video" ? "video/mp4" : "application/octet-stream");
                Json file = Json::object();
                if (auto name = textField(attachment, "filename"))
                    file["filename"] = *name;
                file["file_data"] = *url;
                parts.push_back(Json{{"type", "file"}, {"mime", mime}, {"file", file}});
            }
        }
    }
    messages.push_back(Json{{"role", "user"}, {"content", parts}});

    Json body = Json::object();
    // The id parsed out of the requested mode is sent, which need not be the text the caller
    // passed.
    body["model"] = spec.wireId;
    body["messages"] = messages;
    body["stream"] = request.stream;
    body["temperature"] = request.temperature.value_or(DEFAULT_TEMPERATURE);
    body["max_tokens"] = request.maxTokens.value_or(DEFAULT_MAX_TOKENS);
    auto accept = textList(request.extras, "accept");
    if (!accept.empty()) {
        // Text stays among the modalities whatever else is asked for: an `accept` of "image" gives
        // ["text", "image"]. Without `accept` the field is left out altogether.
        Json modalities = Json::array({"text"});
        for (const auto& kind : accept)
            modalities.push_back(kind);
        body["modalities"] = modalities;
    }
    if (auto cluster = textField(request.extras, "cluster"); cluster && !cluster->empty())
        body["cluster"] = *cluster;
    if (flagField(request.extras, "persist"))
        body["persist"] = true;
    return body;
}

// `accept`, `cluster` and `persist` also shape the body in buildChatBody, so a change to one of
// them usually concerns both places. The rest travel as headers alone.
net::Headers extrasHeaders(const Json& extras)
{
    net::Headers headers;
    if (auto accept = textList(extras, "accept"); !accept.empty()) {
        // Joined with commas and no spaces: "image" and "audio" give "image,audio". Unlike the
        // body's modalities, "text" is not added.
        std::string joined;
        for (size_t i = 0; i < accept.size(); ++i)
            joined += (i ? "," : "") + accept[i];
        headers.emplace_back("kestrivel-accept", joined);
    }
    if (auto intent = textField(extras, "intent"))
        headers.emplace_back("kestrivel-intent", *intent);
    if (auto cluster = textField(extras, "cluster"))
        headers.emplace_back("kestrivel-cluster", *cluster);
    // A flag that is off sends no header at all rather than a "0"; the same goes for the flags
    // below.
    if (flagField(extras, "persist"))
        headers.emplace_back("kestrivel-persist", "1");
    if (flagField(extras, "inline"))
        headers.emplace_back("kestrivel-inline", "1");
    if (flagField(extras, "trace"))
        headers.emplace_back("kestrivel-trace", "on");
    if (auto split = textField(extras, "tierSplit"))
        headers.emplace_back("kestrivel-tier-split", *split);
    return headers;
}

void readChatCompletion(const std::string& raw, ChatResult& result, std::vector<ProducedArtifact>& contentArtifacts)
{
    // Broken JSON comes back as a discarded value instead of a parser exception, so it ends in the
    // same user message as JSON that is not an object. An object without choices passes and adds
    // no text.
    Json json = parseJsonOrDiscarded(raw);
    if (json.is_discarded() || !json.is_object())
        throw gateway::ProviderError("Kestrivel Runtime answered with something that is not a chat completion.");
    const Json& choices = listAt(json, "choices");
    // Reads the first choice and ignores any others.
    if (choices.is_array() && !choices.empty())
        if (const Json* content = choiceContent(choices[0]))
            readContent(*content, result.text, contentArtifacts);
    // Overwritten only when the answer names a model, so a value the caller put there beforehand
    // survives.
    if (auto model = textField(json, "model"))
        result.modelId = *model;
    result.usage = readUsage(objectAt(json, "usage"));
    if (objectAt(json, "kestrivel").is_object())
        result.kestrivel = json["kestrivel"];
}

// Metadata entries go first, so when two entries count as the same, the one from the metadata is
// kept. Order is otherwise preserved.
std::vector<ProducedArtifact> answerArtifacts(const Json& kestrivel, std::vector<ProducedArtifact> contentArtifacts)
{
    std::vector<ProducedArtifact> all = metaArtifacts(kestrivel);
    all.insert(all.end(), std::make_move_iterator(contentArtifacts.begin()), std::make_move_iterator(contentArtifacts.end()));
    std::vector<ProducedArtifact> out;
    std::set<std::string> seen;
    for (auto& artifact : all) {
        if (artifact.url.empty())
            continue;
        // Entries with equal ids are one even if their urls differ; without an id the url decides.
        // The prefixes keep an id from matching another entry's url.
        std::string identity = artifact.id ? "id:" + *artifact.id : "url:" + artifact.url;
        if (!seen.insert(identity).second)
            continue;
        out.push_back(std::move(artifact));
    }
    return out;
}

// Keeps references to the request's two callbacks, the result and the artifact list instead of
// copies, so all of them must outlive the fold and the request must not be a temporary.
ChatStreamFold::ChatStreamFold(const ChatRequest& request, ChatResult& result, std::vector<ProducedArtifact>& contentArtifacts)
    : m_onToken(request.onToken), m_onProgress(request.onProgress), m_result(result), m_contentArtifacts(contentArtifacts)
{
}

void ChatStreamFold::line(std::string_view raw)
{
    // Lines are split at the line feed alone, so a stream with CRLF endings leaves a carriage
    // return here.
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    // Event names, comments and the blank lines between events are passed over; each data line is
    // taken as a complete JSON event by itself.
    if (!raw.starts_with("data:"))
        return;
    std::string rest = js::jsTrim(raw.substr(5));
    // The end marker is merely skipped; it does not close the fold, and later lines would still be
    // read.
    if (rest.empty() || rest == "[DONE]")
        return;
    // One unreadable event is dropped and the stream goes on, whereas readChatCompletion throws
    // for an unreadable answer.
    Json event = parseJsonOrDiscarded(rest);
    if (event.is_discarded() || !event.is_object())
        return;
    const Json& kestrivel = objectAt(event, "kestrivel");
    const Json* progress = fieldOf(kestrivel, "progress");
    if (progress && !progress->is_null() && m_onProgress)
        m_onProgress(*progress);
    const Json& choices = listAt(event, "choices");
    if (choices.is_array() && !choices.empty()) {
        if (const Json* content = fieldOf(objectAt(choices[0], "delta"), "content")) {
            // Tokens are raised for plain text only. Content that comes as a list of parts still
            // reaches the result through readContent, but without a token call.
            if (m_onToken && content->is_string() && !content->get_ref<const std::string&>().empty())
                m_onToken(content->get_ref<const std::string&>());
            readContent(*content, m_result.text, m_contentArtifacts);
        }
    }
    if (auto model = textField(event, "model"))
        m_result.modelId = std::move(*model);
    // Replaced only when the event carries a usage object, so later events without one do not wipe
    // the counts.
    if (const Json& usage = objectAt(event, "usage"); usage.is_object())
        m_result.usage = readUsage(usage);
    // Progress events are passing news and stay out of the metadata. Other events merge key by key
    // and the later value wins: {"a":1} followed by {"a":2,"b":3} leaves {"a":2,"b":3}.
    if (kestrivel.is_object() && !kestrivel.contains("progress"))
        for (auto& [key, value] : event["kestrivel"].items())
            m_result.kestrivel[key] = std::move(value);
}

// Bytes may be cut anywhere, even inside a UTF-8 character, because a line is read only once its
// line feed is there. After "data: {}\nda" the first line has been read and "da" waits for the
// next call.
void ChatStreamFold::feed(std::string_view bytes)
{
    m_pending.append(bytes);
    // This view points into m_pending, so the buffer must not change during the loop; a callback
    // must therefore not feed the same fold.
    std::string_view rest(m_pending);
    for (size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
        line(rest.substr(0, lf));
        rest.remove_prefix(lf + 1);
    }
    // The lines read are removed in one go after the loop, which moves the unread tail once
    // instead of once per line.
    m_pending.erase(0, m_pending.size() - rest.size());
}

void ChatStreamFold::finish()
{
    // The exchange empties the buffer, so a second call finds nothing to read.
    if (!m_pending.empty())
        line(std::exchange(m_pending, {}));
}

} // namespace zornes::runtime
