/*
 * Runs the same inputs through a lenient percent decoder, which leaves a malformed escape as text,
 * and a strict one, which gives nullopt for the whole input.
 */
#include "core/foundation/percent_decoding.hpp"

#include <gtest/gtest.h>

namespace zornes {
namespace {

TEST(PercentDecoding, LenientKeepsWhatIsNoEscapeAndStrictRefusesIt)
{
    struct Case {
        std::string text;
        std::string lenient;
        std::optional<std::string> strict;
    };
    // In "%%41" the first percent sign has no two hex digits after it and stays, then "%41"
    // decodes to "A". The "%00" case gives a length, since a plain literal would end at the zero
    // byte.
    const Case cases[] = {
        {"a%20b", "a b", "a b"},
        {"%4a%4A", "JJ", "JJ"},
        {"100%", "100%", std::nullopt},
        {"%2", "%2", std::nullopt},
        {"%zz", "%zz", std::nullopt},
        {"%%41", "%A", std::nullopt},
        {"a+b", "a+b", "a+b"},
        {"%00", std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percentDecodeLenient(c.text), c.lenient);
        EXPECT_EQ(percentDecodeStrict(c.text), c.strict);
    }
}

TEST(PercentDecoding, FormBodiesReadPlusAsSpace)
{
    EXPECT_EQ(percentDecodeLenient("q=a+b%2Bc", true), "q=a b+c");
}

} // namespace
} // namespace zornes
