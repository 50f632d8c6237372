#pragma once
// The credential store of the desktop: the Secret Service (GNOME Keyring,
// KWallet) through libsecret, one item per name under the application's
// schema. Calls are synchronous D-Bus round trips. Core thread only.

#include "core/gateway/keys/credential_store.hpp"

namespace zornes::gateway {

class SecretServiceCredentialStore : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& name) override;
    Result<void> write(const std::string& name, const std::string& secret) override;
    Result<void> remove(const std::string& name) override;
};

} // namespace zornes::gateway
