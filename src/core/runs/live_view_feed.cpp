#include "core/runs/live_view_feed.hpp"

#include <utility>

namespace zornes::runs {

namespace {

const Json& objectField(const Json& view, const char* name)
{
    static const Json empty = Json::object();
    if (!view.is_object())
        return empty;
    auto found = view.find(name);
    return found != view.end() && found->is_object() ? *found : empty;
}

/// The entries of `latest` that `sent` lacks or holds otherwise.
Json changedEntries(const Json& sent, const Json& latest)
{
    Json changed = Json::object();
    for (const auto& [key, value] : latest.items()) {
        auto before = sent.find(key);
        if (before == sent.end() || *before != value)
            changed[key] = value;
    }
    return changed;
}

/// The keys of `sent` that `latest` no longer has.
Json removedKeys(const Json& sent, const Json& latest)
{
    Json removed = Json::array();
    for (const auto& [key, value] : sent.items())
        if (!latest.contains(key))
            removed.push_back(key);
    return removed;
}

void putWhenAny(Json& changes, const char* name, Json value)
{
    if (!value.empty())
        changes[name] = std::move(value);
}

} // namespace

Json liveViewChanges(const Json& sent, const Json& latest)
{
    Json changes = Json::object();
    const Json& planBefore = sent.is_object() && sent.contains("plan") ? sent.at("plan") : Json(nullptr);
    const Json& planNow = latest.is_object() && latest.contains("plan") ? latest.at("plan") : Json(nullptr);
    if (planBefore != planNow)
        changes["plan"] = planNow;
    putWhenAny(changes, "taskStates", changedEntries(objectField(sent, "taskStates"), objectField(latest, "taskStates")));
    putWhenAny(changes, "blackboard", changedEntries(objectField(sent, "blackboard"), objectField(latest, "blackboard")));
    putWhenAny(changes, "blackboardRemoved", removedKeys(objectField(sent, "blackboard"), objectField(latest, "blackboard")));

    const Json& streamedBefore = objectField(sent, "streamingArtifacts");
    const Json& streamedNow = objectField(latest, "streamingArtifacts");
    Json appended = Json::object();
    Json replaced = Json::object();
    for (const auto& [taskId, text] : streamedNow.items()) {
        auto before = streamedBefore.find(taskId);
        if (!text.is_string() || before == streamedBefore.end() || !before->is_string()) {
            replaced[taskId] = text;
            continue;
        }
        const std::string& was = before->get_ref<const std::string&>();
        const std::string& now = text.get_ref<const std::string&>();
        if (now == was)
            continue;
        if (now.size() > was.size() && now.compare(0, was.size(), was) == 0)
            appended[taskId] = now.substr(was.size());
        else
            replaced[taskId] = text;
    }
    putWhenAny(changes, "streamAppend", std::move(appended));
    putWhenAny(changes, "streamSet", std::move(replaced));
    putWhenAny(changes, "streamEnded", removedKeys(streamedBefore, streamedNow));
    return changes;
}

LiveViewFeed::LiveViewFeed(boost::asio::any_io_executor executor, std::string runId,
                           std::function<void(const Json&)> emit, std::chrono::milliseconds frame)
    : m_runId(std::move(runId)), m_emit(std::move(emit)), m_updates(std::move(executor), frame, [this] { send(); })
{
}

void LiveViewFeed::offer(Json view)
{
    m_latest = std::move(view);
    m_updates.request();
}

void LiveViewFeed::send()
{
    if (m_latest.is_null())
        return;
    if (m_sent.is_null()) {
        m_emit(Json{{"runId", m_runId}, {"view", m_latest}});
    } else {
        Json changes = liveViewChanges(m_sent, m_latest);
        if (!changes.empty())
            m_emit(Json{{"runId", m_runId}, {"changes", std::move(changes)}});
    }
    m_sent = std::move(m_latest);
    m_latest = nullptr;
}

} // namespace zornes::runs
