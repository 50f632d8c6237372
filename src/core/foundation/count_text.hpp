#pragma once
// "1 run", "3 runs": a count with its noun, for the texts users read.

#include <cstdint>
#include <string>

namespace zornes {

inline std::string plural(int64_t count, const std::string& word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace zornes
