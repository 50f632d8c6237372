// The chat-completions chunk shortcut against the whole parse: for every chunk
// it takes, the decoder ends where a decoder fed the parsed document ends; the
// chunks it must leave to the whole parse are declined. Tricky text (escapes,
// UTF-8, numbers, duplicate keys, nesting, malformed JSON) reads as stated and
// as the parser's SAX pass reads it.

#include "core/foundation/bounded_json.hpp"
#include "core/gateway/wire/openai_chunk_reader.hpp"
#include "core/gateway/wire/openai_chunk_sax.hpp"
#include "core/gateway/wire/openai_chunk_scan.hpp"
#include "core/gateway/wire/openai_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

// Each taken row is replayed through two decoders, one given the text and one the parsed document,
// and their output is compared. Declined rows check only the refusal.
TEST(OpenAiChunkReader, TakesOrdinaryChunksAsTheWholeParseDoesAndDeclinesTheRest)
{
    struct Case {
        std::string data;
        bool taken;
    };
    // The brackets balance, so the nesting is the only reason to decline: 130 arrays inside the
    // outer object make 131 levels.
    const std::string deep = std::string(130, '[') + std::string(130, ']');
    // Several rows differ in one detail that flips the answer. A null usage or error is taken
    // where an object is declined. A repeated "content" or "finish_reason" is taken, while a
    // repeated "choices" or "delta" is declined.
    const std::vector<Case> cases = {
        {R"({"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"tok "},"finish_reason":null}]})", true},
        {R"({"choices":[{"delta":{"role":"assistant","content":""},"finish_reason":null}],"usage":null})", true},
        {R"({"choices":[{"delta":{},"finish_reason":"length"}]})", true},
        {R"({"choices":[{"delta":{"content":"a \"q\" \u00e9 \ud83d\ude00"}}],"model":{"x":[1,2,{"content":"no"}]}})", true},
        {R"({"choices":[{"delta":{"content":"first"}},{"delta":{"content":"second"}}]})", true},
        {R"({"choices":[{"delta":{"content":"a","content":"b"},"finish_reason":"x","finish_reason":7}]})", true},
        {R"({"choices":[{"delta":{"content":5},"finish_reason":"stop"}]})", true},
        {R"({"choices":[{"delta":"text","finish_reason":"stop"}]})", true},
        {R"({"choices":[],"error":null})", true},
        {R"({"object":"ping"})", true},
        {R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":1,"completion_tokens":2}})", false},
        {R"({"error":{"message":"overloaded"}})", false},
        {R"({"error":"overloaded"})", false},
        {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"f"}}]}}]})", false},
        {R"({"choices":{"0":{"delta":{"content":"x"}}}})", false},
        {R"({"choices":["x"]})", false},
        {R"({"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{"content":"b"}}]})", false},
        {R"({"choices":[{"delta":{"content":"a"},"delta":{}}]})", false},
        {R"({"choices":[{"delta":{"content":"x"}}]} trailing)", false},
        {"{\"choices\":[{\"delta\":{\"content\":\"bad \xC3\"}}]}", false},
        {R"(["not", "an object"])", false},
        {"{\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"deep\":" + deep + "}", false},
    };
    for (const auto& c : cases) {
        OpenAiChunk chunk;
        EXPECT_EQ(readOpenAiChunk(c.data, chunk), c.taken) << c.data;
        if (!c.taken)
            continue;
        std::vector<std::string> viaText;
        std::vector<std::string> viaDocument;
        // Both decoders are new for each row, so no text or finish reason carries over. The
        // callbacks copy each view into a string, so the later comparison does not depend on the
        // view's storage.
        OpenAiStreamDecoder shortcut(0, [&](std::string_view t) { viaText.emplace_back(t); });
        OpenAiStreamDecoder whole(0, [&](std::string_view t) { viaDocument.emplace_back(t); });
        // ASSERT ends the whole test at the first failure, while the EXPECT checks let the
        // remaining rows run.
        ASSERT_TRUE(shortcut.onEventText(c.data)) << c.data;
        auto parsed = parseBoundedJson(c.data);
        // Must precede the dereference below, since a failed parse leaves no document to hand
        // over.
        ASSERT_TRUE(parsed) << c.data;
        whole.onPayload(*parsed, "Test");
        // Compares the pieces as delivered, not just their sum: "a" then "b" would not equal a
        // single "ab", though the reply text would be the same.
        EXPECT_EQ(viaText, viaDocument) << c.data;
        EXPECT_EQ(shortcut.reply().text, whole.reply().text) << c.data;
        EXPECT_EQ(shortcut.reply().finishReason, whole.reply().finishReason) << c.data;
    }
}

