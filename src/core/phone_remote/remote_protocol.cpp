#include "core/phone_remote/remote_protocol.hpp"

#include "core/foundation/json_fields.hpp"

namespace zornes::phone_remote {

namespace {

/// The longest piece of `text` from `from` of at most `limit` bytes that ends on a UTF-8 character boundary.
std::size_t pieceLength(std::string_view text, std::size_t from, std::size_t limit)
{
    std::size_t length = std::min(limit, text.size() - from);
    if (from + length == text.size())
        return length;
    // Step back over continuation bytes (10xxxxxx) so no character is split.
    std::size_t cut = length;
    while (cut > 0 && (static_cast<unsigned char>(text[from + cut]) & 0xC0) == 0x80)
        --cut;
    return cut > 0 ? cut : length;
}

PhoneMessage invalid(std::string_view text)
{
    return PhoneMessage{PhoneMessage::Kind::Invalid, {}, std::string(text)};
}

std::string shortType(const std::string& type)
{
    constexpr std::size_t LIMIT = 40;
    return type.size() > LIMIT ? type.substr(0, LIMIT) + "…" : type;
}

} // namespace

// ---- reading the phone's messages -------------------------------------------

PhoneMessage ChunkJoiner::read(std::string_view text)
{
    if (text.size() > MAX_MESSAGE_BYTES)
        return invalid(MESSAGE_TOO_LARGE_TEXT);
    Json message = parseJsonOrDiscarded(text);
    if (message.is_object() && textOr(message, "type") == "chunk")
        return readChunk(message);
    if (m_id) {
        // A whole message in the middle of a chunked one: the chunked one is lost.
        m_id.reset();
        m_text.clear();
    }
    return readWhole(text);
}

PhoneMessage ChunkJoiner::readWhole(std::string_view text) const
{
    if (text.size() > MAX_MESSAGE_BYTES)
        return invalid(MESSAGE_TOO_LARGE_TEXT);
    Json message = parseJsonOrDiscarded(text);
    if (message.is_discarded() || !message.is_object())
        return invalid(NOT_JSON_TEXT);
    const Json* type = fieldOf(message, "type");
    if (!type || !type->is_string())
        return invalid("The message has no type.");
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "pong")
        return PhoneMessage{PhoneMessage::Kind::Pong, {}, {}};
    if (name == "submit-prompt" || name == "enhance-prompt") {
        const Json* prompt = fieldOf(message, "prompt");
        if (!prompt || !prompt->is_string())
            return invalid(PROMPT_NOT_TEXT);
        const std::string& value = prompt->get_ref<const std::string&>();
        if (value.size() > MAX_PROMPT_BYTES)
            return invalid(PROMPT_TOO_LONG_TEXT);
        auto kind = name == "submit-prompt" ? PhoneMessage::Kind::SubmitPrompt : PhoneMessage::Kind::EnhancePrompt;
        return PhoneMessage{kind, value, {}};
    }
    if (name == "chunk")
        return invalid(BROKEN_CHUNK_TEXT);
    return invalid("The desktop does not know the message type \"" + shortType(name) + "\".");
}

PhoneMessage ChunkJoiner::readChunk(const Json& chunk)
{
    auto id = textField(chunk, "id");
    auto index = integerField(chunk, "index");
    auto count = integerField(chunk, "count");
    auto data = textField(chunk, "data");
    auto drop = [this] {
        m_id.reset();
        m_text.clear();
        return invalid(BROKEN_CHUNK_TEXT);
    };
    if (!id || !index || !count || !data || *count < 1 || *index < 0 || *index >= *count)
        return drop();
    if (*index == 0 && m_refused == *id)
        m_refused.reset(); // the same id again: a new message
    if (m_refused && *m_refused == *id) {
        // The rest of a message already refused: it was answered once.
        if (*index + 1 == *count)
            m_refused.reset();
        return PhoneMessage{PhoneMessage::Kind::Partial, {}, {}};
    }
    if (*index == 0) {
        m_id = *id;
        m_next = 0;
        m_count = *count;
        m_text.clear();
    }
    if (!m_id || *m_id != *id || *index != m_next || *count != m_count) {
        // The broken message is answered once; its later chunks pass in silence.
        m_refused = m_id ? *m_id : *id;
        return drop();
    }
    if (m_text.size() + data->size() > MAX_MESSAGE_BYTES) {
        m_id.reset();
        m_text.clear();
        m_refused = *id;
        return invalid(MESSAGE_TOO_LARGE_TEXT);
    }
    m_text += *data;
    ++m_next;
    if (m_next < m_count)
        return PhoneMessage{PhoneMessage::Kind::Partial, {}, {}};
    std::string whole = std::move(m_text);
    m_id.reset();
    m_text.clear();
    return readWhole(whole);
}

