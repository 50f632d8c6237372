/*
 * Turns each awaited call into a job for the single worker, which calls the blocking backend and
 * hands its result back to the awaiting coroutine.
 */
#include "core/gateway/keys/off_thread_credential_store.hpp"

namespace zornes::gateway {

// Each call names its work and its wait: GCC 12 destroys temporaries made inside a co_await expression twice.

OffThreadCredentialStore::OffThreadCredentialStore(std::unique_ptr<BlockingCredentialStore> backend)
    : m_backend(std::move(backend))
{
}

OffThreadCredentialStore::~OffThreadCredentialStore()
{
    // Must come before the members are destroyed: joining the worker waits for the running job,
    // which could otherwise block until the user answers a keyring prompt.
    m_backend->cancelPending();
}

boost::asio::awaitable<Result<std::optional<std::string>>> OffThreadCredentialStore::read(std::string name)
{
    // The job holds a plain pointer and copies of its texts, so it does not depend on this
    // coroutine's frame; the backend outlives it because the worker is joined first.
    BlockingCredentialStore* backend = m_backend.get();
    auto work = [backend, name] { return backend->read(name); };
    auto running = m_worker.run(std::move(work));
    co_return co_await std::move(running);
}

boost::asio::awaitable<Result<void>> OffThreadCredentialStore::write(std::string name, std::string secret)
{
    BlockingCredentialStore* backend = m_backend.get();
    auto work = [backend, name, secret] { return backend->write(name, secret); };
    auto running = m_worker.run(std::move(work));
    co_return co_await std::move(running);
}

boost::asio::awaitable<Result<void>> OffThreadCredentialStore::remove(std::string name)
{
    BlockingCredentialStore* backend = m_backend.get();
    auto work = [backend, name] { return backend->remove(name); };
    auto running = m_worker.run(std::move(work));
    co_return co_await std::move(running);
}

} // namespace zornes::gateway
