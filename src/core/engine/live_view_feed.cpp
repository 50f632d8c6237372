#include "core/engine/live_view_feed.hpp"

#include <utility>

namespace zornes::engine {

namespace {

Json streamsJson(const std::vector<std::pair<std::string, std::string>>& streams)
{
    Json out = Json::object();
    for (const auto& [id, text] : streams)
        out[id] = text;
    return out;
}

const std::string* streamOf(const std::vector<std::pair<std::string, std::string>>& streams, const std::string& id)
{
    for (const auto& [taskId, text] : streams)
        if (taskId == id)
            return &text;
    return nullptr;
}

void putWhenAny(Json& changes, const char* name, Json value)
{
    if (!value.empty())
        changes[name] = std::move(value);
}

} // namespace

void LiveViewFeed::MarkedKeys::mark(const std::string& key)
{
    if (marked.insert(key).second)
        order.push_back(key);
}

void LiveViewFeed::MarkedKeys::unmark(const std::string& key)
{
    if (marked.erase(key) > 0)
        std::erase(order, key);
}

void LiveViewFeed::MarkedKeys::clear()
{
    order.clear();
    marked.clear();
}

LiveViewFeed::LiveViewFeed(boost::asio::any_io_executor executor, std::string runId,
                           std::function<void(const Json&)> emit, std::chrono::milliseconds frame)
    : m_runId(std::move(runId)), m_emit(std::move(emit)), m_updates(std::move(executor), frame, [this] { send(); })
{
}

void LiveViewFeed::offer(const LiveRunView& view)
{
    m_viewRunId = view.run_id;
    takePlan(view);
    takeStates(view.taskStates);
    takeBlackboard(view.blackboard);
    m_streams = view.streamingArtifacts;
    m_offered = true;
    m_pending = true;
    m_updates.request();
}

void LiveViewFeed::takePlan(const LiveRunView& view)
{
    if (m_offered && view.planRevision != 0 && view.planRevision == m_planRevision)
        return;
    m_planRevision = view.planRevision;
    Json plan = view.plan ? toJson(*view.plan) : Json(nullptr);
    if (m_offered && plan == *m_plan)
        return;
    m_plan = std::make_shared<const Json>(std::move(plan));
    m_planChanged = true;
}

void LiveViewFeed::takeStates(const TaskStateMap& states)
{
    for (const auto& [id, state] : states) {
        auto known = m_stateValues.find(id);
        if (known != m_stateValues.end() && known->second == state)
            continue;
        m_stateValues[id] = state;
        m_states[id] = toJson(state);
        m_changedStates.mark(id);
    }
}

void LiveViewFeed::takeBlackboard(const Blackboard* board)
{
    static const Blackboard none;
    m_boardChanges.take(
        board ? *board : none,
        [this](const std::string& key, const Artifact& artifact) {
            Json value = toJson(artifact);
            Json& slot = m_board[key];
            if (slot == value)
                return;
            slot = std::move(value);
            m_changedEntries.mark(key);
            m_removedEntries.unmark(key);
        },
        [this](const std::string& key) {
            m_board.erase(key);
            m_changedEntries.unmark(key);
            m_removedEntries.mark(key);
        });
}

Json LiveViewFeed::latestView() const
{
    if (!m_offered)
        return nullptr;
    Json view{{"run_id", m_viewRunId}, {"plan", *m_plan}, {"taskStates", m_states}, {"blackboard", m_board}};
    if (!m_streams.empty())
        view["streamingArtifacts"] = streamsJson(m_streams);
    return view;
}

Json LiveViewFeed::streamChanges() const
{
    Json changes = Json::object();
    Json appended = Json::object();
    Json replaced = Json::object();
    for (const auto& [taskId, now] : m_streams) {
        const std::string* was = streamOf(m_sentStreams, taskId);
        if (!was) {
            replaced[taskId] = now;
            continue;
        }
        if (now == *was)
            continue;
        if (now.size() > was->size() && now.compare(0, was->size(), *was) == 0)
            appended[taskId] = now.substr(was->size());
        else
            replaced[taskId] = now;
    }
    Json ended = Json::array();
    for (const auto& [taskId, text] : m_sentStreams)
        if (!streamOf(m_streams, taskId))
            ended.push_back(taskId);
    putWhenAny(changes, "streamAppend", std::move(appended));
    putWhenAny(changes, "streamSet", std::move(replaced));
    putWhenAny(changes, "streamEnded", std::move(ended));
    return changes;
}

void LiveViewFeed::send()
{
    if (!m_pending)
        return;
    m_pending = false;
    if (!m_sentView) {
        m_sentView = true;
        m_emit(Json{{"runId", m_runId}, {"view", latestView()}});
    } else {
        Json changes = Json::object();
        if (m_planChanged)
            changes["plan"] = *m_plan;
        Json states = Json::object();
        for (const auto& id : m_changedStates.order)
            states[id] = m_states.at(id);
        putWhenAny(changes, "taskStates", std::move(states));
        Json entries = Json::object();
        for (const auto& key : m_changedEntries.order)
            entries[key] = m_board.at(key);
        putWhenAny(changes, "blackboard", std::move(entries));
        putWhenAny(changes, "blackboardRemoved", Json(m_removedEntries.order));
        Json streamed = streamChanges();
        for (auto& [name, value] : streamed.items())
            changes[name] = std::move(value);
        if (!changes.empty())
            m_emit(Json{{"runId", m_runId}, {"changes", std::move(changes)}});
    }
    m_planChanged = false;
    m_changedStates.clear();
    m_changedEntries.clear();
    m_removedEntries.clear();
    m_sentStreams = m_streams;
}

} // namespace zornes::engine
