#pragma once
// Reading the arguments of a page command out of its JSON object, with the
// error texts of the JSON reader the pages were written against
// ("invalid args `id` for command `agent_bridge_respond`: invalid type: ...").
// Pure functions; any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::dispatch {

/// The reader's short description of a value of the wrong type:
/// "boolean `true`", "integer `5`", "floating point `1.5`", string "abc", null, map, sequence.
std::string describe_json_value(const SortedJson& value);

/// Reads the command's arguments one key at a time.
class ArgumentReader {
public:
    /// `object` is nullopt when the call carried a raw bytes payload.
    ArgumentReader(std::string_view command, const std::optional<SortedJson>& object)
        : m_command(command), m_object(object)
    {
    }

    Result<std::string> read_string(std::string_view key) const;
    Result<uint64_t> read_u64(std::string_view key) const;
    /// Any JSON value, null included; only a missing key fails.
    Result<SortedJson> read_value(std::string_view key) const;

private:
    Result<const SortedJson*> find(std::string_view key) const;
    Error invalid(std::string_view key, std::string_view reason) const;

    std::string_view m_command;
    const std::optional<SortedJson>& m_object;
};

} // namespace zornes::dispatch
