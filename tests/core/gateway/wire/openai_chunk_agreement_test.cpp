// The hand chunk reader against the parser's SAX pass on generated chunks and
// on mutations of them (a fixed seed): both take or decline every text alike,
// and read the same content and finish reason from every chunk they take.

#include "core/gateway/wire/openai_chunk_reader.hpp"
#include "core/gateway/wire/openai_chunk_sax.hpp"
#include "core/gateway/wire/openai_chunk_scan.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace zornes::gateway {
namespace {

/// Builds chunk-like JSON text whose keys and values lean to what the reader looks at.
class ChunkGenerator {
public:
    // The engine's sequence is fixed by its seed, but the standard leaves the distribution's
    // mapping open, so another standard library may produce other texts from the same seed.
    explicit ChunkGenerator(std::uint32_t seed) : m_random(seed) {}

    // Writes zero to four members, so "{}" is possible. Keys are drawn independently, which lets
    // repeated keys appear, and the brackets and commas are well formed even when a string piece
    // or number inside is not acceptable.
    std::string chunk()
    {
        std::string out = "{";
        const int members = pick(5);
        for (int i = 0; i < members; ++i) {
            if (i > 0)
                out += ',';
            const std::string_view key = oneOf(CHUNK_KEYS);
            out += '"' + std::string(key) + "\":";
            // The raw spelling is compared, so the escaped form of the key gets an arbitrary
            // value. One plain "choices" in six does too, which covers values that are not arrays.
            if (key == "choices" && pick(6) != 0)
                choices(out);
            else
                value(out, 1);
        }
        return out + "}";
    }

    /// A few edits of the kinds that turn JSON into near-JSON.
    std::string mutate(std::string text)
    {
        // Structural characters, pieces of numbers and literals, a control byte, and UTF-8 lead
        // and continuation bytes. The view takes its length from a terminated literal, so a NUL
        // added here would cut the set short.
        static constexpr std::string_view BYTES = "\"\\{}[],: 0e-.nu\x01\x7F\x80\xBF\xC0\xC3\xA9\xED\xF0\xF4\xFF";
        const int edits = 1 + pick(3);
        // The emptiness check must come before the draw: a position in an empty text would ask the
        // distribution for the range 0 to -1.
        for (int i = 0; i < edits && !text.empty(); ++i) {
            const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
            const char byte = BYTES[static_cast<std::size_t>(pick(static_cast<int>(BYTES.size())))];
            switch (pick(5)) {
            case 0: text.erase(at, 1); break;
            case 1: text.insert(at, 1, byte); break;
            case 2: text[at] = byte; break;
            // Repeats up to seven bytes in place, with substr stopping at the end of the text.
            // Position 2 and length 3 turn {"id":1} into {"id"id":1}.
            case 3: text.insert(at, text.substr(at, static_cast<std::size_t>(pick(8)))); break;
            // Cuts off the byte at the position and all after it; position 0 leaves an empty text
            // and ends the loop.
            default: text.resize(at); break;
            }
        }
        return text;
    }

private:
    // Repeated entries weight the draw, so "choices" comes up three times in nine. The escaped
    // entry decodes to the same key, so a reader that compares undecoded key bytes would disagree.
    static constexpr std::array<std::string_view, 9> CHUNK_KEYS = {
        "choices", "choices", "choices", "error", "usage", "id", "model", "ch\\u006fices", "object"};
    static constexpr std::array<std::string_view, 6> CHOICE_KEYS = {"delta",         "delta", "finish_reason",
                                                                     "finish_reason", "index", "logprobs"};
    static constexpr std::array<std::string_view, 6> DELTA_KEYS = {"content",    "content", "role",
                                                                    "tool_calls", "refusal", "c\\u006fntent"};

    // Both ends of the distribution are inclusive, hence the minus one; the argument must be at
    // least 1.
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }

    template <std::size_t N>
    std::string_view oneOf(const std::array<std::string_view, N>& keys)
    {
        return keys[static_cast<std::size_t>(pick(static_cast<int>(N)))];
    }

