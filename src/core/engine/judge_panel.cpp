#include "core/engine/judge_panel.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

namespace zornes::engine {

namespace {

constexpr size_t PANEL_SIZE = 3;
constexpr int64_t JUDGE_MAX_TOKENS = 900;
constexpr int64_t CANDIDATE_CHARS = 4000;
/// The most candidates one prompt holds (about 48,000 characters of candidates); more are judged in rounds.
constexpr size_t JUDGE_ROUND_SIZE = 12;

boost::asio::awaitable<std::optional<JudgeBallot>> callJudge(const FitnessGenerate& generate, std::string prompt,
    FitnessCallOptions options, const std::vector<JudgeCandidate>& candidates)
{
    try {
        FitnessReply reply = co_await generate(std::move(prompt), std::move(options));
        auto ballot = parseJudgeReply(reply.content, candidates);
        if (ballot) {
            ballot->modelId = reply.modelId;
            ballot->provider = reply.provider;
        }
        co_return ballot;
    } catch (const std::exception& e) {
        log::warn("[ZorneService]", "judge call failed: {}", e.what());
        co_return std::nullopt;
    }
}

/// One prompt over at most JUDGE_ROUND_SIZE candidates.
boost::asio::awaitable<JudgeResult> judgeGroup(const std::string& goal, const std::vector<JudgeCandidate>& candidates,
    const FitnessGenerate& generate, const std::vector<gateway::ModelInfo>& rotation, const CancelSignal& signal)
{
    using namespace boost::asio::experimental::awaitable_operators;
    JudgeResult result;
    if (candidates.empty())
        co_return result;
    if (candidates.size() == 1) {
        result.order = {candidates[0].id};
        result.winner = candidates[0].id;
        co_return result;
    }
    const std::string system = judgeSystemInstruction();
    const std::string prompt = judgeUserPrompt(goal, candidates);
    auto optionsFor = [&](std::optional<std::string> modelId) {
        FitnessCallOptions options;
        options.systemInstruction = system;
        options.modelId = std::move(modelId);
        options.maxOutputTokens = JUDGE_MAX_TOKENS;
        options.temperature = 0;
        options.signal = signal;
        return options;
    };

    std::vector<gateway::ModelInfo> panel(rotation.begin(), rotation.begin() + static_cast<std::ptrdiff_t>(std::min(PANEL_SIZE, rotation.size())));
    std::vector<std::optional<JudgeBallot>> replies;
    if (panel.size() >= 2) {
        // The panel's calls run in parallel. Named awaitables: GCC 12 mishandles temporaries inside co_await.
        auto first = callJudge(generate, prompt, optionsFor(panel[0].id), candidates);
        auto second = callJudge(generate, prompt, optionsFor(panel[1].id), candidates);
        if (panel.size() == 2) {
            auto [a, b] = co_await (std::move(first) && std::move(second));
            replies = {a, b};
        } else {
            auto third = callJudge(generate, prompt, optionsFor(panel[2].id), candidates);
            auto [a, b, c] = co_await (std::move(first) && std::move(second) && std::move(third));
            replies = {a, b, c};
        }
    }
    for (auto& reply : replies)
        if (reply)
            result.ballots.push_back(std::move(*reply));
    if (result.ballots.empty()) {
        auto options = optionsFor(std::nullopt);
        options.mode = gateway::AppMode::ARCHITECT;
        options.purpose = "judge";
        auto ballot = co_await callJudge(generate, prompt, options, candidates);
        if (ballot)
            result.ballots.push_back(std::move(*ballot));
    }
    for (const auto& c : candidates)
        result.order.push_back(c.id);
    if (result.ballots.empty()) {
        result.winner = result.order.front();
        co_return result;
    }
    std::vector<double> totals(candidates.size(), 0);
    for (const auto& ballot : result.ballots)
        for (size_t i = 0; i < candidates.size(); ++i)
            totals[i] += ballot.scores[i].second;
    std::vector<size_t> indices(candidates.size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = i;
    std::stable_sort(indices.begin(), indices.end(), [&](size_t a, size_t b) { return totals[a] > totals[b]; });
    result.order.clear();
    for (size_t i : indices)
        result.order.push_back(candidates[i].id);
    result.winner = result.order.front();
    std::set<std::string> providers;
    for (const auto& ballot : result.ballots)
        providers.insert(ballot.provider);
    // Cross-family needs ballots from at least two providers; one ballot is one model's view.
    result.panel = result.ballots.size() >= 2 && providers.size() >= 2 ? "cross-family" : "single-model";
    co_return result;
}

} // namespace

Json toJson(const JudgeResult& result)
{
    Json ballots = Json::array();
    for (const auto& b : result.ballots) {
        Json scores = Json::object();
        for (const auto& [id, score] : b.scores)
            scores[id] = score;
        Json critiques = Json::object();
        for (const auto& [id, text] : b.critiques)
            critiques[id] = text;
        ballots.push_back(Json{{"modelId", b.modelId}, {"scores", scores}, {"critiques", critiques}});
    }
    return Json{{"order", result.order}, {"winner", result.winner ? Json(*result.winner) : Json(nullptr)},
        {"ballots", ballots}, {"panel", result.panel}};
}

std::string judgeSystemInstruction()
{
    return "You are a strict editorial judge ranking competing revisions of a body of work.\n"
           "For each candidate, give an integer 0-10 score (correctness, faithfulness, clarity, and improvement over the "
           "original) AND a one-to-three sentence critique naming its strongest and weakest point.\n"
           "Return ONLY a JSON object of the form {\"scores\":{\"A\":7,\"B\":9},\"critiques\":{\"A\":\"...\",\"B\":\"...\"}}.\n"
           "Do not add prose outside the JSON or wrap it in fences.";
}

std::string judgeUserPrompt(const std::string& goal, const std::vector<JudgeCandidate>& candidates)
{
    std::string prompt = "GOAL:\n" + goal + "\n\nCANDIDATES:\n";
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        prompt += (i ? "\n\n" : "") + ("### Candidate " + c.id + " (kind: " + c.kind + ")\n") + js::jsSlice(c.content, 0, CANDIDATE_CHARS);
    }
    return prompt + "\n\nReturn the JSON score map now.";
}

std::optional<JudgeBallot> parseJudgeReply(const std::string& reply, const std::vector<JudgeCandidate>& candidates)
{
    static const js::JsRegex fenceOpen = js::JsRegex::compile("```[a-zA-Z]*\\n?", "g").value();
    std::string text = js::jsTrim(fenceOpen.replace(reply, ""));
    auto open = text.find('{');
    auto close = text.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    Json parsed = parseJsonOrDiscarded(text.substr(open, close - open + 1));
    if (!parsed.is_object())
        return std::nullopt;
    const Json scores = parsed.contains("scores") && parsed["scores"].is_object() ? parsed["scores"] : parsed;
    const Json critiques = parsed.contains("critiques") && parsed["critiques"].is_object() ? parsed["critiques"] : Json();
    JudgeBallot ballot;
    for (const auto& c : candidates) {
        double score = 0;
        if (scores.contains(c.id) && scores[c.id].is_number() && std::isfinite(scores[c.id].get<double>()))
            score = scores[c.id].get<double>();
        ballot.scores.emplace_back(c.id, score);
        if (critiques.is_object() && critiques.contains(c.id) && critiques[c.id].is_string()) {
            std::string critique = js::jsTrim(critiques[c.id].get<std::string>());
            if (!critique.empty())
                ballot.critiques.emplace_back(c.id, critique);
        }
    }
    return ballot;
}

boost::asio::awaitable<JudgeResult> runJudgePanel(std::string goal, std::vector<JudgeCandidate> candidates,
    FitnessGenerate generate, std::vector<gateway::ModelInfo> rotation, CancelSignal signal)
{
    // Rounds of at most JUDGE_ROUND_SIZE: the best of each group go on until one group is left. The order is
    // the last group's, then the places of each earlier round, a group's second places before any third place.
    std::vector<JudgeCandidate> contenders = std::move(candidates);
    std::vector<std::vector<std::string>> eliminated;
    std::vector<JudgeBallot> earlierBallots;
    while (contenders.size() > JUDGE_ROUND_SIZE) {
        const size_t groups = (contenders.size() + JUDGE_ROUND_SIZE - 1) / JUDGE_ROUND_SIZE;
        const size_t advancing = std::max<size_t>(1, (JUDGE_ROUND_SIZE + groups - 1) / groups);
        std::vector<std::vector<std::string>> placings;
        std::vector<JudgeCandidate> next;
        for (size_t g = 0; g < groups; ++g) {
            const size_t from = contenders.size() * g / groups;
            const size_t to = contenders.size() * (g + 1) / groups;
            std::vector<JudgeCandidate> group(contenders.begin() + static_cast<std::ptrdiff_t>(from),
                                              contenders.begin() + static_cast<std::ptrdiff_t>(to));
            auto judging = judgeGroup(goal, group, generate, rotation, signal);
            JudgeResult judged = co_await std::move(judging);
            for (auto& ballot : judged.ballots)
                earlierBallots.push_back(std::move(ballot));
            for (size_t place = 0; place < judged.order.size(); ++place) {
                const std::string& id = judged.order[place];
                if (place < advancing) {
                    auto found = std::find_if(group.begin(), group.end(), [&](const auto& c) { return c.id == id; });
                    next.push_back(std::move(*found));
                    continue;
                }
                if (placings.size() <= place - advancing)
                    placings.resize(place - advancing + 1);
                placings[place - advancing].push_back(id);
            }
        }
        std::vector<std::string> out;
        for (auto& placing : placings)
            out.insert(out.end(), placing.begin(), placing.end());
        eliminated.push_back(std::move(out));
        contenders = std::move(next);
    }
    auto judging = judgeGroup(goal, contenders, generate, rotation, signal);
    JudgeResult result = co_await std::move(judging);
    for (auto round = eliminated.rbegin(); round != eliminated.rend(); ++round)
        result.order.insert(result.order.end(), round->begin(), round->end());
    // The last round's ballots first: a candidate's critique comes from the round that placed it last.
    result.ballots.insert(result.ballots.end(), std::make_move_iterator(earlierBallots.begin()),
                          std::make_move_iterator(earlierBallots.end()));
    co_return result;
}

} // namespace zornes::engine
