#pragma once
// Cutting credentials out of text before it becomes a memory or a mining
// prompt: API keys and tokens by their usual shapes, private key blocks, and
// the values given to keys named like a password, secret, token or key (in
// JSON, YAML, shell and .env form). Each is replaced by "[redacted]". Pure,
// any thread.

#include <string>
#include <string_view>

namespace zornes::memory {

std::string redactSecrets(std::string_view text);

} // namespace zornes::memory