// Each row is checked three ways: by the scan where it decides, by the reader, and by the SAX
// pass. A row therefore fails when any of them departs from the stated result, even if the others
// agree with each other.
TEST(OpenAiChunkReader, ReadsTrickyTextAsStatedAndAsTheSaxPassDoes)
{
    struct Case {
        // Some rows hold NUL bytes, built with an explicit length because a plain literal would
        // end at the first one. A NUL after the complete value ends the text, so what follows it
        // is ignored, but a NUL in front is declined.
        std::string data;
        bool taken;
        std::string content;
        std::string finishReason;
    };
    // The value is pasted between the quotes without escaping. Backslash sequences thus reach the
    // readers as JSON escapes, and raw control or broken UTF-8 bytes arrive unchanged.
    const auto withContent = [](const std::string& value) {
        return "{\"choices\":[{\"delta\":{\"content\":\"" + value + "\"}}]}";
    };
    // The outer object adds one level to the arrays: nested(3) gives {"choices":[],"x":[[[]]]},
    // four levels deep. That is why MAX_JSON_DEPTH - 1 arrays are still taken and MAX_JSON_DEPTH
    // arrays are not.
    const auto nested = [](int arrays) {
        return "{\"choices\":[],\"x\":" + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}";
    };
    // A known good chunk from which rows are made by cutting, prefixing or appending, so that the
    // one change accounts for the result.
    const std::string plain = withContent("x");
    // For repeated keys, a later null clears the content, but a later array or object keeps the
    // earlier string. Number rows sit at the edge of a double: -17976931348623157e292 fits and
    // ...159e292 does not. A 1 with 400 zeros is too large alone, yet fine with e-100, which makes
    // it 1e300, so digits and exponent must be weighed together. A byte order mark is accepted
    // only as the very first bytes, not after a space.
    const std::vector<Case> cases = {
        // Escapes and UTF-8.
        {withContent(R"(q\"\\\/\b\f\n\r\t)"), true, "q\"\\/\b\f\n\r\t", ""},
        {withContent(R"(\u0041\u00e9\u20AC\ud83d\ude00)"), true, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""},
        {withContent(R"(a\u0000b)"), true, std::string("a\0b", 3), ""},
        {withContent("\xF0\x9F\x98\x80 \xE2\x82\xAC \x7F"), true, "\xF0\x9F\x98\x80 \xE2\x82\xAC \x7F", ""},
        {withContent(R"(\ud83d)"), false, "", ""},
        {withContent(R"(\ud83d\u0041)"), false, "", ""},
        {withContent(R"(\ud83dx)"), false, "", ""},
        {withContent(R"(\ude00)"), false, "", ""},
        {withContent(R"(\u12g4)"), false, "", ""},
        {withContent(R"(\u12)"), false, "", ""},
        {withContent(R"(\x)"), false, "", ""},
        {withContent("a\tb"), false, "", ""},
        {withContent("\xC0\xAF"), false, "", ""},
        {withContent("\xED\xA0\x80"), false, "", ""},
        {withContent("\xF4\x90\x80\x80"), false, "", ""},
        {withContent("\xE2\x82"), false, "", ""},
        {"{\"id\":\"\xFF\"," + plain.substr(1), false, "", ""},
        // Keys: escaped, in other orders, repeated, nested alike.
        {R"({"choices":[{"delta":{"cont\u0065nt":"x"}}]})", true, "x", ""},
        {R"({"choices":[{"delta":{"tool\u005fcalls":null}}]})", false, "", ""},
        {R"({"choices":[{"finish_reason":"stop","index":0,"delta":{"content":"y","role":"assistant"}}],"id":"c"})", true, "y", "stop"},
        {R"({"choices":[{"delta":{"x":{"content":"no","tool_calls":[1]},"content":"yes"}}]})", true, "yes", ""},
        {R"({"choices":[{"delta":{"content":{"text":"no"}}}]})", true, "", ""},
        {R"({"choices":[{"delta":{"content":"a","content":["b"]}}]})", true, "a", ""},
        {R"({"choices":[{"delta":{"content":"a","content":null}}]})", true, "", ""},
        {R"({"choices":[{"finish_reason":"x","finish_reason":{}}]})", true, "", "x"},
        {R"({"choices":[{"finish_reason":3}]})", true, "", ""},
        {R"({"choices":[{"delta":[{"content":"x"}]}]})", true, "", ""},
        {R"({"choices":[{"delta":null,"delta":{"content":"x"}}]})", false, "", ""},
        {R"({"choices":[{"delta":{"content":"a"}},"x",[1],{"delta":{"tool_calls":[]}}]})", true, "a", ""},
        {R"({"choices":[[1]]})", false, "", ""},
        {R"({"choices":[null]})", false, "", ""},
        {R"({"choices":null})", false, "", ""},
        {R"({})", true, "", ""},
        // Numbers and literals.
        {R"({"a":-0.5e+10,"b":0,"c":1E5,"d":-0,"e":1e-999,"f":123456789012345678901234567890,"g":[true,false,null]})", true, "", ""},
        {R"({"a":1e999})", false, "", ""},
        {R"({"a":-17976931348623159e292})", false, "", ""},
        {R"({"a":-17976931348623157e292})", true, "", ""},
        {"{\"a\":1" + std::string(400, '0') + "e-100}", true, "", ""},
        {"{\"a\":1" + std::string(400, '0') + "}", false, "", ""},
        {R"({"a":01})", false, "", ""},
        {R"({"a":1.})", false, "", ""},
        {R"({"a":.5})", false, "", ""},
        {R"({"a":-})", false, "", ""},
        {R"({"a":1e})", false, "", ""},
        {R"({"a":1e+})", false, "", ""},
        {R"({"a":+1})", false, "", ""},
        {R"({"a":tru})", false, "", ""},
        {R"({"a":nulll})", false, "", ""},
        // Errors and usage.
        {R"({"error":null,"choices":[{"delta":{"content":"x"}}]})", true, "x", ""},
        {R"({"error":{}})", false, "", ""},
        {R"({"error":[]})", false, "", ""},
        {R"({"error":0})", false, "", ""},
        {R"({"choices":[],"usage":{"prompt_tokens":1}})", false, "", ""},
        {R"({"usage":null})", true, "", ""},
        {R"({"usage":[1]})", true, "", ""},
        // Malformed text and what may surround the value.
        {plain.substr(0, plain.size() - 1), false, "", ""},
        {plain + "}", false, "", ""},
        {plain + "{}", false, "", ""},
        {plain + std::string("\0}", 2), true, "x", ""},
        {std::string("\0", 1) + plain, false, "", ""},
        {R"({"a":1,})", false, "", ""},
        {R"({"a":[1,]})", false, "", ""},
        {R"({"a" 1})", false, "", ""},
        {R"({a:1})", false, "", ""},
        {R"({'a':1})", false, "", ""},
        {"", false, "", ""},
        {" \n", false, "", ""},
        {" \r\n\t" + plain + " \n", true, "x", ""},
        {"\xEF\xBB\xBF" + plain, true, "x", ""},
        {" \xEF\xBB\xBF" + plain, false, "", ""},
        {"\xEF\xBB{}", false, "", ""},
        // Nesting up to the limit and past it.
        {nested(MAX_JSON_DEPTH - 1), true, "", ""},
        {nested(MAX_JSON_DEPTH), false, "", ""},
    };
    for (const auto& c : cases) {
        OpenAiChunk scanned;
        const ChunkScan scan = scanOpenAiChunk(c.data, scanned);
        // An undecided scan is no failure; the reader's check below still has to give the stated
        // answer for that row.
        if (scan != ChunkScan::Undecided)
            EXPECT_EQ(scan == ChunkScan::Taken, c.taken) << c.data;
        // Starting from non-empty fields shows that the reader overwrites both, also when it
        // declines or when the chunk has neither value.
        OpenAiChunk chunk{"stale", "stale"};
        EXPECT_EQ(readOpenAiChunk(c.data, chunk), c.taken) << c.data;
        EXPECT_EQ(chunk.content, c.content) << c.data;
        EXPECT_EQ(chunk.finishReason, c.finishReason) << c.data;
        OpenAiChunk bySax;
        EXPECT_EQ(saxReadOpenAiChunk(c.data, bySax), c.taken) << c.data;
        // The SAX pass's fields are compared only for taken rows; what it leaves in them after
        // declining is not fixed by this test.
        if (c.taken) {
            EXPECT_EQ(bySax.content, c.content) << c.data;
            EXPECT_EQ(bySax.finishReason, c.finishReason) << c.data;
        }
    }
}

