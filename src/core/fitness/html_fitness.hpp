#pragma once
// The HTML check: DOM assertions the model writes for the document, checked
// by a harness script inserted into it and rendered by the render host, which
// isolates the page from the application and keeps the time limit. No host,
// no model or no readable assertions make it skip. Core thread only.

#include "core/fitness/fitness_context.hpp"
#include "core/fitness/verdict.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace zornes::fitness {

inline constexpr const char* HTML_FITNESS = "htmlFitness";
inline constexpr std::chrono::milliseconds HTML_RENDER_TIMEOUT{8000};
inline constexpr const char* HTML_RESULT_TYPE = "KZ_FITNESS_RESULT";

/// JSON text safe inside an inline script ("<" and the line separators escaped), evaluating
/// to what JSON.parse gives for it (js/json_script.hpp).
std::string inlineScriptJson(const Json& value);

/// The assertion author's system instruction.
std::string assertionAuthorInstruction();

/// The harness script (a <script> element) that checks `assertions` and posts the result with `token`.
std::string harnessScript(const Json& assertions, const std::string& token);

/// The listener that notes errors raised before the harness runs; it goes first into the document.
std::string earlyErrorScript();

/// The document with the early listener at its start (after the opening head or
/// body tag or the doctype when there is one) and the harness before its first
/// closing body tag, or appended.
std::string withHarness(const std::string& document, const std::string& harness);

/// The verdict for the render's result message (or none after the time-out).
Verdict htmlVerdictFor(const std::optional<Json>& message);

boost::asio::awaitable<Verdict> htmlFitness(engine::Artifact artifact, FitnessContext context);

} // namespace zornes::fitness
