/*
 * Answers credential calls from a map without suspending, with two switches that make calls fail
 * on demand.
 */
#include "core/gateway/keys/memory_credential_store.hpp"

namespace zornes::gateway {

namespace {
Error notAnswering()
{
    return makeError("credential_store_unavailable", "The credential store did not answer.");
}
} // namespace

boost::asio::awaitable<Result<std::optional<std::string>>> MemoryCredentialStore::read(std::string name)
{
    if (!m_answering)
        co_return notAnswering();
    auto found = m_entries.find(name);
    // A missing name is a success holding an empty optional, distinct from the error of a store
    // that does not answer.
    if (found == m_entries.end())
        co_return std::optional<std::string>();
    co_return std::optional<std::string>(found->second);
}

boost::asio::awaitable<Result<void>> MemoryCredentialStore::write(std::string name, std::string secret)
{
    if (!m_answering)
        co_return notAnswering();
    if (!m_writable)
        co_return makeError("credential_store_write_failed", "The credential store refused the write.");
    // Counts accepted writes only; refused ones returned above.
    ++m_writes;
    m_entries[name] = secret;
    co_return Result<void>();
}

boost::asio::awaitable<Result<void>> MemoryCredentialStore::remove(std::string name)
{
    if (!m_answering)
        co_return notAnswering();
    // Erasing an absent name does nothing and still succeeds. The write switch is not consulted
    // here.
    m_entries.erase(name);
    co_return Result<void>();
}

} // namespace zornes::gateway
