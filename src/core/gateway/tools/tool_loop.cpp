/*
 * Drives a model through rounds of tool calls until it answers without calls or the rounds run
 * out. `runToolLoop` sends a turn, `runCalls` starts that turn's calls together, and `runOneCall`
 * takes each through resolving its file references, running the tool, writing the result text and
 * handing over the files. Calls share a `RoundState`, whose timer wakes the loop when the last one
 * ends. Tool failures come back as result texts, so the model can react to them. The history grows
 * by the assistant's raw turn and then one result per call, in call order.
 */
#include "core/gateway/tools/tool_loop.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <memory>

namespace zornes::gateway {

namespace {

constexpr std::string_view PREFIX = "[cloudModelService]";

// ---- helpers ----------------------------------------------------------------

bool isFileReference(const Json& value)
{
    // {"name": "a.pdf"} is a reference, and so is the same object with one more key. A third key,
    // or a `data` key, makes it an ordinary value. An ordinary argument of this shape also counts,
    // but stays as it is when the resolver returns nothing under its name.
    return value.is_object() && value.contains("name") && value["name"].is_string() && value.size() <= 2 &&
           !value.contains("data");
}

void collectReferences(const Json& value, std::vector<std::string>& names)
{
    // Names are kept with their repeats, because `resolveFileReferences` counts them. The walk
    // stops at a reference, just as `replaceReferences` does; if the two walked differently, the
    // counts would be off and a file could be moved out while a reference to it is still to come.
    if (isFileReference(value)) {
        names.push_back(value["name"].get<std::string>());
        return;
    }
    if (value.is_object() || value.is_array()) {
        for (const auto& item : value)
            collectReferences(item, names);
    }
}

/// Bytes a resolved file carries: its binary data, or the length of its data text.
size_t carriedBytes(const Json& file)
{
    if (!file.is_object())
        return 0;
    auto data = file.find("data");
    if (data == file.end())
        return 0;
    if (data->is_binary())
        return data->get_binary().size();
    return data->is_string() ? data->get_ref<const std::string&>().size() : 0;
}

/// `value` with its references replaced by their files; `left` counts the references of each name still to
/// come, so the last one takes its file out of `resolved` instead of copying it.
Json replaceReferences(const Json& value, Json& resolved, std::map<std::string, size_t>& left, size_t& carried)
{
    if (isFileReference(value)) {
        const std::string& name = value["name"].get_ref<const std::string&>();
        auto found = resolved.find(name);
        // A name the resolver did not return keeps its reference object, so the tool sees what the
        // model wrote.
        if (found == resolved.end())
            return value;
        // Every reference but the last gets its own copy of the file: a call that names one file many times
        // is refused before those copies are made.
        carried += carriedBytes(*found);
        // The sum covers the whole call and counts repeats. A 40 MB file named twice passes at 40
        // and throws at 80, over the limit of 64. `runOneCall` reports this to the model as the
        // call's error, and the tool is not run.
        if (carried > MAX_CALL_FILE_BYTES)
            throw CoreError("too_large", "The files this call names come to more than " +
                                             std::to_string(MAX_CALL_FILE_BYTES / (1024 * 1024)) +
                                             " MB; name each file once and fewer files per call.");
        // With a name used three times, the count goes 3, 2, 1, 0: two copies, then a move. The
        // entry left in `resolved` is empty after that, which is fine because no reference to it
        // remains.
        if (--left[name] == 0)
            return std::move(*found);
        return *found;
    }
    if (value.is_object()) {
        Json out = Json::object();
        // Room first: a growing ordered object copies the values it holds, files included.
        out.get_ref<Json::object_t&>().reserve(value.size());
        for (const auto& [key, item] : value.items())
            out[key] = replaceReferences(item, resolved, left, carried);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(replaceReferences(item, resolved, left, carried));
        return out;
    }
    return value;
}

/// Sums each count over the turns that report it.
struct UsageTotals {
    std::optional<int64_t> input, output, total;

    void add(const std::optional<TokenUsage>& usage)
    {
        if (!usage)
            return;
        // A count stays unset until some turn reports it, so "not reported" is kept apart from
        // zero. Reports of 10, nothing and 5 give 15.
        auto sum = [](std::optional<int64_t>& into, const std::optional<int64_t>& value) {
            if (value)
                into = into.value_or(0) + *value;
        };
        sum(input, usage->inputTokens);
        sum(output, usage->outputTokens);
        sum(total, usage->totalTokens);
    }

