#pragma once
// A throw-away minisign key pair for tests and the fake update host: its
// public-key file and signature files in minisign's format ("ED": Ed25519
// over the BLAKE2b-512 digest, "Ed": over the bytes), with the global
// signature over the trusted comment. Any thread.

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace zornes::fakes {

inline std::string base64(const std::string& bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

struct MinisignTestKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string id;

    MinisignTestKey()
    {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not start");
        crypto_sign_keypair(pk, sk);
        id.resize(8);
        randombytes_buf(id.data(), id.size());
    }

    /// The key line alone, as `minisign -P` takes it.
    std::string public_line() const { return base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)); }

    std::string public_file() const
    {
        return "untrusted comment: minisign public key 0123456789ABCDEF\n" + public_line() + "\n";
    }

    /// The Base64 of the public-key file, as the configuration keeps a key.
    std::string public_base64() const { return base64(public_file()); }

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

} // namespace zornes::fakes
