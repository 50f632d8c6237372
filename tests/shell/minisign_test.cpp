/*
 * Checks signature verification against keys made afresh in each test, so no fixed key or
 * signature file is needed. A table runs one verifier over sound, damaged and foreign signatures
 * and compares the exact error texts, which pins down which check turned the input away. The
 * second test goes through the update wrapper, which takes the key and the signature as Base64
 * text.
 */
#include "core/updates/minisign.hpp"
#include "shell/update_manifest.hpp"
#include "fakes/minisign_test_key.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace zornes::shell {
namespace {

using fakes::base64;
using fakes::MinisignTestKey;
using updates::parse_minisign_public_key;
using updates::verify_minisign;


// Swaps one line, counted from zero, and keeps its newline, since the tail starts at that newline.
// The line must exist and end in a newline; otherwise the final substr throws.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    std::size_t end = text.find('\n', start);
    return text.substr(0, start) + line + text.substr(end);
}

TEST(MinisignTest, GoodTamperedAndForeignSignatures)
{
    MinisignTestKey key;
    MinisignTestKey other;
    // The explicit length carries the string past its zero byte, where the plain constructor would
    // stop after 16 bytes.
    const std::string package = std::string("installer bytes \x00\x01\x02 end", 24);
    // Rows that call sign() without a comment are held to this text too, so it must equal the
    // default comment of the test key.
    const std::string comment = "timestamp:1765000000\tfile:package";
    const std::string good = key.sign(package);
    std::string tampered_package = package;
    // Flips one bit, 't' (0x74) to 'u' (0x75), so the length stays the same and only the content
    // differs.
    tampered_package[3] ^= 0x01;
    std::string forged_comment = replace_line(good, 2, "trusted comment: timestamp:1\tfile:other");

    struct Case {
        std::string name;
        std::string signature;
        std::string data;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"prehashed", good, package, std::nullopt},
        {"prehashed as Base64", base64(good), package, std::nullopt},
        {"legacy over the bytes", key.sign(package, comment, "Ed"), package, std::nullopt},
        {"tampered file", good, tampered_package, "signature verification failed"},
        {"legacy, tampered file", key.sign(package, comment, "Ed"), tampered_package, "signature verification failed"},
        {"forged trusted comment", forged_comment, package, "trusted comment signature verification failed"},
        {"another key", other.sign(package), package, "the signature was made with another key"},
        {"unknown algorithm", key.sign(package, comment, "XX"), package, "unsupported signature algorithm"},
        {"truncated", good.substr(0, good.find("trusted")), package, "malformed signature"},
        {"not Base64", "%%%", package, "malformed signature"},
    };
    auto parsed = parse_minisign_public_key(base64(key.public_file()));
    ASSERT_TRUE(parsed) << parsed.error().message;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify_minisign(*parsed, c.signature, c.data);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, *c.error);
        } else {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, comment);
        }
    }

    // A foreign key that claims our key id still fails on the signature itself.
    MinisignTestKey impostor;
    // Without the copied id the check would end earlier, with "the signature was made with another
    // key".
    impostor.id = key.id;
    auto forged = verify_minisign(*parsed, impostor.sign(package), package);
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().message, "signature verification failed");
}

TEST(MinisignTest, UpdatePackagesVerifyOnlyAgainstTheBuiltInKey)
{
    MinisignTestKey key;
    const std::string setting = base64(key.public_file());
    // Base64 turns 3 bytes into 4 characters, so 152 characters stand for 112 to 114 bytes,
    // comment line included.
    EXPECT_EQ(setting.size(), 152u) << "the configured key is the Base64 of the whole key file";
    const std::string package = "package";
    EXPECT_TRUE(verify_update_package(setting, base64(key.sign(package)), package));
    // Package and signature are the pair accepted just above, so the error can only come from the
    // setting.
    auto no_key = verify_update_package("", base64(key.sign(package)), package);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().message, "this build has no update signing key");
    auto bad_key = verify_update_package("dW50cnVzdGVk", base64(key.sign(package)), package);
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message, "malformed update key");
}

} // namespace
} // namespace zornes::shell
