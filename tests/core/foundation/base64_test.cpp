#include "core/foundation/base64.hpp"

#include <gtest/gtest.h>

namespace zornes {
namespace {

std::vector<uint8_t> bytesOf(std::string_view text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(Base64, RoundTripsEveryTailLength)
{
    struct Case {
        std::string plain;
        const char* encoded;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00?", 4), "//4APw=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        auto plain = bytesOf(c.plain);
        EXPECT_EQ(base64Encode(plain), c.encoded);
        EXPECT_EQ(base64Encode(std::string_view(c.plain)), c.encoded);
        EXPECT_EQ(base64Decode(c.encoded), plain);
    }
}

TEST(Base64, DecodesWhatModelsWriteAndRefusesTheRest)
{
    struct Case {
        const char* text;
        std::optional<std::string> plain;
    };
    const Case cases[] = {
        {"Zm9v\nYmFy", "foobar"},   {"Zm9vYg", std::nullopt}, {" Zm8= ", "fo"},
        {"Zm9v!", std::nullopt},    {"Z", std::nullopt},    {"Zm9vY===", std::nullopt},
        {"Zg==Zg==", std::nullopt}, {"Zm8=A", std::nullopt}, {"data:x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = base64Decode(c.text);
        if (!c.plain)
            EXPECT_FALSE(decoded);
        else
            EXPECT_EQ(decoded, bytesOf(*c.plain));
    }
}

} // namespace
} // namespace zornes
