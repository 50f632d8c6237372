/*
 * Exposes the memory service as named methods that take and return JSON. Each handler checks its
 * parameters, calls the store, ledger, dream, sleep or conflict part of the service, and shapes
 * the answer; memory records leave through `pageView`. Bad input ends in an error, while outcomes
 * such as an unknown id on delete or an unknown conflict are ordinary answers. Handlers keep no
 * state between calls, so a dream proposal, for example, must be sent back whole to be approved.
 */
#include "core/memory/memory_methods.hpp"

#include "core/foundation/base64.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/method_params.hpp"

#include <algorithm>

namespace zornes::memory {

namespace asio = boost::asio;

namespace {

constexpr int64_t SHORTEST_MANUAL = 4;
constexpr const char* MANUAL_TYPES[] = {"general", "preference", "factual", "personal"};
/// The most bytes the files of one mining call may carry together, as for the files sent with a run.
constexpr std::size_t MAX_MINED_BYTES = 25 * 1024 * 1024;
constexpr const char* FILES_WITHIN = "files[].";

// Reads and decodes the files one by one while adding up their sizes; the first bad file ends the
// whole call, so no partial list is returned.
std::vector<AttachedFile> attachedFilesOf(const Json& params)
{
    std::vector<AttachedFile> files;
    std::size_t total = 0;
    for (const Json& file : core::requireList(params, "files")) {
        if (!file.is_object())
            core::badParam("files", "must be a list of files");
        AttachedFile attached;
        attached.name = core::requireText(file, "name", core::EmptyText::Refused, FILES_WITHIN);
        attached.mediaType = core::optionalText(file, "mimeType", FILES_WITHIN).value_or("");
        // An empty file is accepted, unlike an empty name.
        const std::string data = core::requireText(file, "data", core::EmptyText::Allowed, FILES_WITHIN);
        // Four Base64 characters carry at most three bytes, so the size is estimated before
        // decoding: 8 characters count as 6 bytes. A file too large for what is left of the
        // allowance is thus refused before it is unpacked.
        if (data.size() / 4 * 3 > MAX_MINED_BYTES - total)
            core::badParam("files", "must carry at most 25 MB together");
        auto bytes = base64Decode(data);
        if (!bytes)
            core::badParam("data", "must be Base64", FILES_WITHIN);
        // The running total uses the real decoded size, which padding can make smaller than the
        // estimate.
        total += bytes->size();
        attached.bytes = std::move(*bytes);
        files.push_back(std::move(attached));
    }
    return files;
}

// The record returned is a copy: changes to it reach the store only through `save`, and later
// changes in the store do not show in it.
MemoryRecord requireMemory(HmemService& memory, const Json& params)
{
    const std::string id = core::requireText(params, "id");
    auto record = memory.store().get(id);
    if (!record)
        throw CoreError("not_found", "No memory with id " + id);
    return std::move(*record);
}

Json breakdownJson(const ScoreBreakdown& b)
{
    return Json{{"semantic", b.semantic}, {"keyword", b.keyword}, {"tag", b.tag}, {"domain", b.domain},
                {"entity", b.entity}, {"layer", b.layer}, {"recency", b.recency},
                {"supersedePenalty", b.supersedePenalty}};
}

// The conflict list holds resolved entries too, so callers that want only open ones pass true.
Json conflictsJson(const std::vector<MemoryConflict>& conflicts, bool unresolvedOnly)
{
    Json list = Json::array();
    for (const auto& conflict : conflicts)
        if (!unresolvedOnly || !conflict.resolution)
            list.push_back(toJson(conflict));
    return list;
}

} // namespace

// Takes out the two fields after the full conversion, so a field added to `toJson` later shows up
// here by itself.
Json pageView(const MemoryRecord& record)
{
    Json view = toJson(record);
    view.erase("embedding");
    view.erase("semantic");
    return view;
}

// The handlers hold `memory` by reference, so the service must outlive the registry. They are
// coroutines whose captures live in the lambda object, so that object must also stay alive until a
// running call ends. Parameters come by value and so survive each suspension.
void installMemoryMethods(core::MethodRegistry& methods, HmemService& memory)
{
    methods.add("memory.list", [&memory](Json) -> asio::awaitable<Json> {
        // Waits for loading before the list is read, which otherwise could still be incomplete.
        co_await memory.store().ensureLoaded();
        std::vector<MemoryRecord> all = memory.store().records();
        // Most recently accessed first. The sort works on a copy and leaves the store's own order
        // alone.
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& a, const auto& b) { return a.lastAccessed > b.lastAccessed; });
        Json list = Json::array();
        for (const auto& record : all)
            list.push_back(pageView(record));
        co_return list;
    });
    methods.add("memory.add", [&memory](Json params) -> asio::awaitable<Json> {
        // Trimmed before it is measured, so spaces do not help: "  abc  " counts as 3 and is
        // refused. Empty text is let through to this check so that it gets the same message as any
        // other short text.
        std::string content = js::jsTrim(core::requireText(params, "content", core::EmptyText::Allowed));
        if (js::jsLength(content) < SHORTEST_MANUAL)
            throw CoreError("bad_request", "A memory needs at least 4 characters.");
        std::string type = core::optionalText(params, "type").value_or("general");
        // An unlisted type is not an error; the memory is saved as "general".
        if (std::find(std::begin(MANUAL_TYPES), std::end(MANUAL_TYPES), type) == std::end(MANUAL_TYPES))
            type = "general";
        NewMemory input;
        input.content = std::move(content);
        input.type = type;
        input.layer = LAYER_WORKING;
        input.tags = {"source:manual"};
        input.source = "manual";
        auto adding = memory.store().add(std::move(input));
        co_return pageView(co_await std::move(adding));
    });
    methods.add("memory.feedback", [&memory](Json params) -> asio::awaitable<Json> {
        auto kind = feedbackKindFrom(core::requireText(params, "kind"));
        if (!kind)
            core::badParam("kind", "must be \"helpful\", \"unhelpful\" or \"wrong\"");
        // Kept beside the changed record because the ledger entry names the confidence before and
        // after.
        MemoryRecord before = requireMemory(memory, params);
        MemoryRecord after = applyFeedback(before, *kind, memory.store().sources().nowMillis());
        memory.store().save(after);
        memory.trust().log({after.id, feedbackToAction(*kind), "user", std::nullopt, std::nullopt,
                            Json{{"previousConfidence", before.confidenceOr()}, {"newConfidence", after.confidenceOr()}}});
        co_return pageView(after);
    });
    // Moves one step per call, from short-term to working or from working to long-term. A record
    // in another layer stays where it is and is returned unchanged.
    methods.add("memory.promote", [&memory](Json params) -> asio::awaitable<Json> {
        MemoryRecord record = requireMemory(memory, params);
        if (record.layer == LAYER_SHORT_TERM)
            memory.store().setLayer(record.id, LAYER_WORKING);
        else if (record.layer == LAYER_WORKING)
            memory.store().setLayer(record.id, LAYER_LONG_TERM);
        // Read again from the store, since `record` is a copy that still has the old layer.
        co_return pageView(requireMemory(memory, params));
    });
    methods.add("memory.delete", [&memory](Json params) -> asio::awaitable<Json> {
        const std::string id = core::requireText(params, "id");
        // Must be asked before the removal. An unknown id answers false instead of raising an
        // error.
        const bool existed = memory.store().get(id).has_value();
        auto deleting = memory.store().remove(id);
        co_await std::move(deleting);
        co_return Json{{"deleted", existed}};
    });
    methods.add("memory.retrieve", [&memory](Json params) -> asio::awaitable<Json> {
        RetrievalResult result = co_await memory.composeAndRetrieve(core::requireText(params, "query"));
        // Carries only id, score and the parts of the score, not the text of the picked memories.
        Json ranked = Json::array();
        for (const auto& pick : result.ranked)
            ranked.push_back(Json{{"id", pick.memory.id}, {"score", pick.score}, {"breakdown", breakdownJson(pick.breakdown)}});
        co_return Json{{"context", toJson(result.context)}, {"ranked", std::move(ranked)}};
    });
    methods.add("memory.mineDocuments", [&memory](Json params) -> asio::awaitable<Json> {
        std::vector<AttachedFile> files = attachedFilesOf(params);
        DocumentIntake intake = co_await memory.mineAttachments(std::move(files));
        Json made = Json::array();
        for (const auto& record : intake.memories)
            made.push_back(pageView(record));
        co_return Json{{"mined", intake.mined}, {"skipped", intake.skipped}, {"memories", std::move(made)}};
    });
    methods.add("memory.ledger", [&memory](Json params) -> asio::awaitable<Json> {
        co_return memory.trust().view(core::optionalText(params, "action").value_or(""));
    });
    methods.add("memory.dream", [&memory](Json) -> asio::awaitable<Json> {
        co_return toJson(co_await memory.dream().run());
    });
    // Registers two methods with one body. `approving` is captured by value because the loop
    // variable is gone by the time a handler runs.
    for (const bool approving : {true, false}) {
        methods.add(approving ? "memory.dreamApprove" : "memory.dreamReject",
                    [&memory, approving](Json params) -> asio::awaitable<Json> {
                        // The proposal comes from the caller, so its type is checked again before
                        // anything is applied.
                        auto proposal = proposalFromJson(core::requireObject(params, "proposal"));
                        if (!proposal)
                            core::badParam("proposal", "must be a dream proposal");
                        if (approving) {
                            // The proposal is moved into the coroutine's own parameter, so it
                            // stays valid while the approval waits.
                            auto approval = memory.dream().approve(std::move(*proposal));
                            co_await std::move(approval);
                        } else {
                            memory.dream().reject(*proposal);
                        }
                        co_return Json{{"done", true}};
                    });
    }
    methods.add("memory.sleepPreview", [&memory](Json) -> asio::awaitable<Json> {
        co_return toJson(co_await memory.sleep().preview());
    });
    methods.add("memory.sleepRun", [&memory](Json) -> asio::awaitable<Json> {
        co_return toJson(co_await memory.sleep().run());
    });
    methods.add("memory.sleepRestore", [&memory](Json) -> asio::awaitable<Json> {
        auto restoring = memory.sleep().restore();
        const int restored = co_await std::move(restoring);
        co_return Json{{"restored", restored}};
    });
    methods.add("memory.sleepBackup", [&memory](Json) -> asio::awaitable<Json> {
        co_return Json{{"hasBackup", memory.sleep().hasBackup()}};
    });
    // Resolved conflicts remain on file and are filtered out here.
    methods.add("memory.conflicts", [&memory](Json) -> asio::awaitable<Json> {
        co_return conflictsJson(memory.conflicts().list(), true);
    });
    methods.add("memory.conflictsScan", [&memory](Json) -> asio::awaitable<Json> {
        // The scan gets its own copy of the list, so the store can change while the pairs are
        // being scored.
        auto scanning = memory.conflicts().scan(memory.store().records());
        auto found = co_await std::move(scanning);
        // "found" holds only what this scan added. "unresolved" is read afterwards and so covers
        // those as well as older open conflicts.
        co_return Json{{"found", conflictsJson(found, false)}, {"unresolved", conflictsJson(memory.conflicts().list(), true)}};
    });
    methods.add("memory.conflictResolve", [&memory](Json params) -> asio::awaitable<Json> {
        const std::string resolution = core::requireText(params, "resolution");
        // Checked first so that a mistyped resolution is reported as a bad parameter and not
        // mistaken for "resolved": false, which stands for an unknown conflict or a missing
        // memory.
        if (!isResolution(resolution))
            core::badParam("resolution", "must be keep_a, keep_b, keep_both, delete_both or merge");
        // A copy: resolving removes memories from the store's list.
        const std::vector<MemoryRecord> memories = memory.store().records();
        const bool resolved = memory.conflicts().resolve(core::requireText(params, "id"), resolution, memories);
        co_return Json{{"resolved", resolved}};
    });
    // Takes no parameters: whether anything is pruned is left to `pruneIfNeeded`, whose result is
    // passed on as it is.
    methods.add("memory.prune", [&memory](Json) -> asio::awaitable<Json> {
        co_return Json{{"pruned", memory.trust().pruneIfNeeded()}};
    });
}

} // namespace zornes::memory
