/*
 * Parses minisign public keys and checks signature files with libsodium. Both entry points first
 * bring their input to plain text, split it into lines and decode the Base64 ones, checking exact
 * sizes before any byte is copied or compared. Verification then goes from format to key id to
 * data signature to comment signature, and the trusted comment is returned only after the last
 * step.
 */
#include "core/updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace zornes::updates {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

zornes::Error failure(std::string text)
{
    return zornes::Error{"signature", std::move(text)};
}

std::optional<std::string> base64_decode(std::string_view text)
{
    // `sodium_init` may be called repeatedly; only a negative result is a failure, as 1 means it
    // was already done.
    if (sodium_init() < 0)
        return std::nullopt;
    // Decoded bytes never outnumber the Base64 characters, so the text's length is room enough.
    std::string out(text.size(), '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at a foreign character without failing, so `end`
    // must be compared with the end of the text to refuse trailing junk. Whitespace is skipped,
    // which lets a final newline pass.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \r\n\t", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

/// The file text itself, or the text that its Base64 stands for.
std::optional<std::string> file_text(std::string_view text)
{
    if (text.substr(0, UNTRUSTED_PREFIX.size()) == UNTRUSTED_PREFIX)
        return std::string(text);
    return base64_decode(text);
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Empty lines inside the text are kept because callers address lines by position. A final newline
// adds none: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace

zornes::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text)
{
    // The key line alone, as `minisign -P` takes it: Base64 of "Ed", the key id and the key.
    auto raw = base64_decode(trimmed(text));
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. Anything else is
    // tried again as a whole key file, plain or in Base64, whose second line holds the key.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
        auto decoded = file_text(text);
        if (!decoded)
            return failure("malformed update key");
        auto lines = lines_of(*decoded);
        if (lines.size() < 2 || lines[0].rfind(UNTRUSTED_PREFIX, 0) != 0)
            return failure("malformed update key");
        raw = base64_decode(lines[1]);
    }
    // Tested again because `raw` may now come from the file's second line.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return failure("malformed update key");
    MinisignPublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.keyId.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return ok(key);
}

zornes::Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                            std::string_view data)
{
    auto decoded = file_text(signature);
    if (!decoded)
        return failure("malformed signature");
    auto lines = lines_of(*decoded);
    // The four lines by position: untrusted comment, signature, trusted comment, global signature.
    // Lines after them are ignored.
    if (lines.size() < 4 || lines[0].rfind(UNTRUSTED_PREFIX, 0) != 0 || lines[2].rfind(TRUSTED_PREFIX, 0) != 0)
        return failure("malformed signature");
    auto raw = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature itself.
    if (!raw || raw->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return failure("malformed signature");

    std::string algorithm = raw->substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed")
        return failure("unsupported signature algorithm");
    // The id proves nothing about the data; it separates a signature by another key from one that
    // does not match.
    if (std::memcmp(key.keyId.data(), raw->data() + 2, key.keyId.size()) != 0)
        return failure("the signature was made with another key");
    const auto* sig = reinterpret_cast<const unsigned char*>(raw->data() + 10);

    int checked;
    if (algorithm == "ED") {
        // The "ED" form signs the 64-byte unkeyed digest, so the digest takes the place of the
        // data in the check.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        checked = crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data());
    } else {
        checked = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                              key.key.data());
    }
    if (checked != 0)
        return failure("signature verification failed");

    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix. Leaving the prefix in would make every valid comment fail.
    std::string comment = lines[2].substr(TRUSTED_PREFIX.size());
    std::string signed_comment(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
    signed_comment += comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return failure("trusted comment signature verification failed");
    return ok(std::move(comment));
}

} // namespace zornes::updates
