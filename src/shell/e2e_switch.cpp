/*
 * The build macro selects one of two versions of the same two functions: one reads the environment
 * at each call, the other answers false and nothing without looking at it.
 */
#include "shell/e2e_switch.hpp"

#include <cstdlib>

namespace zornes::shell {

#ifdef ZORNES_E2E_AUTOMATION

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

bool e2e_switch_built()
{
    return true;
}

std::optional<E2eScript> requested_e2e_script()
{
    E2eScript script{env("ZORNES_E2E_SCRIPT"), env("ZORNES_E2E_RESULT")};
    // Unset and empty variables both arrive here as empty text.
    if (script.script_path.empty())
        return std::nullopt;
    return script;
}

#else

bool e2e_switch_built()
{
    return false;
}

std::optional<E2eScript> requested_e2e_script()
{
    return std::nullopt;
}

#endif

} // namespace zornes::shell
