#pragma once
// Injectable sources of time, randomness and ids. The system sources read the
// real clock and a seeded generator; tests replace them so results are exact.

#include <cstdint>
#include <functional>
#include <string>

namespace zornes {

struct Sources {
    /// Unix milliseconds of the wall clock.
    std::function<int64_t()> nowMillis;
    /// A uniform number in [0, 1), like JavaScript's Math.random.
    std::function<double()> random;

    static Sources system();
};

/// Lower-case base-36 digits of a non-negative number, as JavaScript's toString(36).
std::string toBase36(uint64_t value);

/// `count` random base-36 characters drawn from `sources.random`.
std::string randomBase36(const Sources& sources, int count);

/// A random version-4 UUID text drawn from `sources.random`.
std::string randomUuid(const Sources& sources);

/// `count` bytes from the operating system's cryptographic source, as lower-case hex.
std::string secureRandomHex(int count);

} // namespace zornes