    std::optional<TokenUsage> result() const
    {
        if (!input && !output && !total)
            return std::nullopt;
        return TokenUsage{input, output, total};
    }
};

// What one call leaves for the loop: the text for the model, and its files either as bytes in
// `files` or, with a store, as what the store returned in `handed`.
struct CallOutcome {
    std::string resultText;
    /// Kept only without a store.
    std::vector<GeneratedFile> files;
    std::vector<HandedFile> handed;
};

GeneratedFile takeFile(ToolBinary& binary, const std::string& toolName)
{
    // Moves the bytes out, so the output's `data` must not be read afterwards. Files without a
    // name all get the tool's name, even several from one call.
    return GeneratedFile{binary.name.value_or(toolName), std::move(binary.data),
                         binary.mimeType.value_or("application/octet-stream")};
}

} // namespace

std::vector<GeneratedFile> takeGeneratedFiles(ToolOutput& output, const std::string& toolName)
{
    std::vector<GeneratedFile> files;
    // `binary` wins over `files`, the same choice as in `serializeToolResult`, so the files handed
    // on are the ones the model is told about.
    if (output.binary)
        files.push_back(takeFile(*output.binary, toolName));
    else
        for (auto& binary : output.files)
            files.push_back(takeFile(binary, toolName));
    return files;
}

namespace {

/// What the model is told of one produced file.
Json fileSummary(const ToolBinary& binary)
{
    Json out = Json::object();
    out["result"] = "success";
    if (binary.name)
        out["name"] = *binary.name;
    if (binary.mimeType)
        out["mimeType"] = *binary.mimeType;
    // Without a size from the tool this reads the bytes' length, so the summary has to be made
    // before `takeGeneratedFiles` empties them.
    out["size"] = binary.size.value_or(static_cast<int64_t>(binary.data.size()));
    if (!binary.metadata.is_null())
        out["metadata"] = binary.metadata;
    return out;
}

/// Runs one call; a thrown tool error becomes the "ERROR: " result. The call holds its own copies of what it
/// uses, so it may end after a cancelled loop has stopped waiting for it.
boost::asio::awaitable<CallOutcome> runOneCall(ToolCall call, std::shared_ptr<const GenerateOptions> options,
                                               ToolExecutor& executor)
{
    CallOutcome outcome;
    try {
        // Inside the try, so a resolver that throws or files over the limit become this call's
        // "ERROR: " text and leave the turn's other calls running.
        Json args = resolveFileReferences(call.args, options->resolveFiles);
        // Named temporaries: g++ 12 destroys temporaries inside a co_await expression twice.
        ToolTask task{call.name, std::move(args), options->signal};
        auto running = executor.executeTask(std::move(task));
        ToolOutput output = co_await runCancellable(options->signal, std::move(running));
        if (options->onToolResult) {
            // The callback sees the output with its bytes still in place. It has its own try
            // because the tool has already succeeded: a failing callback is logged and must not
            // turn the result into an error.
            try {
                options->onToolResult(call, output);
            } catch (const std::exception& error) {
                log::warn(PREFIX, "onToolResult failed: {}", error.what());
            }
        }
        // The order matters: the text is written first, since taking the files moves out the bytes
        // whose length it may report.
        outcome.resultText = serializeToolResult(output);
        outcome.files = takeGeneratedFiles(output, call.name);
    } catch (const std::exception& error) {
        outcome.resultText = std::string("ERROR: ") + error.what();
    }
    // Each file goes to the store as its call ends; the loop holds no bytes until its last round.
    if (options->storeFile) {
        // Outside the try above: if a hand-over throws, the exception leaves this coroutine and
        // the completion handler in `runCalls` turns it into the call's error text, in place of
        // the tool's own result.
        for (auto& file : outcome.files) {
            auto handing = handOverFile(std::move(file), options->storeFile, options->signal);
            outcome.handed.push_back(co_await std::move(handing));
        }
        outcome.files.clear();
    }
    // A tool may print without bound; the model's context is not.
    outcome.resultText = capToolResult(std::move(outcome.resultText));
    co_return outcome;
}

/// The calls of one turn in flight: their outcomes, how many are still running, and the timer the last
/// one to end cancels. Shared with the calls, so a call that ends after its loop was cancelled writes here.
struct RoundState {
    // The outcomes are sized up front so that each call can write to its own index, whatever order
    // they end in. The timer's expiry is the latest possible time, so in practice only `cancel`
    // ends the wait.
    RoundState(boost::asio::any_io_executor executor, size_t calls)
        : outcomes(calls), pending(calls), allDone(executor, boost::asio::steady_timer::time_point::max())
    {
    }

