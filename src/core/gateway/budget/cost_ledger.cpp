#include "core/gateway/budget/cost_ledger.hpp"

#include "core/foundation/logger.hpp"

#include <algorithm>

namespace zornes::gateway {

Json CostLedgerFrame::toJson() const
{
    return Json{{"runId", runId},
                {"calls", calls},
                {"inputTokens", inputTokens},
                {"outputTokens", outputTokens},
                {"costUsd", costUsd},
                {"estimatedCalls", estimatedCalls},
                {"byModel", byModel.toJson()},
                {"startedAt", startedAt},
                {"updatedAt", updatedAt}};
}

CostLedger::CostLedger(ModelLookup lookup, Sources sources) : m_lookup(std::move(lookup)), m_sources(std::move(sources))
{
}

void CostLedger::begin(const std::string& runId)
{
    for (const auto& frame : m_open) {
        if (frame.runId == runId)
            return;
    }
    for (const auto& frame : m_open)
        storeFinished(frame);
    m_open.clear();
    CostLedgerFrame frame;
    frame.runId = runId;
    frame.startedAt = frame.updatedAt = m_sources.nowMillis();
    m_open.push_back(std::move(frame));
    notify();
}

void CostLedger::beginAside(const std::string& id)
{
    if (std::any_of(m_aside.begin(), m_aside.end(), [&](const auto& f) { return f.runId == id; }))
        return;
    CostLedgerFrame frame;
    frame.runId = id;
    frame.startedAt = frame.updatedAt = m_sources.nowMillis();
    m_aside.push_back(std::move(frame));
    notify();
}

std::optional<CostLedgerFrame> CostLedger::end(const std::string& runId)
{
    auto matches = [&](const auto& f) { return f.runId == runId; };
    auto& frames = std::any_of(m_open.begin(), m_open.end(), matches) ? m_open : m_aside;
    auto found = std::find_if(frames.begin(), frames.end(), matches);
    if (found == frames.end())
        return std::nullopt;
    CostLedgerFrame frame = std::move(*found);
    frames.erase(found);
    storeFinished(frame);
    while (m_finished.size() > COMPLETED_CAP)
        m_finished.erase(m_finished.begin());
    notify();
    return frame;
}

void CostLedger::record(const std::string& runId, const CostRecord& call)
{
    if (runId.empty())
        return;
    CostLedgerFrame* found = nullptr;
    for (auto* frames : {&m_open, &m_aside})
        for (auto& frame : *frames)
            if (!found && frame.runId == runId)
                found = &frame;
    if (!found)
        return;
    const auto [input, output, estimated] =
        chargedTokens(call.usage, estimateTokensFromChars(call.promptChars), estimateTokensFromChars(call.contentChars));
    double cost = callCost(input, output, pricingFor(m_lookup, call.modelId));
    found->calls += 1;
    found->inputTokens += input;
    found->outputTokens += output;
    found->costUsd += cost;
    if (estimated)
        found->estimatedCalls += 1;
    found->updatedAt = m_sources.nowMillis();
    found->byModel.add(call.modelId, input, output, cost);
    notify();
}

std::optional<CostLedgerFrame> CostLedger::active() const
{
    if (m_open.empty())
        return std::nullopt;
    return m_open.back();
}

std::optional<CostLedgerFrame> CostLedger::get(const std::string& runId) const
{
    for (const auto& frame : m_open) {
        if (frame.runId == runId)
            return frame;
    }
    for (const auto& frame : m_aside) {
        if (frame.runId == runId)
            return frame;
    }
    for (const auto& frame : m_finished) {
        if (frame.runId == runId)
            return frame;
    }
    return std::nullopt;
}

CostLedger::Unsubscribe CostLedger::subscribe(Listener listener)
{
    uint64_t id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return [this, id] { m_listeners.erase(id); };
}

void CostLedger::reset()
{
    m_open.clear();
    m_aside.clear();
    m_finished.clear();
    notify();
}

void CostLedger::storeFinished(const CostLedgerFrame& frame)
{
    // A run seen before keeps its place in the age order.
    for (auto& finished : m_finished) {
        if (finished.runId == frame.runId) {
            finished = frame;
            return;
        }
    }
    m_finished.push_back(frame);
}

void CostLedger::notify()
{
    auto listeners = m_listeners;
    for (auto& [id, listener] : listeners) {
        try {
            listener();
        } catch (const std::exception& error) {
            log::warn("[costLedger]", "listener failed: {}", error.what());
        }
    }
}

} // namespace zornes::gateway
