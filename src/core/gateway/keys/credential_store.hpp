#pragma once
// The platform's protected store for secrets (API keys), one text per name.
// The product uses the Secret Service; tests use the in-memory store. An
// error answer means the store did not answer (no keyring on this machine),
// which callers treat differently from "nothing stored". Core thread only.

#include "core/foundation/result.hpp"

#include <optional>
#include <string>

namespace zornes::gateway {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    /// The secret under `name`, nothing when none is stored, an error when the store did not answer.
    virtual Result<std::optional<std::string>> read(const std::string& name) = 0;
    /// Stores the secret; an error when it was not written.
    virtual Result<void> write(const std::string& name, const std::string& secret) = 0;
    /// Removes the secret; removing an absent one succeeds.
    virtual Result<void> remove(const std::string& name) = 0;
};

} // namespace zornes::gateway
