#pragma once
// Whether this process was asked to run an end-to-end page script. Only a
// test build (ZORNES_E2E_AUTOMATION) reads the environment for it; a product
// build never does, whatever the environment holds. Any thread.

#include <optional>
#include <string>

namespace zornes::shell {

/// The script to run in the main page and the file its JSON result goes to.
struct E2eScript {
    std::string script_path;
    std::string result_path;
};

/// True when this build carries the switch.
bool e2e_switch_built();

/// ZORNES_E2E_SCRIPT and ZORNES_E2E_RESULT in a test build; nothing in a product build.
std::optional<E2eScript> requested_e2e_script();

} // namespace zornes::shell
