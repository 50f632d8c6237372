// The chat-completions chunk shortcut against the whole parse: for every chunk
// it takes, the decoder ends where a decoder fed the parsed document ends; the
// chunks it must leave to the whole parse are declined.

#include "core/foundation/bounded_json.hpp"
#include "core/gateway/wire/openai_chunk_reader.hpp"
#include "core/gateway/wire/openai_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

TEST(OpenAiChunkReader, TakesOrdinaryChunksAsTheWholeParseDoesAndDeclinesTheRest)
{
    struct Case {
        std::string data;
        bool taken;
    };
    const std::string deep = std::string(130, '[') + std::string(130, ']');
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
        OpenAiStreamDecoder shortcut(0, [&](std::string_view t) { viaText.emplace_back(t); });
        OpenAiStreamDecoder whole(0, [&](std::string_view t) { viaDocument.emplace_back(t); });
        ASSERT_TRUE(shortcut.onEventText(c.data)) << c.data;
        auto parsed = parseBoundedJson(c.data);
        ASSERT_TRUE(parsed) << c.data;
        whole.onPayload(*parsed, "Test");
        EXPECT_EQ(viaText, viaDocument) << c.data;
        EXPECT_EQ(shortcut.reply().text, whole.reply().text) << c.data;
        EXPECT_EQ(shortcut.reply().finishReason, whole.reply().finishReason) << c.data;
    }
}

} // namespace
} // namespace zornes::gateway
