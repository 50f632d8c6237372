/*
 * Checks what is cut from a log line before it is handed on. A secret is recognised either by its
 * shape or surroundings or because it was registered, and the text around it stays readable. The
 * logger test reads through a sink of its own, so it sees the finished message as a sink gets it.
 */
#include "core/foundation/logger.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zornes::log {
namespace {

TEST(Redaction, CutsSecretsOutOfLines)
{
    // This text has none of the shapes the other cases rely on, so its case passes only because it
    // is registered before redact runs.
    addSecret("my-registered-secret-42");
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Authorization: Bearer abcdefghijklmnop", "Authorization: [redacted]"},
        {"GET /v1?alt=sse&key=AIzaSyD-1234567890abcdefghijklmnopqrs&x=1", "GET /v1?alt=sse&key=[redacted]&x=1"},
        {"x-goog-api-key: secretvalue123", "x-goog-api-key: [redacted]"},
        {"using sk-proj-ABCDEFGHIJKLMNOPQRST now", "using [redacted] now"},
        {"value my-registered-secret-42 leaked", "value [redacted] leaked"},
        {"nothing secret here: key points", "nothing secret here: key points"},
        // Each kind alone, in the case and punctuation it may come in.
        {"sent BeArEr abcdefgh12345 along", "sent BeArEr [redacted] along"},
        {"retry ;ACCESS_TOKEN=abc123 later", "retry ;ACCESS_TOKEN=[redacted] later"},
        {"token=abc123 with no separator before it", "token=abc123 with no separator before it"},
        {"AUTHORIZATION=Basic dXNlcjpwYXNz end", "AUTHORIZATION=[redacted] end"},
        {"a key AIza0123456789abcdefghijklmnopqrstuv here", "a key [redacted] here"},
        {"short sk-abc and ask-ABCDEFGHIJKLMNOPQRST stay", "short sk-abc and ask-ABCDEFGHIJKLMNOPQRST stay"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact(c.input), c.expected);
    }
}

TEST(Logger, SinkReceivesRedactedLineWithPrefix)
{
    std::vector<LogLine> lines;
    auto previous = setSink([&](const LogLine& line) { lines.push_back(line); });
    // The word Bearer comes from the format and the token from an argument, so the pair exists
    // only once the message is formatted.
    info("[cloudModelService]", "calling {} with Bearer {}", "openai", "tok_abcdefghijklmnopqrstu");
    setSink(previous);
    // An assert rather than an expect, because indexing an empty vector below would be undefined
    // behaviour.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prefix, "[cloudModelService]");
    EXPECT_EQ(lines[0].message, "calling openai with Bearer [redacted]");
}

} // namespace
} // namespace zornes::log
