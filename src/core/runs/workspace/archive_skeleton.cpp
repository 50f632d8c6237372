/*
 * Cuts a record down to a fixed set of fields and later lays the edited cut back over the full
 * record. Tables of `Tracked` entries say which fields count for each list, and both directions
 * walk the same table, so a field missing from the skeleton can be read as removed. A field in no
 * table is dropped by `skeletonOf` and left as it stands by `overlaySkeleton`. A field the import
 * starts to rewrite therefore needs an entry here first.
 */
#include "core/runs/workspace/archive_skeleton.hpp"

#include <algorithm>
#include <span>

namespace zornes::runs {

namespace {

/// A field the import reads or rewrites; `inner` names the fields it tracks inside an object value (none:
/// the whole value).
struct Tracked {
    std::string_view name;
    std::span<const Tracked> inner{};
};

constexpr Tracked ARTIFACT_METADATA[] = {{"runId"}, {"importedRunId"}};
constexpr Tracked AUDIT_DETAILS[] = {{"against"}};

constexpr Tracked RUN_FIELDS[] = {{"id"}};
constexpr Tracked ARTIFACT_FIELDS[] = {{"id"}, {"metadata", ARTIFACT_METADATA}};
constexpr Tracked SCHEDULE_FIELDS[] = {{"schedule_id"}, {"source_run_id"}, {"last_run_id"}, {"scheduled_source_run_id"},
                                       {"enabled"},     {"status"},        {"last_status"}};
constexpr Tracked MISSION_FIELDS[] = {{"id"}, {"run_ids"}};
constexpr Tracked MEMORY_FIELDS[] = {{"id"}, {"relatedTo"}, {"derivedFrom"}, {"supersedes"}};
constexpr Tracked AUDIT_FIELDS[] = {{"id"}, {"memoryId"}, {"details", AUDIT_DETAILS}};
constexpr Tracked CONFLICT_FIELDS[] = {{"id"}, {"memoryAId"}, {"memoryBId"}};

// The spans point into the constant tables above, so they stay valid after the return. A list
// without a branch here falls back to the id, and its references would not reach the skeleton.
std::span<const Tracked> trackedFields(std::string_view list)
{
    if (list == "artifacts")
        return ARTIFACT_FIELDS;
    if (list == "schedules")
        return SCHEDULE_FIELDS;
    if (list == "missions")
        return MISSION_FIELDS;
    if (list == "memories")
        return MEMORY_FIELDS;
    if (list == "auditLog")
        return AUDIT_FIELDS;
    if (list == "conflicts")
        return CONFLICT_FIELDS;
    return RUN_FIELDS; // runs and markovianHistory: the id alone
}

const Tracked* findTracked(std::span<const Tracked> fields, std::string_view name)
{
    auto found = std::find_if(fields.begin(), fields.end(), [name](const Tracked& f) { return f.name == name; });
    return found == fields.end() ? nullptr : &*found;
}

Json project(const Json& record, std::span<const Tracked> fields)
{
    Json skeleton = Json::object();
    if (!record.is_object())
        return skeleton;
    for (const auto& [key, value] : record.items()) {
        const Tracked* tracked = findTracked(fields, key);
        if (!tracked)
            continue;
        // An artifact {"id":"a1","content":"x","metadata":{"runId":"r1","size":3}} becomes
        // {"id":"a1","metadata":{"runId":"r1"}}. An object without tracked fields still leaves {},
        // because a missing key would make `overlay` erase the whole field.
        skeleton[key] = !tracked->inner.empty() && value.is_object() ? project(value, tracked->inner)
                                                                      : value;
    }
    return skeleton;
}

// Laying {"id":"b1","metadata":{"importedRunId":"r1"}} over that artifact gives
// {"id":"b1","content":"x","metadata":{"size":3,"importedRunId":"r1"}}: `runId` is tracked but not
// given, so it goes, while `content` and `size` are untracked and stay.
void overlay(Json& record, const Json& skeleton, std::span<const Tracked> fields)
{
    for (auto it = record.begin(); it != record.end();) {
        const Tracked* tracked = findTracked(fields, it.key());
        auto given = tracked ? skeleton.find(it.key()) : skeleton.end();
        // Must be tested first: `given` is the end for an untracked field too, and the next branch
        // would erase it.
        if (!tracked) {
            ++it;
        } else if (given == skeleton.end()) {
            // `erase` returns the following field, so a further increment would skip one.
            it = record.erase(it);
        } else {
            if (!tracked->inner.empty() && it->is_object() && given->is_object())
                overlay(*it, *given, tracked->inner);
            else
                *it = *given;
            ++it;
        }
    }
    // Added after the walk, since inserting during it could invalidate the iterator.
    for (const auto& [key, value] : skeleton.items())
        if (!record.contains(key))
            record[key] = value;
}

} // namespace

Json skeletonOf(std::string_view list, const Json& record)
{
    return project(record, trackedFields(list));
}

void overlaySkeleton(std::string_view list, Json& record, const Json& skeleton)
{
    // Anything but two objects leaves the record as it is; the walk needs keys.
    if (record.is_object() && skeleton.is_object())
        overlay(record, skeleton, trackedFields(list));
}

} // namespace zornes::runs
