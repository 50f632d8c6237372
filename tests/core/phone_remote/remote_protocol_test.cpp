#include "core/phone_remote/remote_protocol.hpp"

#include <gtest/gtest.h>

namespace zornes::phone_remote {
namespace {

using Kind = PhoneMessage::Kind;

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::string submit(const std::string& prompt) { return dumpJson(Json{{"type", "submit-prompt"}, {"prompt", prompt}}); }

TEST(RemoteProtocol, EachPhoneMessageIsReadOrAnsweredWithAClearError)
{
    struct Case {
        std::string name;
        std::string text;
        Kind kind;
        std::string promptOrError;
    };
    const std::string megabyte = repeated("x", 1024 * 1024);
    const std::vector<Case> cases = {
        {"submit", R"({"type":"submit-prompt","prompt":"Build a site","attachments":["a.txt"]})", Kind::SubmitPrompt,
         "Build a site"},
        {"enhance", R"({"type":"enhance-prompt","prompt":"make it nice"})", Kind::EnhancePrompt, "make it nice"},
        {"pong", R"({"type":"pong","at":5})", Kind::Pong, ""},
        {"not json", "{type: submit", Kind::Invalid, std::string(NOT_JSON_TEXT)},
        {"not an object", "[1,2]", Kind::Invalid, std::string(NOT_JSON_TEXT)},
        {"no type", R"({"prompt":"x"})", Kind::Invalid, "The message has no type."},
        {"unknown type", R"({"type":"format-disk"})", Kind::Invalid,
         "The desktop does not know the message type \"format-disk\"."},
        {"prompt not text", R"({"type":"submit-prompt","prompt":42})", Kind::Invalid, std::string(PROMPT_NOT_TEXT)},
        {"enhance without prompt", R"({"type":"enhance-prompt"})", Kind::Invalid, std::string(PROMPT_NOT_TEXT)},
        {"1 MB prompt", submit(megabyte), Kind::Invalid, std::string(MESSAGE_TOO_LARGE_TEXT)},
        {"100 KB prompt", submit(repeated("y", 100 * 1024)), Kind::Invalid, std::string(PROMPT_TOO_LONG_TEXT)},
        {"a lone chunk of nothing", R"({"type":"chunk"})", Kind::Invalid, std::string(BROKEN_CHUNK_TEXT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkJoiner joiner;
        PhoneMessage message = joiner.read(c.text);
        EXPECT_EQ(message.kind, c.kind);
        EXPECT_EQ(message.kind == Kind::Invalid ? message.error : message.prompt, c.promptOrError);
    }
}

TEST(RemoteProtocol, ALargeMessageCrossesInChunksThatFitTheChannelAndJoinsUnchanged)
{
    // Characters of one to four bytes and characters that JSON escapes, so pieces must not split them.
    std::string prompt = repeated("aé€😀\"\\\n", 4500);
    ASSERT_LE(prompt.size(), MAX_PROMPT_BYTES);
    Json message{{"type", "submit-prompt"}, {"prompt", prompt}};
    ASSERT_GT(dumpJson(message).size(), MAX_FRAME_BYTES);

    std::vector<std::string> frames = frameMessage(message, "m1");
    ASSERT_GT(frames.size(), 1u);
    ChunkJoiner joiner;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(frames[i].size(), MAX_FRAME_BYTES);
        PhoneMessage read = joiner.read(frames[i]);
        if (i + 1 < frames.size()) {
            EXPECT_EQ(read.kind, Kind::Partial);
        } else {
            EXPECT_EQ(read.kind, Kind::SubmitPrompt);
            EXPECT_EQ(read.prompt, prompt);
        }
    }
    // A message that fits travels whole.
    EXPECT_EQ(frameMessage(Json{{"type", "ack"}, {"text", "Sent"}}, "m2"),
              std::vector<std::string>{R"({"type":"ack","text":"Sent"})"});
}

TEST(RemoteProtocol, BrokenOrOversizedChunkedMessagesAreRefusedAndTheNextMessageStillReads)
{
    std::vector<std::string> frames = frameMessage(Json{{"type", "submit-prompt"}, {"prompt", repeated("\"", 30000) + repeated("z", 10000)}}, "c");
    ASSERT_GE(frames.size(), 3u);
    std::vector<std::string> skipped = frames;
    skipped.erase(skipped.begin() + 1);
    std::vector<std::string> foreign = frames;
    Json other = parseJsonOrDiscarded(foreign[1]);
    other["id"] = "someone-else";
    foreign[1] = dumpJson(other);
    // A megabyte prompt sent in chunks passes the message limit while it is joined.
    std::vector<std::string> huge = frameMessage(Json{{"type", "submit-prompt"}, {"prompt", repeated("h", 1024 * 1024)}}, "h");

    struct Case {
        std::string name;
        std::vector<std::string> frames;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{{"a chunk missing", skipped, std::string(BROKEN_CHUNK_TEXT)},
                                           {"a chunk of another message", foreign, std::string(BROKEN_CHUNK_TEXT)},
                                           {"1 MB in chunks", huge, std::string(MESSAGE_TOO_LARGE_TEXT)}}) {
        SCOPED_TRACE(c.name);
        ChunkJoiner joiner;
        std::vector<std::string> errors;
        for (const std::string& frame : c.frames) {
            PhoneMessage read = joiner.read(frame);
            EXPECT_NE(read.kind, Kind::SubmitPrompt);
            if (read.kind == Kind::Invalid)
                errors.push_back(read.error);
        }
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << "one message, one answer";
        PhoneMessage next = joiner.read(R"({"type":"submit-prompt","prompt":"after"})");
        EXPECT_EQ(next.kind, Kind::SubmitPrompt);
        EXPECT_EQ(next.prompt, "after");
    }
}

TEST(RemoteProtocol, TheRunStateFollowsTheLiveViewsTasks)
{
    auto view = [](std::vector<std::string> statuses) {
        Json states = Json::object();
        for (std::size_t i = 0; i < statuses.size(); ++i)
            states["t" + std::to_string(i)] = Json{{"status", statuses[i]}};
        return Json{{"taskStates", states}};
    };
    struct Case {
        std::string runId;
        Json view;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"r1", view({"queued", "running", "done"}), {{"runId", "r1"}, {"status", "running"}, {"done", 1}, {"total", 3}}},
        {"r1", view({"done", "done"}), {{"runId", "r1"}, {"status", "complete"}, {"done", 2}, {"total", 2}}},
        {"r1", view({"done", "failed"}), {{"runId", "r1"}, {"status", "queued"}, {"done", 1}, {"total", 2}}},
        {"", view({}), {{"runId", "—"}, {"status", "queued"}, {"done", 0}, {"total", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dumpJson(c.view));
        EXPECT_EQ(runStateOfView(c.runId, c.view), c.expected);
    }
    // The live events: a whole view first, then only the states that changed.
    LiveTaskStates live;
    EXPECT_EQ(live.fold(Json{{"runId", "r2"}, {"view", view({"queued", "queued"})}}),
              (Json{{"runId", "r2"}, {"status", "queued"}, {"done", 0}, {"total", 2}}));
    EXPECT_EQ(live.fold(Json{{"runId", "r2"}, {"changes", {{"taskStates", {{"t0", {{"status", "running"}}}}}}}}),
              (Json{{"runId", "r2"}, {"status", "running"}, {"done", 0}, {"total", 2}}));
    EXPECT_EQ(live.fold(Json{{"runId", "r2"}, {"changes", {{"taskStates", {{"t0", {{"status", "done"}}}, {"t1", {{"status", "done"}}}}}}}}),
              (Json{{"runId", "r2"}, {"status", "complete"}, {"done", 2}, {"total", 2}}));
    EXPECT_EQ(live.fold(Json{{"runId", "r2"}, {"changes", {{"blackboard", {{"k", "v"}}}}}}),
              (Json{{"runId", "r2"}, {"status", "complete"}, {"done", 2}, {"total", 2}}));
    EXPECT_EQ(typedMessage("run-state", Json{{"type", "x"}, {"runId", "r"}}), (Json{{"type", "run-state"}, {"runId", "r"}}));

    // A run's end: the phone's word for it, with the tasks last told of for the run followed.
    const std::vector<std::pair<std::string, std::optional<std::string>>> ends = {
        {"error", "failed"}, {"cancelled", "aborted"}, {"complete", std::nullopt}, {"executing", std::nullopt}};
    for (const auto& [record, phone] : ends)
        EXPECT_EQ(phoneEndStatus(record), phone) << record;
    EXPECT_EQ(live.ended("r2", "failed"), (Json{{"runId", "r2"}, {"status", "failed"}, {"done", 2}, {"total", 2}}));
    EXPECT_EQ(live.ended("other", "aborted"), (Json{{"runId", "other"}, {"status", "aborted"}, {"done", 0}, {"total", 0}}));
}

} // namespace
} // namespace zornes::phone_remote
