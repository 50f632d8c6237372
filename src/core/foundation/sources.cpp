/*
 * Supplies the wall clock and pseudo-random numbers as replaceable functions, and builds ids from
 * whichever `random` the caller passes in. The id helpers keep no state of their own, so a fixed
 * `random` gives the same text each time. `secureRandomHex` stands apart: it takes no `Sources`
 * and draws from libsodium, so replacing the sources does not change it.
 */
#include "core/foundation/sources.hpp"

#include <sodium.h>

#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>

namespace zornes {

Sources Sources::system()
{
    struct Shared {
        std::mutex mutex;
        std::mt19937_64 engine{std::random_device{}()};
        std::uniform_real_distribution<double> uniform{0.0, 1.0};
    };
    static Shared shared;
    return Sources{
        [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        },
        [] {
            // Each draw changes the engine, which every `Sources` made here shares.
            std::lock_guard lock(shared.mutex);
            return shared.uniform(shared.engine);
        },
    };
}

std::string toBase36(uint64_t value)
{
    static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // The loop below would give an empty text for zero.
    if (value == 0)
        return "0";
    std::string out;
    while (value > 0) {
        // Digits come out lowest first, so each goes in front: 71 gives 'z' (35), then '1', making
        // "1z".
        out.insert(out.begin(), DIGITS[value % 36]);
        value /= 36;
    }
    return out;
}

std::string randomBase36(const Sources& sources, int count)
{
    static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    out.reserve(count);
    // The `% 36` keeps the index inside the table even if a replaced `random` returns 1.0.
    for (int i = 0; i < count; ++i)
        out.push_back(DIGITS[static_cast<int>(sources.random() * 36) % 36]);
    return out;
}

std::string randomUuid(const Sources& sources)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    for (char& c : out) {
        if (c != 'x' && c != 'y')
            continue;
        int nibble = static_cast<int>(sources.random() * 16) % 16;
        // The 'y' place keeps two random bits under a fixed top bit, giving 8, 9, a or b: 13
        // becomes 1, then 9.
        c = HEX[c == 'x' ? nibble : (nibble & 0x3) | 0x8];
    }
    return out;
}

std::string secureRandomHex(int count)
{
    if (sodium_init() < 0)
        throw std::runtime_error("cryptographic random source unavailable");
    std::string bytes(static_cast<size_t>(count), '\0');
    randombytes_buf(bytes.data(), bytes.size());
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 0xf]);
    }
    return out;
}

} // namespace zornes
