#pragma once
// Small settings under fixed key names ("kestrivel_zorne_settings_v1", "app-theme", ...).
// A missing or damaged value reads as the caller's default; reads never throw.
// Core thread only.

#include <optional>
#include <string>

namespace zornes {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    /// The stored text, or nothing when the key is absent or cannot be read.
    virtual std::optional<std::string> get(const std::string& key) = 0;
    /// Stores the text; false when the write failed (the caller decides whether to report it).
    virtual bool set(const std::string& key, const std::string& value) = 0;
    /// Removes the key; removing an absent key succeeds.
    virtual bool remove(const std::string& key) = 0;
};

} // namespace zornes
