#pragma once
// A check's verdict on one artifact (Verdict): pass, fail or skip, the check's
// name, its reason or detail, its own evidence and suggested follow-ups. The
// graded artifact's ids and content hash are added by the aggregate. The
// content hash lets a later pass reuse the verdict of unchanged content.
// Pure values; any thread.

#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zornes::fitness {

inline constexpr std::string_view PASS = "pass";
inline constexpr std::string_view FAIL = "fail";
inline constexpr std::string_view SKIP = "skip";

struct Verdict {
    std::string status;
    std::string evaluator;
    /// On fail and skip.
    std::string reason;
    /// On pass.
    std::string detail;
    /// The check's own fields; null when none.
    Json evidence = nullptr;
    std::vector<std::string> suggested_follow_ups;

    static Verdict pass(std::string evaluator, std::string detail, Json evidence = nullptr);
    static Verdict fail(std::string evaluator, std::string reason, Json evidence = nullptr,
        std::vector<std::string> followUps = {});
    static Verdict skip(std::string evaluator, std::string reason, Json evidence = nullptr);
};

/// The verdict's own fields, in record order.
Json toJson(const Verdict& verdict);

/// Kind, task id and content hashed as UTF-16 (djb2 × 33, 32-bit wrap): "<unsigned>:<length>".
std::string contentHash(const engine::Artifact& artifact);

/// The verdict JSON's status text ("" when absent).
std::string verdictStatus(const Json& verdict);

} // namespace zornes::fitness
