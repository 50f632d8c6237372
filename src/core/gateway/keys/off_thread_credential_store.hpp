#pragma once
// The credential store the core awaits over a store whose calls block (the
// Secret Service): each call runs on a worker thread of its own, in order,
// and the awaiting coroutine resumes on its own executor, so a locked keyring
// or a slow bus never freezes the core. On destruction a call under way is
// cancelled and waited for. Awaited on the core thread.

#include "core/foundation/worker_pool.hpp"
#include "core/gateway/keys/credential_store.hpp"

#include <memory>

namespace zornes::gateway {

class OffThreadCredentialStore : public CredentialStore {
public:
    explicit OffThreadCredentialStore(std::unique_ptr<BlockingCredentialStore> backend);
    ~OffThreadCredentialStore() override;

    boost::asio::awaitable<Result<std::optional<std::string>>> read(std::string name) override;
    boost::asio::awaitable<Result<void>> write(std::string name, std::string secret) override;
    boost::asio::awaitable<Result<void>> remove(std::string name) override;

private:
    std::unique_ptr<BlockingCredentialStore> m_backend;
    /// Declared last: joined before the backend goes.
    core::WorkerPool m_worker{1};
};

} // namespace zornes::gateway
