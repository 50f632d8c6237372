#pragma once
// The credential store of the desktop: the Secret Service (GNOME Keyring,
// KWallet) through libsecret, one item per name under the application's
// schema. Each call is a synchronous D-Bus round trip that may wait for the
// user to unlock the keyring, so it runs on a worker (wrap it in the
// off-thread store), never on the core thread. `cancelPending` makes a call
// that waits give up, from any thread.

#include "core/gateway/keys/credential_store.hpp"

typedef struct _GCancellable GCancellable;

namespace zornes::gateway {

class SecretServiceCredentialStore : public BlockingCredentialStore {
public:
    SecretServiceCredentialStore();
    ~SecretServiceCredentialStore() override;

    SecretServiceCredentialStore(const SecretServiceCredentialStore&) = delete;
    SecretServiceCredentialStore& operator=(const SecretServiceCredentialStore&) = delete;

    Result<std::optional<std::string>> read(const std::string& name) override;
    Result<void> write(const std::string& name, const std::string& secret) override;
    Result<void> remove(const std::string& name) override;
    void cancelPending() override;

private:
    GCancellable* m_cancellable;
};

} // namespace zornes::gateway