    void choices(std::string& out)
    {
        out += '[';
        const int count = pick(3);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                out += ',';
            // One element in eight is an arbitrary value, so choices that are not objects occur as
            // well.
            if (pick(8) == 0)
                value(out, 2);
            else
                object(out, CHOICE_KEYS, [&](std::string_view key) {
                    if (key == "delta" && pick(5) != 0)
                        object(out, DELTA_KEYS, [&](std::string_view) { value(out, 4); });
                    else
                        value(out, 3);
                });
        }
        out += ']';
    }

    // Writes the key and colon, then relies on the callback to append exactly one value. The
    // callback gets the key so that it can choose what kind of value fits.
    template <std::size_t N, class Value>
    void object(std::string& out, const std::array<std::string_view, N>& keys, Value&& member)
    {
        out += '{';
        const int count = pick(4);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                out += ',';
            const std::string_view key = pick(6) == 0 ? std::string_view("x") : oneOf(keys);
            out += '"' + std::string(key) + "\":";
            member(key);
        }
        out += '}';
    }

    void value(std::string& out, int depth)
    {
        // Past depth 6 the draw is limited to the six scalar cases, which leaves out arrays and
        // objects and so bounds the recursion.
        switch (pick(depth > 6 ? 6 : 8)) {
        case 0: out += "null"; break;
        case 1: out += pick(2) ? "true" : "false"; break;
        case 2: number(out); break;
        case 3:
        case 4:
        case 5: string(out); break;
        case 6: {
            out += '[';
            const int count = pick(3);
            for (int i = 0; i < count; ++i) {
                if (i > 0)
                    out += ',';
                value(out, depth + 1);
            }
            out += ']';
            break;
        }
        default: {
            out += '{';
            const int count = pick(3);
            for (int i = 0; i < count; ++i) {
                if (i > 0)
                    out += ',';
                // The "content" key can land here at levels where it is not a delta's own member,
                // so a reader that ignores nesting would pick up the wrong text.
                out += pick(2) ? "\"content\":" : "\"k\":";
                value(out, depth + 1);
            }
            out += '}';
        }
        }
    }

    void number(std::string& out)
    {
        // All are valid JSON grammar, but 1e999 exceeds a double, 1e-999 underflows, 1.5e308 just
        // fits, and the last needs more than 64 bits as an integer.
        static constexpr std::array<std::string_view, 10> NUMBERS = {
            "0", "-1", "12.5", "3e8", "-0.0", "1E-2", "1e999", "1e-999", "1.5e308", "98765432109876543210"};
        out += oneOf(NUMBERS);
    }

    void string(std::string& out)
    {
        // Mixes valid escapes and UTF-8 with lone surrogates, overlong forms, a code point above
        // U+10FFFF and truncated sequences. Pieces are joined freely, so the two lone surrogate
        // escapes can meet and form a valid pair.
        static constexpr std::array<std::string_view, 20> PIECES = {
            "tok",      " ",           "\\\"",           "\\\\",         "\\n",          "\\u00e9",
            "\\u0000",  "\\/\\t",      "\xC3\xA9",       "\xE2\x82\xAC",  "\xF0\x9F\x98\x80", "\\ud83d\\ude00",
            "\\ud83d",  "\\uDE00",     "\xC0\xAF",       "\xE0\x9F\xBF",  "\xED\xA0\x80",   "\xF4\x90\x80\x80",
            "\xE2\x82", "\xF5\x80"};
        out += '"';
        const int count = pick(4);
        for (int i = 0; i < count; ++i)
            out += oneOf(PIECES);
        out += '"';
    }

    std::mt19937 m_random;
};

std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        // Where char is signed, byte 0xC3 would be negative and print as a sign-extended number
        // instead of two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "\\x%02X", byte);
            out += hex.data();
        }
    }
    return out;
}

// The SAX pass gives the reference answer. The flags are only ever set, so they gather over all
// calls. A failed ASSERT leaves just this function, which is why the caller must check for fatal
// failures.
void expectAgreement(const std::string& text, bool& anyTaken, bool& anyDeclined)
{
    OpenAiChunk byHand;
    OpenAiChunk bySax;
    const bool taken = saxReadOpenAiChunk(text, bySax);
    (taken ? anyTaken : anyDeclined) = true;
    ASSERT_EQ(readOpenAiChunk(text, byHand), taken) << printable(text);
    if (taken) {
        ASSERT_EQ(byHand.content, bySax.content) << printable(text);
        ASSERT_EQ(byHand.finishReason, bySax.finishReason) << printable(text);
    }
    // The scan alone, where it decides, decides alike.
    OpenAiChunk scanned;
    const ChunkScan scan = scanOpenAiChunk(text, scanned);
    // Undecided is accepted for either answer; Taken or Declined has to match the SAX pass.
    if (scan != ChunkScan::Undecided)
        ASSERT_EQ(scan == ChunkScan::Taken, taken) << printable(text);
}

TEST(OpenAiChunkAgreement, HandReaderAndSaxPassAgreeOnGeneratedAndMutatedChunks)
{
    ChunkGenerator generate(20261218);
    bool anyTaken = false;
    bool anyDeclined = false;
    for (int round = 0; round < 20'000; ++round) {
        const std::string chunk = generate.chunk();
        ASSERT_NO_FATAL_FAILURE(expectAgreement(chunk, anyTaken, anyDeclined));
        // Mutating draws from the same random stream as generating, so adding or removing a draw
        // anywhere changes all later texts.
        ASSERT_NO_FATAL_FAILURE(expectAgreement(generate.mutate(chunk), anyTaken, anyDeclined));
    }
    // A generator that only ever makes one kind of text would compare nothing worth comparing.
    EXPECT_TRUE(anyTaken);
    EXPECT_TRUE(anyDeclined);
}

} // namespace
} // namespace zornes::gateway
