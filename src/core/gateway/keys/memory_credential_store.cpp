#include "core/gateway/keys/memory_credential_store.hpp"

namespace zornes::gateway {

namespace {
Error notAnswering()
{
    return makeError("credential_store_unavailable", "The credential store did not answer.");
}
} // namespace

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& name)
{
    if (!m_answering)
        return notAnswering();
    auto found = m_entries.find(name);
    if (found == m_entries.end())
        return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

Result<void> MemoryCredentialStore::write(const std::string& name, const std::string& secret)
{
    if (!m_answering)
        return notAnswering();
    if (!m_writable)
        return makeError("credential_store_write_failed", "The credential store refused the write.");
    ++m_writes;
    m_entries[name] = secret;
    return {};
}

Result<void> MemoryCredentialStore::remove(const std::string& name)
{
    if (!m_answering)
        return notAnswering();
    m_entries.erase(name);
    return {};
}

} // namespace zornes::gateway
