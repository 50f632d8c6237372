#include "shell/minisign.hpp"
#include "shell/update_manifest.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace zornes::shell {
namespace {

std::string base64(const std::string& bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

/// A throw-away minisign key pair, made for the test only.
struct TestKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string id;

    TestKey()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        id.resize(8);
        randombytes_buf(id.data(), id.size());
    }

    std::string public_file() const
    {
        std::string key_line = base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk));
        return "untrusted comment: minisign public key 0123456789ABCDEF\n" + key_line + "\n";
    }

    std::string sign(const std::string& bytes) const { return sign(bytes, "timestamp:1765000000\tfile:package", "ED"); }

    std::string sign(const std::string& data, const std::string& comment, const std::string& algorithm) const
    {
        std::string message = data;
        if (algorithm == "ED") {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
        }
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
        std::string bound = sig + comment;
        std::string global(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), sk);
        return "untrusted comment: signature from minisign secret key\n" + base64(algorithm + id + sig) +
               "\ntrusted comment: " + comment + "\n" + base64(global) + "\n";
    }
};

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
    TestKey key;
    TestKey other;
    const std::string package = std::string("installer bytes \x00\x01\x02 end", 24);
    const std::string comment = "timestamp:1765000000\tfile:package";
    const std::string good = key.sign(package);
    std::string tampered_package = package;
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
    TestKey impostor;
    impostor.id = key.id;
    auto forged = verify_minisign(*parsed, impostor.sign(package), package);
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().message, "signature verification failed");
}

TEST(MinisignTest, UpdatePackagesVerifyOnlyAgainstTheBuiltInKey)
{
    TestKey key;
    const std::string setting = base64(key.public_file());
    EXPECT_EQ(setting.size(), 152u) << "the configured key is the Base64 of the whole key file";
    const std::string package = "package";
    EXPECT_TRUE(verify_update_package(setting, base64(key.sign(package)), package));
    auto no_key = verify_update_package("", base64(key.sign(package)), package);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().message, "this build has no update signing key");
    auto bad_key = verify_update_package("dW50cnVzdGVk", base64(key.sign(package)), package);
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message, "malformed update key");
}

} // namespace
} // namespace zornes::shell
