#pragma once
// The phone controller page compiled into the executable (the resource
// `zornes_controller`, its one file "/controller.html"), and the remote
// server's options that serve it. Any thread.

#include "remote/remote_state.hpp"

#include <optional>
#include <string>

namespace zornes::lib {

/// The resource path prefix of the embedded controller page.
inline constexpr std::string_view CONTROLLER_RESOURCE_PREFIX = "/com/zornes/kestrivel/taveo/controller";

/// The page's bytes, read once; nothing when the executable holds none.
const std::optional<std::string>& embedded_controller_page();

/// The system's LAN-address finder and the embedded controller page.
remote::RemoteOptions application_remote_options();

} // namespace zornes::lib
