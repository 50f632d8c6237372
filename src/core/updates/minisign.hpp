#pragma once
// Checks a minisign signature: Ed25519 over the file's BLAKE2b-512 digest
// ("ED") or over the file itself ("Ed"), plus the global signature that binds
// the trusted comment. The key always comes from the build, never from a feed.
// Any thread.

#include "core/foundation/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zornes::updates {

struct MinisignPublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};
};

/// Reads a public key from the text of a minisign public-key file (comment
/// line, key line), from the Base64 of that text, as the configuration keeps
/// it, or from the key line alone, as `minisign -P` takes it.
zornes::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

/// Verifies `data` against the signature file text (or its Base64); gives the
/// trusted comment on success, else an error naming what failed.
zornes::Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                            std::string_view data);

} // namespace zornes::updates
