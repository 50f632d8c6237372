// The runtime's refusals read, formatted and put in the user's words.
#include "core/runtime/runtime_errors.hpp"

#include <gtest/gtest.h>

namespace zornes::runtime {
namespace {

const std::string GATED_FIX =
    "That modality is switched off in Kestrivel (Setup \u203a Media). Enable it there, then retry.";

TEST(KestrivelErrors, AnErrorWithoutFixTakesTheFixOfItsCode)
{
    Json body = Json::parse(R"({"error": {"code": "class_gated", "message": "gated"}})");
    auto info = parseKestrivelError(body, "fallback");
    EXPECT_EQ(info.code, "class_gated");
    EXPECT_EQ(info.message, "gated");
    const std::string formatted = formatKestrivelError(info);
    EXPECT_EQ(formatted, "gated \u2014 " + GATED_FIX);
    // Rewriting a message that already carries its fix adds nothing.
    EXPECT_EQ(rewriteKestrivelError(formatted, "http://127.0.0.1:8088"), formatted);
}

TEST(KestrivelErrors, ReadsClassRungAndFixesFromEitherPlace)
{
    Json nested = Json::parse(
        R"({"error": {"message": " ", "type": "refusal", "kestrivel": {"class": "vision", "rung_reached": "r2", "fix": ["Do one.", 3, "Do two."]}}})");
    auto info = parseKestrivelError(nested, "503 Service Unavailable");
    EXPECT_EQ(info.message, "503 Service Unavailable");
    EXPECT_EQ(info.type, "refusal");
    EXPECT_EQ(info.modeClass, "vision");
    EXPECT_EQ(info.rungReached, "r2");
    EXPECT_EQ(formatKestrivelError(info), "503 Service Unavailable (class: vision) \u2014 Do one. Do two.");

    Json top = Json::parse(R"({"error": {"message": "no"}, "kestrivel": {"class": "code"}})");
    EXPECT_EQ(formatKestrivelError(parseKestrivelError(top, "x")), "no (class: code)");
    EXPECT_EQ(parseKestrivelError(Json("garbage"), "the body text").message, "the body text");
}

struct RewriteCase {
    std::string message;
    bool connectFailure;
    std::string expected;
};

TEST(KestrivelErrors, RewritesFailuresIntoTheUsersWords)
{
    const std::string origin = "http://127.0.0.1:8088";
    const std::string notRunning = "Kestrivel Runtime is not running. Start the runtime or use Auto Detect in Settings. "
                                   "Last checked http://127.0.0.1:8088.";
    const RewriteCase cases[] = {
        {"Failed to fetch http://127.0.0.1:8088/v1/chat/completions (connection refused)", false, notRunning},
        {"anything", true, notRunning},
        {"upstream ENGINE_TIMEOUT after 30s", false, "Kestrivel Runtime timed out while routing the request."},
        {"no_provider_configured", false,
         "Kestrivel Runtime has no provider configured. Add a provider key or download a local model in Kestrivel."},
        {"Runtime_Model_Missing: llama", false,
         "Kestrivel Runtime local model is missing. Download or start the selected local runtime model."},
        {"  class_gated by policy  ", false, "class_gated by policy \u2014 " + GATED_FIX},
        {"something else broke", false, "something else broke"},
        {"", false, "Kestrivel Runtime request failed."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewriteKestrivelError(c.message, origin, c.connectFailure), c.expected) << c.message;
}

TEST(KestrivelErrors, OnlyAFailureToConnectReadsAsNotRunning)
{
    using net::NetworkFailure;
    using net::TimeoutPhase;
    using std::chrono::milliseconds;
    const std::string origin = "http://127.0.0.1:8088";
    const std::string at = "Kestrivel Runtime at http://127.0.0.1:8088";
    const struct {
        net::NetworkError error;
        std::string expected;
    } cases[] = {
        {{NetworkFailure::Connect, "Failed to fetch x: cannot connect"}, runtimeNotRunningText(origin)},
        {{NetworkFailure::Timeout, "Failed to fetch x: timed out connecting", TimeoutPhase::Connect, milliseconds(1400)},
         runtimeNotRunningText(origin)},
        {{NetworkFailure::Timeout, "Failed to fetch x", TimeoutPhase::FirstByte, milliseconds(120'000)},
         at + " took the request but did not answer within 120 s."},
        {{NetworkFailure::Timeout, "Failed to fetch x", TimeoutPhase::Idle, milliseconds(300'000)},
         at + " fell silent for 300 s in the middle of its answer."},
        {{NetworkFailure::Timeout, "Failed to fetch x", TimeoutPhase::Total, milliseconds(4000)},
         at + " did not finish its answer within 4 s."},
        {{NetworkFailure::TooLarge, "Failed to fetch x: grew past"}, at + " sent an answer larger than this app reads; it was not kept."},
        {{NetworkFailure::Truncated, "Failed to fetch x: closed"}, at + " closed the connection before its answer was complete."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runtimeNetworkFailureText(c.error, origin), c.expected) << c.error.what();
        EXPECT_EQ(isConnectFailure(c.error), c.expected == runtimeNotRunningText(origin)) << c.error.what();
    }
}

} // namespace
} // namespace zornes::runtime
