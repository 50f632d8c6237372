#pragma once
// The runtime's refusals in the user's words: the 19 error codes with their
// fix texts, the reading of an error body, its formatting as one message, and
// the rewriting of any failed runtime request (not running, timed out, no
// provider, a code without its fix) into the text the page shows. Pure.

#include "core/foundation/json.hpp"
#include "core/net/http_message.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zornes::runtime {

struct KestrivelErrorInfo {
    std::string message;
    std::optional<std::string> code;
    std::optional<std::string> type;
    std::optional<std::string> modeClass;
    std::optional<std::string> rungReached;
    std::vector<std::string> fix;
};

/// The error codes with their fix texts, in table order.
const std::vector<std::pair<std::string, std::string>>& kestrivelErrorFixes();
/// The fix text of a code, or nothing.
std::optional<std::string> kestrivelFixText(std::string_view code);

/// Reads {error: {code, message, type, kestrivel: {class, rung_reached, fix}}} (the
/// `kestrivel` object may stand at the top level); `fallback` when there is no message.
KestrivelErrorInfo parseKestrivelError(const Json& body, const std::string& fallback);
/// message + " (class: c)" + " — " + the fixes joined by a blank.
std::string formatKestrivelError(const KestrivelErrorInfo& info);
/// "Kestrivel Runtime is not running. Start the runtime or use Auto Detect in Settings. Last checked " + origin + "."
std::string runtimeNotRunningText(std::string_view origin);
/// The message of a failed runtime request as the user reads it; `connectFailure`
/// when the request got no response at all.
std::string rewriteKestrivelError(std::string_view message, std::string_view origin, bool connectFailure = false);
/// Nothing answered at the runtime's address: the only failure that means it is not running.
bool isConnectFailure(const net::NetworkError& error);
/// A runtime request that got no complete response, in the user's words: "not running" for a
/// failure to connect, otherwise what went wrong (a wait that ran out, an answer too large...).
std::string runtimeNetworkFailureText(const net::NetworkError& error, std::string_view origin);

} // namespace zornes::runtime
