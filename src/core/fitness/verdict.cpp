/*
 * Builds verdicts, writes them as JSON, reads a status back, and hashes the content a verdict
 * belongs to. The three factories fill Verdict by position, so their argument order has to follow
 * the field order of the struct.
 */
#include "core/fitness/verdict.hpp"

#include "core/foundation/js/utf16_text.hpp"

#include <cstdint>

namespace zornes::fitness {

Verdict Verdict::pass(std::string evaluator, std::string detail, Json evidence)
{
    return Verdict{std::string(PASS), std::move(evaluator), {}, std::move(detail), std::move(evidence), {}};
}

Verdict Verdict::fail(std::string evaluator, std::string reason, Json evidence, std::vector<std::string> followUps)
{
    return Verdict{std::string(FAIL), std::move(evaluator), std::move(reason), {}, std::move(evidence), std::move(followUps)};
}

Verdict Verdict::skip(std::string evaluator, std::string reason, Json evidence)
{
    return Verdict{std::string(SKIP), std::move(evaluator), std::move(reason), {}, std::move(evidence), {}};
}

Json toJson(const Verdict& verdict)
{
    Json json = Json::object();
    json["status"] = verdict.status;
    json["evaluator"] = verdict.evaluator;
    // Any status other than pass is written with a reason, so a record carries either detail or
    // reason, not both.
    if (verdict.status == PASS)
        json["detail"] = verdict.detail;
    else
        json["reason"] = verdict.reason;
    if (!verdict.evidence.is_null())
        json["evidence"] = verdict.evidence;
    if (!verdict.suggested_follow_ups.empty())
        json["suggested_follow_ups"] = verdict.suggested_follow_ups;
    return json;
}

std::string contentHash(const engine::Artifact& artifact)
{
    // The NUL separators keep the parts apart: kind "ab" with task "c" and kind "a" with task "bc"
    // do not form the same text.
    std::string text = artifact.kind;
    text.push_back('\0');
    text += artifact.task_id;
    text.push_back('\0');
    text += artifact.content;
    // Unsigned arithmetic wraps exactly as the signed 32-bit value would.
    uint32_t h = 5381;
    int64_t units = 0;
    auto add = [&](uint32_t unit) {
        h = h * 33u + unit;
        ++units;
    };
    for (size_t pos = 0; pos < text.size();) {
        uint32_t cp = js::codePointAt(text, pos);
        // A code point above 0xFFFF is fed as its surrogate pair: 0x1F600 becomes 0xD83D then
        // 0xDE00 and adds two to the length.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            add(0xD800 + (cp >> 10));
            add(0xDC00 + (cp & 0x3FF));
        } else {
            add(cp);
        }
        pos += js::utf8SequenceLength(text, pos);
    }
    // The length includes the two separators: three empty parts give 5381 * 33 * 33, so
    // "5859909:2".
    return std::to_string(h) + ":" + std::to_string(units);
}

std::string verdictStatus(const Json& verdict)
{
    if (verdict.is_object() && verdict.contains("status") && verdict["status"].is_string())
        return verdict["status"].get<std::string>();
    return {};
}

} // namespace zornes::fitness