// ---- framing the desktop's messages -----------------------------------------

std::vector<std::string> frameMessage(const Json& message, std::string_view chunkId)
{
    std::string text = dumpJson(message);
    if (text.size() <= MAX_FRAME_BYTES)
        return {text};
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = pieceLength(text, at, CHUNK_PIECE_BYTES);
        pieces.push_back(text.substr(at, length));
        at += length;
    }
    std::vector<std::string> frames;
    frames.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i)
        frames.push_back(dumpJson(Json{{"type", "chunk"},
                                       {"id", std::string(chunkId)},
                                       {"index", i},
                                       {"count", pieces.size()},
                                       {"data", pieces[i]}}));
    return frames;
}

Json errorMessage(std::string_view text) { return Json{{"type", "error"}, {"text", std::string(text)}}; }
Json ackMessage(std::string_view text) { return Json{{"type", "ack"}, {"text", std::string(text)}}; }
Json enhancedMessage(std::string_view enhanced) { return Json{{"type", "enhanced"}, {"enhanced", std::string(enhanced)}}; }
Json pingMessage(int64_t at) { return Json{{"type", "ping"}, {"at", at}}; }

Json typedMessage(std::string_view type, const Json& fields)
{
    Json message{{"type", std::string(type)}};
    if (fields.is_object())
        for (const auto& [key, value] : fields.items())
            if (key != "type")
                message[key] = value;
    return message;
}

Json LiveTaskStates::fold(const Json& event)
{
    std::string runId = textOr(event, "runId");
    if (const Json* view = fieldOf(event, "view"); view && view->is_object()) {
        m_runId = runId;
        m_states = objectField(*view, "taskStates");
    } else {
        if (runId != m_runId) {
            m_runId = runId;
            m_states = Json::object();
        }
        const Json& changed = objectAt(objectAt(event, "changes"), "taskStates");
        if (changed.is_object())
            for (const auto& [id, state] : changed.items())
                m_states[id] = state;
    }
    if (!m_states.is_object())
        m_states = Json::object();
    return runStateOfView(m_runId, Json{{"taskStates", m_states}});
}

Json LiveTaskStates::ended(std::string_view runId, std::string_view status) const
{
    Json state = runStateOfView(runId, Json{{"taskStates", runId == m_runId ? m_states : Json::object()}});
    state["status"] = std::string(status);
    return state;
}

std::optional<std::string> phoneEndStatus(std::string_view recordStatus)
{
    if (recordStatus == "error")
        return "failed";
    if (recordStatus == "cancelled")
        return "aborted";
    return std::nullopt;
}

Json runStateOfView(std::string_view runId, const Json& view)
{
    int64_t done = 0;
    int64_t total = 0;
    bool running = false;
    const Json& states = objectAt(view, "taskStates");
    if (states.is_object())
        for (const auto& [id, state] : states.items()) {
            ++total;
            std::string status = textOr(state, "status");
            if (status == "done")
                ++done;
            else if (status == "running")
                running = true;
        }
    std::string status = running ? "running" : (total > 0 && done == total ? "complete" : "queued");
    return Json{{"runId", runId.empty() ? std::string("—") : std::string(runId)},
                {"status", status},
                {"done", done},
                {"total", total}};
}

} // namespace zornes::phone_remote
