#pragma once
// The platform's protected store for secrets (API keys), one text per name.
// `CredentialStore` is what the core awaits: it never holds the core thread.
// `BlockingCredentialStore` is a store whose calls block until answered (the
// Secret Service over D-Bus, which may wait for the user to unlock the
// keyring); the off-thread store runs it on a worker. An error answer means
// the store did not answer (no keyring on this machine), which callers treat
// differently from "nothing stored".

#include "core/foundation/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace zornes::gateway {

/// Awaited on the core thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    /// The secret under `name`, nothing when none is stored, an error when the store did not answer.
    virtual boost::asio::awaitable<Result<std::optional<std::string>>> read(std::string name) = 0;
    /// Stores the secret; an error when it was not written.
    virtual boost::asio::awaitable<Result<void>> write(std::string name, std::string secret) = 0;
    /// Removes the secret; removing an absent one succeeds.
    virtual boost::asio::awaitable<Result<void>> remove(std::string name) = 0;
};

/// Called from one worker thread at a time, never from the core thread.
class BlockingCredentialStore {
public:
    virtual ~BlockingCredentialStore() = default;

    virtual Result<std::optional<std::string>> read(const std::string& name) = 0;
    virtual Result<void> write(const std::string& name, const std::string& secret) = 0;
    virtual Result<void> remove(const std::string& name) = 0;
    /// Makes a call under way, and every later one, give up soon. Any thread.
    virtual void cancelPending() {}
};

} // namespace zornes::gateway
