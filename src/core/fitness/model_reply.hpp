#pragma once
// Reading what a check's model call answered: fence markers removed, and the
// JSON array between the first "[" and the last "]". A reply that is not
// valid JSON reads as none and is logged. Pure; any thread.

#include "core/foundation/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zornes::fitness {

/// The text with every fence marker (three backticks and an optional language word) removed.
std::string stripFenceMarkers(std::string_view text);

/// The array in the reply, or none (logged under `who` when the reply held no readable array).
std::optional<Json> readReplyArray(std::string_view reply, std::string_view who);

} // namespace zornes::fitness
