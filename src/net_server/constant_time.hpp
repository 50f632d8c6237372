#pragma once
// Comparison of secrets (bearer and pairing tokens) whose time does not
// depend on where the texts differ. Pure; any thread.

#include <string_view>

namespace zornes::net_server {

/// True when both texts are equal; every byte pair is combined before the result is tested.
bool constant_time_equal(std::string_view given, std::string_view expected);

} // namespace zornes::net_server
