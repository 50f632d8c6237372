#pragma once
// Small settings under fixed key names ("kestrivel_zorne_settings_v1", "app-theme", ...).
// A missing or damaged value reads as the caller's default; reads never throw.
// Every set and remove moves `revision`, so a reader may keep what it read
// while the revision stays. Core thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace zornes {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    /// The stored text, or nothing when the key is absent or cannot be read.
    virtual std::optional<std::string> get(const std::string& key) = 0;
    /// Stores the text; false when the write failed (the caller decides whether to report it).
    bool set(const std::string& key, const std::string& value)
    {
        ++m_revision;
        return write(key, value);
    }
    /// Removes the key; removing an absent key succeeds.
    bool remove(const std::string& key)
    {
        ++m_revision;
        return erase(key);
    }
    /// Moves at every set and remove, failed ones included.
    uint64_t revision() const { return m_revision; }

protected:
    virtual bool write(const std::string& key, const std::string& value) = 0;
    virtual bool erase(const std::string& key) = 0;

private:
    uint64_t m_revision = 0;
};

} // namespace zornes
