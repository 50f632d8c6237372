#include "core/net/sse_parser.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zornes::net {
namespace {

std::vector<SseEvent> parseInPieces(const std::string& stream, const std::vector<std::size_t>& cuts)
{
    std::vector<SseEvent> events;
    SseParser parser([&](const SseEvent& event) { events.push_back(event); });
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        parser.feed(std::string_view(stream).substr(start, cut - start));
        start = cut;
    }
    parser.feed(std::string_view(stream).substr(start));
    parser.finish();
    return events;
}

void expectEvents(const std::vector<SseEvent>& got, const std::vector<SseEvent>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << "event " << i;
        EXPECT_EQ(got[i].data, want[i].data) << "event " << i;
        EXPECT_EQ(got[i].id, want[i].id) << "event " << i;
    }
}

// Every line ending, a comment, a named event, multi-line data, multi-byte
// characters, and a last event that ends without its blank line.
const std::string SAMPLE = "\xEF\xBB\xBF: keep-alive comment\r\n"
                           "data: {\"text\":\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"}\r\n\r\n"
                           "event: content_block_delta\n"
                           "id: 7\n"
                           "data:first line\n"
                           "data: second \xE4\xB8\xAD line\n"
                           "\n"
                           "data: cr only\r\r"
                           "retry: 100\n"
                           "data\n\n"
                           "data: [DONE]";

const std::vector<SseEvent> EXPECTED = {
    {"message", "{\"text\":\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"}", ""},
    {"content_block_delta", "first line\nsecond \xE4\xB8\xAD line", "7"},
    {"message", "cr only", ""},
    {"message", "", ""},
    {"message", "[DONE]", ""},
};

TEST(SseParser, GivesTheSameEventsWhereverTheStreamIsCut)
{
    expectEvents(parseInPieces(SAMPLE, {}), EXPECTED);
    for (std::size_t cut = 1; cut < SAMPLE.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        expectEvents(parseInPieces(SAMPLE, {cut}), EXPECTED);
    }
    for (std::size_t a = 1; a < SAMPLE.size(); a += 3) {
        for (std::size_t b = a + 1; b < SAMPLE.size(); b += 5) {
            SCOPED_TRACE("cuts at " + std::to_string(a) + ", " + std::to_string(b));
            expectEvents(parseInPieces(SAMPLE, {a, b}), EXPECTED);
        }
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < SAMPLE.size(); ++cut)
        everyByte.push_back(cut);
    SCOPED_TRACE("one byte at a time");
    expectEvents(parseInPieces(SAMPLE, everyByte), EXPECTED);
}

} // namespace
} // namespace zornes::net
