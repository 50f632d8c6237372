#pragma once
// A credential store in memory, for tests: it answers at once, and can be
// told to stop answering or to refuse writes, to exercise the fallbacks.
// Core thread only.

#include "core/gateway/keys/credential_store.hpp"

#include <map>
#include <string>

namespace zornes::gateway {

class MemoryCredentialStore : public CredentialStore {
public:
    boost::asio::awaitable<Result<std::optional<std::string>>> read(std::string name) override;
    boost::asio::awaitable<Result<void>> write(std::string name, std::string secret) override;
    boost::asio::awaitable<Result<void>> remove(std::string name) override;

    /// Every call fails as if no keyring answered.
    void setAnswering(bool answering) { m_answering = answering; }
    /// Reads work, writes fail.
    void setWritable(bool writable) { m_writable = writable; }
    /// What is stored, for checks.
    const std::map<std::string, std::string>& entries() const { return m_entries; }
    /// Puts an entry in place as if an earlier session had stored it.
    void preset(const std::string& name, const std::string& secret) { m_entries[name] = secret; }
    int writeCount() const { return m_writes; }

private:
    std::map<std::string, std::string> m_entries;
    bool m_answering = true;
    bool m_writable = true;
    int m_writes = 0;
};

} // namespace zornes::gateway
