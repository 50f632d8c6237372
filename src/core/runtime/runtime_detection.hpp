#pragma once
// The one auto-detection of a runtime in flight, shared by every caller of
// `RuntimeClient` that asks while it runs, and the candidate bases it tries.
// Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/wake_list.hpp"
#include "core/runtime/runtime_client.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runtime {

/// The one detection in flight. It runs on its own, with a cancel source of its own, for as long
/// as anybody waits for it: a waiter that is cancelled leaves, the others keep waiting.
struct RuntimeClient::Detection {
    CancelSignal cancel = CancelSource::create();
    bool done = false;
    std::optional<std::string> found;
    std::exception_ptr failure;
    int waiting = 0;
    WakeList waiters;
};

} // namespace zornes::runtime
