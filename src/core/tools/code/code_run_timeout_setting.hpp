#pragma once
// The wall-clock limit of one Python or JavaScript run, as the user's settings
// give it: a number of milliseconds under "kestrivel_code_run_timeout_ms",
// clamped to [1,000, 600,000]; missing or damaged reads as 60,000. Read at
// the moment of use. Core thread only.

#include "core/foundation/key_value_store.hpp"

#include <chrono>
#include <string_view>

namespace zornes::tools::code {

inline constexpr std::string_view CODE_RUN_TIMEOUT_KEY = "kestrivel_code_run_timeout_ms";
inline constexpr std::chrono::milliseconds CODE_RUN_TIMEOUT_DEFAULT{60'000};
inline constexpr std::chrono::milliseconds CODE_RUN_TIMEOUT_MIN{1'000};
inline constexpr std::chrono::milliseconds CODE_RUN_TIMEOUT_MAX{600'000};

/// The stored limit, clamped; the default when `kv` is null or holds nothing usable.
std::chrono::milliseconds codeRunTimeoutFromSettings(KeyValueStore* kv);

} // namespace zornes::tools::code