    std::vector<CallOutcome> outcomes;
    size_t pending;
    boost::asio::steady_timer allDone;
};

/// Runs every call of a turn at once; the outcomes keep the calls' order.
boost::asio::awaitable<std::vector<CallOutcome>> runCalls(const std::vector<ToolCall>& calls,
                                                          const GenerateOptions& options, ToolExecutor& executor)
{
    auto executor_ = co_await boost::asio::this_coro::executor;
    // One copy of the options is shared by all calls of the turn, and it lives as long as the last
    // of them. The tool executor is passed by reference and must outlive even a call that ends
    // late.
    auto shared = std::make_shared<const GenerateOptions>(options);
    auto round = std::make_shared<RoundState>(executor_, calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        boost::asio::co_spawn(executor_, runOneCall(calls[i], shared, executor),
                              [round, i](std::exception_ptr failure, CallOutcome outcome) {
                                  // A failure that got past `runOneCall` is turned into text here.
                                  // The count below must still go down for it, or the loop would
                                  // wait forever.
                                  if (failure) {
                                      try {
                                          std::rethrow_exception(failure);
                                      } catch (const std::exception& error) {
                                          outcome.resultText = std::string("ERROR: ") + error.what();
                                      }
                                  }
                                  round->outcomes[i] = std::move(outcome);
                                  if (--round->pending == 0)
                                      round->allDone.cancel();
                              });
    }
    // The count decides, not the timer: cancelling a timer nobody waits on yet has no effect, so a
    // wait begun after the last call ended would not be woken. `as_tuple` delivers the
    // cancellation as an error code instead of an exception.
    while (round->pending > 0)
        co_await round->allDone.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return std::move(round->outcomes);
}

std::string joinNames(const std::vector<ToolCall>& calls)
{
    std::string out;
    for (const auto& call : calls) {
        if (!out.empty())
            out += ", ";
        out += call.name;
    }
    return out;
}

} // namespace

// ---- public helpers ---------------------------------------------------------

std::string serializeToolResult(const ToolOutput& output)
{
    if (output.binary)
        return dumpJson(fileSummary(*output.binary));
    if (!output.files.empty()) {
        Json list = Json::array();
        for (const auto& binary : output.files)
            list.push_back(fileSummary(binary));
        return dumpJson(list);
    }
    // A tool that returned nothing still gets a result text, as each call needs an answer in the
    // history.
    if (output.value.is_null())
        return "null";
    // A text goes out as it is, without JSON quotes or escapes; other values are dumped as JSON.
    if (output.value.is_string())
        return output.value.get<std::string>();
    return dumpJson(output.value);
}

std::string capToolResult(std::string text)
{
    // Measured in UTF-16 units, not in bytes of the string. A text of 25000 keeps its first 20000,
    // and the note naming both numbers comes on top of the limit.
    const int64_t length = js::jsLength(text);
    if (length <= TOOL_RESULT_LIMIT)
        return text;
    return js::jsSlice(text, 0, TOOL_RESULT_LIMIT) + "\n\n[Tool result cut to its first " +
           std::to_string(TOOL_RESULT_LIMIT) + " of " + std::to_string(length) + " characters.]";
}

Json resolveFileReferences(const Json& args, const std::function<Json(const std::vector<std::string>&)>& resolveFiles)
{
    if (!resolveFiles)
        return args;
    std::vector<std::string> names;
    collectReferences(args, names);
    if (names.empty())
        return args;
    Json resolved = resolveFiles(names);
    // A resolver that returns something other than an object counts as having found nothing: the
    // arguments go to the tool unchanged.
    if (!resolved.is_object())
        return args;
    std::map<std::string, size_t> left;
    // Counts every occurrence before replacing starts, so that `replaceReferences` can recognise
    // the last use of each name.
    for (const std::string& name : names)
        ++left[name];
    size_t carried = 0;
    return replaceReferences(args, resolved, left, carried);
}

// ---- the loop ---------------------------------------------------------------

boost::asio::awaitable<GenerateResult> runToolLoop(ToolLoopCall call)
{
    // `call` lives in the coroutine, but its options, prompt, model, adapter, transport and
    // executor are references, which the caller must keep alive until the loop ends.
    const GenerateOptions& options = call.options;
    // At least one round, even when the caller sets 0 or a negative number.
    const int rounds = std::max(1, options.maxToolRounds.value_or(DEFAULT_MAX_TOOL_ROUNDS));

    ToolTurnRequest request;
    request.prompt = call.prompt;
    request.systemInstruction = options.systemInstruction;
    request.tools = options.tools;
    request.maxOutputTokens = options.maxOutputTokens;
    request.temperature = options.temperature;
    request.signal = options.signal;

    ToolTurnResult turn;
    bool refused = false;
    try {
        turn = co_await call.adapter.sendTurn(request, call.transport, call.model);
    } catch (const ToolsUnsupportedError&) {
        // Only noted here, because `co_await` is not allowed inside a catch block. Only the first
        // turn is guarded this way; a refusal on a later turn goes to the caller.
        refused = true;
    }
    if (refused) {
        log::warn(PREFIX, "{} rejected tools for {}; falling back to text-only.", call.transport.label,
                  call.remoteModelId);
        GenerateResult plain = co_await call.plainCall();
        // Reported before the content is moved into the result below, as the spend takes a copy of
        // the text.
        if (call.afterTurn)
            call.afterTurn(TurnSpend{call.prompt, plain.usage, plain.content});
        GenerateResult result;
        result.content = std::move(plain.content);
        result.modelId = call.model.id;
        result.provider = call.model.provider;
        result.usage = plain.usage;
        co_return result;
    }

    if (call.afterTurn)
        call.afterTurn(TurnSpend{request.prompt, turn.usage, turn.text.value_or("")});
    UsageTotals usage;
    usage.add(turn.usage);
    std::vector<GeneratedFile> files;
    std::vector<HandedFile> handed;
    // The first turn sent the prompt by itself. Now it becomes the first history entry and is
    // cleared, or the adapter would add it again behind the tool results on each later turn.
    if (!request.prompt.empty())
        request.history.push_back(call.adapter.userMessage(request.prompt));
    request.prompt.clear();
    int done = 0;
    while (!turn.calls.empty() && done < rounds) {
        // The assistant's turn goes in before its results, in the provider's own form, because the
        // results refer to the calls it contains.
        request.history.push_back(turn.rawAssistantTurn);
        auto outcomes = co_await runCalls(turn.calls, options, call.executor);
        for (size_t i = 0; i < outcomes.size(); ++i) {
            for (auto& file : outcomes[i].files)
                files.push_back(std::move(file));
            for (auto& file : outcomes[i].handed)
                handed.push_back(std::move(file));
            request.history.push_back(
                call.adapter.toolResultMessage(turn.calls[i].id, outcomes[i].resultText, turn.calls[i].name));
        }
        ++done;
        // The results of the last round are not sent. With 2 rounds the loop makes two provider
        // calls and runs two sets of tool calls, then leaves with `turn.calls` still filled, which
        // the closing text relies on.
        if (done >= rounds)
            break;
        // Asked directly, because `runOneCall` turns exceptions into result texts and a
        // cancellation thrown during a call would not stop the loop by itself.
        if (options.signal && options.signal->cancelled())
            throw CancelledError(options.signal->reason());
        const std::string input = dumpJson(request.history);
        // Runs before anything is sent, so a throw here ends the loop without another provider
        // call. The text is the history alone, without the system instruction or the tool
        // definitions.
        if (call.beforeTurn)
            call.beforeTurn(input);
        turn = co_await call.adapter.sendTurn(request, call.transport, call.model);
        if (call.afterTurn)
            call.afterTurn(TurnSpend{input, turn.usage, turn.text.value_or("")});
        usage.add(turn.usage);
    }

    GenerateResult result;
    result.content = turn.text.value_or("");
    // Text from the model is kept as it is, even when calls are still open. The two substitutes
    // only fill an empty answer, and open calls take precedence over produced files.
    if (result.content.empty() && !turn.calls.empty()) {
        result.content = "Reached maxToolRounds (" + std::to_string(rounds) +
                         "); the model is still requesting tool calls. Last requested: " + joinNames(turn.calls) + ".";
    } else if (result.content.empty() && files.size() + handed.size() > 0) {
        result.content = "Generated " + std::to_string(files.size() + handed.size()) + " artifact(s).";
    }
    result.modelId = call.model.id;
    result.provider = call.model.provider;
    // With a store the bytes were handed over call by call, so `artifacts` is empty and
    // `storedFiles` holds the entries; without one it is the other way round.
    result.artifacts = std::move(files);
    result.storedFiles = std::move(handed);
    result.usage = usage.result();
    co_return result;
}

} // namespace zornes::gateway
