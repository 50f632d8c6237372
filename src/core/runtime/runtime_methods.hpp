#pragma once
// "runtime.*": the local runtime's connection as the settings show and change
// it: status, base URL, access key, app name, connect links (a link to another
// machine only with the user's confirmation), probe and auto-detect, modes
// and classes. Core thread only.

#include "core/foundation/method_registry.hpp"
#include "core/runtime/runtime_service.hpp"

namespace zornes::runtime {

void installRuntimeMethods(core::MethodRegistry& methods, RuntimeService& service);

/// A link as the page may see it: everything but the key, which is masked.
Json connectLinkView(const KestrivelConnectLink& link);

} // namespace zornes::runtime