// Pins the border where the scan stops deciding by itself. It is cautious: 1e308 fits in a double,
// whose maximum is about 1.8e308, and yet it is left undecided.
TEST(OpenAiChunkReader, LeavesToTheParserOnlyNumbersThatMightOverflow)
{
    struct Case {
        std::string number;
        ChunkScan scan;
    };
    // Magnitude below 1e308 is taken: 308 nines pass, with or without a fraction, and 309 do not.
    // Underflow is no obstacle, as 1e-999 shows. The twenty-digit exponent would not fit in 64
    // bits, so it must not wrap into a small one. An incomplete "1e" is declined outright, since
    // no size makes it valid.
    const std::vector<Case> cases = {
        {"1e307", ChunkScan::Taken},
        {"-9.99e307", ChunkScan::Taken},
        {"1e-999", ChunkScan::Taken},
        {std::string(308, '9'), ChunkScan::Taken},
        {std::string(308, '9') + ".5", ChunkScan::Taken},
        {"1e308", ChunkScan::Undecided},
        {"1e999", ChunkScan::Undecided},
        {"1e99999999999999999999", ChunkScan::Undecided},
        {std::string(309, '9'), ChunkScan::Undecided},
        {"1e", ChunkScan::Declined},
    };
    for (const auto& c : cases) {
        OpenAiChunk chunk;
        // The number is the last member of an otherwise acceptable chunk, so it alone determines
        // the scan's answer.
        EXPECT_EQ(scanOpenAiChunk(R"({"choices":[],"n":)" + c.number + "}", chunk), c.scan) << c.number;
    }
}

} // namespace
} // namespace zornes::gateway
