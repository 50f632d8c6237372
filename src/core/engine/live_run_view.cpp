#include "core/engine/live_run_view.hpp"

#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace zornes::engine {

Json toJson(const LiveRunView& view)
{
    Json out{{"run_id", view.run_id}, {"plan", view.plan ? toJson(*view.plan) : Json(nullptr)},
        {"taskStates", toJson(view.taskStates)}, {"blackboard", view.blackboard ? toJson(*view.blackboard) : Json::object()}};
    if (!view.streamingArtifacts.empty()) {
        Json streaming = Json::object();
        for (const auto& [id, text] : view.streamingArtifacts)
            streaming[id] = text;
        out["streamingArtifacts"] = streaming;
    }
    return out;
}

void LiveUpdates::request()
{
    if (m_armed)
        return;
    auto armed = CancelSource::create();
    m_armed = armed;
    m_timers.add();
    boost::asio::co_spawn(
        m_executor,
        [this, armed]() -> boost::asio::awaitable<void> {
            bool fired = co_await cancellableSleep(m_interval, armed);
            if (fired && m_armed == armed) {
                m_armed.reset();
                try {
                    m_emit();
                } catch (const std::exception& e) {
                    log::warn("[ZorneService]", "live update listener threw: {}", e.what());
                }
            }
            m_timers.done();
        },
        boost::asio::detached);
}

void LiveUpdates::flush()
{
    if (!m_armed)
        return;
    auto armed = std::move(m_armed);
    m_armed.reset();
    armed->cancel();
    m_emit();
}

} // namespace zornes::engine
