#pragma once
// The messages of the phone remote's data channel "zorne-remote": reading what
// the phone sends (untrusted: every malformed, unknown or oversized message is
// answered with a clear "error" message) and cutting what the desktop sends
// into frames that fit the channel. Pure; any thread.
//
// Wire format, one JSON object per channel message:
//   phone → desktop  {"type":"submit-prompt","prompt"} (an older page's "attachments" is ignored)
//                    {"type":"enhance-prompt","prompt"}
//                    {"type":"pong","at"?}            answer to a heartbeat
//   desktop → phone  {"type":"enhanced","enhanced"} {"type":"run-state",...}
//                    {"type":"mission-progress",...} {"type":"ack","text"}
//                    {"type":"error","text"}         {"type":"ping","at"}
//   either way       {"type":"chunk","id","index","count","data"}: a message whose
//                    text passes MAX_FRAME_BYTES travels as `count` chunks in order
//                    (index 0 .. count-1); the receiver joins the `data` texts and
//                    reads the result as one message.

#include "core/foundation/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::phone_remote {

inline constexpr const char* CHANNEL_LABEL = "zorne-remote";
/// Neither end of the channel passes a larger message.
inline constexpr std::size_t MAX_FRAME_BYTES = 64 * 1024;
/// The text of one chunk; escaped as JSON it stays far below MAX_FRAME_BYTES.
inline constexpr std::size_t CHUNK_PIECE_BYTES = 8 * 1024;
/// The largest message the desktop reads from the phone, joined from its chunks.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 256 * 1024;
/// The longest prompt the desktop accepts from the phone.
inline constexpr std::size_t MAX_PROMPT_BYTES = 64 * 1024;

inline constexpr std::string_view NOT_JSON_TEXT = "The desktop could not read that message (not JSON).";
inline constexpr std::string_view MESSAGE_TOO_LARGE_TEXT =
    "That message is too large for the desktop (at most 256 KB).";
inline constexpr std::string_view PROMPT_TOO_LONG_TEXT =
    "That prompt is too long for the remote (at most 64 KB); shorten it and send again.";
inline constexpr std::string_view PROMPT_NOT_TEXT = "The prompt must be text.";
inline constexpr std::string_view BROKEN_CHUNK_TEXT = "A chunked message arrived incomplete; send it again.";

/// What one channel message from the phone asks of the desktop.
struct PhoneMessage {
    enum class Kind {
        SubmitPrompt,
        EnhancePrompt,
        Pong,
        /// A chunk was kept; the message is not complete yet.
        Partial,
        /// The phone receives `error` and nothing else happens.
        Invalid,
    };
    Kind kind = Kind::Invalid;
    std::string prompt;
    /// For Invalid: the text of the "error" message sent back.
    std::string error;
};

/// Joins the chunks of one message from the phone; one message at a time, as the channel is ordered.
class ChunkJoiner {
public:
    /// Reads one channel message.
    PhoneMessage read(std::string_view text);

private:
    PhoneMessage readWhole(std::string_view text) const;
    PhoneMessage readChunk(const Json& chunk);

    std::optional<std::string> m_id;
    /// A chunked message refused for its size: its remaining chunks pass in silence.
    std::optional<std::string> m_refused;
    int64_t m_next = 0;
    int64_t m_count = 0;
    std::string m_text;
};

/// The channel frames of one message: the message itself when it fits, else its chunks under `chunkId`.
std::vector<std::string> frameMessage(const Json& message, std::string_view chunkId);

/// Message builders of the desktop's side.
Json errorMessage(std::string_view text);
Json ackMessage(std::string_view text);
Json enhancedMessage(std::string_view enhanced);
Json pingMessage(int64_t at);
/// {"type": type} followed by the fields of `fields` (an object; anything else adds nothing).
Json typedMessage(std::string_view type, const Json& fields);

/// The task states of the run the live events last told of: the first event of a run carries its
/// whole view, every later one only the states that changed.
class LiveTaskStates {
public:
    /// Folds one "runs.live" event ({runId, view} or {runId, changes}) in; gives the run state it makes.
    Json fold(const Json& event);
    /// The run state of a run that ended with the phone's `status` ("failed", "aborted"): the tasks last
    /// told of when it is the run followed, else none.
    Json ended(std::string_view runId, std::string_view status) const;

private:
    std::string m_runId;
    Json m_states = Json::object();
};

/// What the phone shows for a run record's final status: "failed" for "error", "aborted" for
/// "cancelled"; nothing for any other status (a complete run reads as complete from its live view).
std::optional<std::string> phoneEndStatus(std::string_view recordStatus);

/// The run state the phone follows, from a live run view: running while any task runs, complete when
/// every task is done and there is at least one, else queued.
Json runStateOfView(std::string_view runId, const Json& view);

} // namespace zornes::phone_remote
