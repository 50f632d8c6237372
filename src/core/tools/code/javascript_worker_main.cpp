// The JavaScript worker: a JavaScriptCore virtual machine with no page and no
// display, run inside the sandbox. It reads one JSON request per line from
// fd 3 and answers one JSON line per request on fd 4:
//   request  {"code", "variables": {name: value}, "maxLines", "maxLength", "outputLimit", "tailLimit"}
//   answer   {"success", "result", "error", "console": [[level, text]], "consoleDropped", "residentBytes"}
//            or {"memoryExceeded": true} just before it ends itself past its memory limit.
// Its arguments are its CPU seconds, its address-space limit and its memory
// limit in bytes, applied before it reads any code. The first line it writes
// is {"ready": true}. Each request gets a context of its own (a global object
// and built-ins of its own), gone after its answer; only `setTimeout`, `setInterval` and their
// clears are added to the language's own globals. What it answers is cut in
// here, before it is serialised. Links only GLib and JavaScriptCore: it must
// start from /usr alone.

#include <glib.h>
#include <jsc/jsc.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

constexpr int REQUESTS_FD = 3;
constexpr int ANSWERS_FD = 4;
/// How often resident memory is compared with the limit.
constexpr auto MEMORY_POLL = std::chrono::milliseconds(20);
constexpr int MEMORY_EXCEEDED_EXIT = 3;

/// The function that runs one request: its arguments are the request's JSON text and the native `finish`,
/// which takes the answer's JSON text. Every built-in it uses is taken before the code runs, so the code
/// cannot change how its answer is made. Console lines past `maxLines` are counted, longer lines cut; the
/// result and the error are cut to `outputLimit` UTF-16 units with the last `tailLimit` kept and a note.
constexpr const char* RUNNER = R"js(((requestText, finish) => {
  "use strict";
  const stringify = JSON.stringify;
  const request = JSON.parse(requestText);
  const { code, variables, maxLines, maxLength, outputLimit, tailLimit } = request;
  const toText = String;
  const names = Object.keys(variables);
  const lines = [];
  let dropped = 0;
  const whole = (text, end) => (/[\uD800-\uDBFF]$/.test(text.slice(0, end)) ? end - 1 : end);
  const cut = (text, what) => {
    if (text.length <= outputLimit) return text;
    const head = text.slice(0, whole(text, outputLimit));
    let from = text.length - tailLimit;
    if (/[\uDC00-\uDFFF]/.test(text[from] ?? "")) from += 1;
    const tail = text.slice(from);
    return head + "\n\n[" + what + " cut to its first " + outputLimit + " and last " + tail.length + " of " +
      text.length + " characters.]\n\n" + tail;
  };
  const show = (value) => {
    if (typeof value === "string") return value;
    try {
      return stringify(value) ?? toText(value);
    } catch {
      return toText(value);
    }
  };
  const writer = (level) => (...args) => {
    if (lines.length >= maxLines) {
      dropped += 1;
      return;
    }
    const text = args.map(show).join(" ");
    lines.push([level, text.length > maxLength ? text.slice(0, whole(text, maxLength)) + "…" : text]);
  };
  const forwarder = { log: writer("log"), error: writer("error"), warn() {}, info() {}, debug() {} };
  const parameters = names.includes("console") ? names : ["console", ...names];
  const given = parameters.map((name) => (name === "console" && !names.includes("console") ? forwarder : variables[name]));
  const tail = () => ',"console":' + stringify(lines) + ',"consoleDropped":' + dropped + "}";
  const succeeded = (value) => {
    let json;
    try {
      json = typeof value === "string" ? stringify(cut(value, "Result")) : stringify(value === undefined ? null : value);
    } catch {
      json = stringify(cut(toText(value), "Result"));
    }
    if (json === undefined) json = "null";
    else if (json.length > outputLimit && typeof value !== "string") json = stringify(cut(json, "Result"));
    finish('{"success":true,"result":' + json + tail());
  };
  const failed = (error) => {
    let message;
    try {
      message = error instanceof Error ? toText(error.message) : toText(error);
    } catch {
      message = "The code threw a value that has no text.";
    }
    finish('{"success":false,"error":' + stringify(cut(message, "Error")) + tail());
  };
  try {
    const AsyncFunction = (async () => {}).constructor;
    const body = new AsyncFunction(...parameters, '"use strict";\n' + code);
    body(...given).then(succeeded, failed);
  } catch (error) {
    failed(error);
  }
})
)js";

std::mutex g_answerLock;

/// Writes one whole line on the answers descriptor; other threads' lines never interleave with it.
void writeLine(const std::string& text)
{
    std::lock_guard<std::mutex> hold(g_answerLock);
    std::string line = text + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(ANSWERS_FD, line.data() + written, line.size() - written);
        if (n <= 0)
            std::_Exit(1);
        written += static_cast<std::size_t>(n);
    }
}

long long residentBytes()
{
    long long pages = 0;
    long long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

/// Past `limit` resident bytes the worker says so and ends itself, wherever the code is.
void watchMemory(long long limit)
{
    std::thread([limit] {
        for (;;) {
            std::this_thread::sleep_for(MEMORY_POLL);
            if (residentBytes() > limit) {
                writeLine("{\"memoryExceeded\":true}");
                std::_Exit(MEMORY_EXCEEDED_EXIT);
            }
        }
    }).detach();
}

void applyLimit(int resource, long long value)
{
    struct rlimit limit {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    if (::setrlimit(resource, &limit) != 0) {
        std::perror("setrlimit");
        std::exit(2);
    }
}

// ---------------------------------------------------------------- one run

/// The state of the request being run: its context, its pending timers and its answer.
struct Run {
    JSCContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::set<guint> timers;
    std::string answer;
    bool finished = false;
};

Run* g_run = nullptr;

struct Timer {
    JSCValue* callback;
    bool repeat;
    guint id = 0;
};

gboolean fireTimer(gpointer data)
{
    auto* timer = static_cast<Timer*>(data);
    if (!g_run)
        return G_SOURCE_REMOVE;
    guint id = timer->id;
    JSCValue* returned = jsc_value_function_callv(timer->callback, 0, nullptr);
    g_clear_object(&returned);
    // An exception in a timer's callback ends that callback only, as in a page.
    jsc_context_clear_exception(g_run->context);
    if (timer->repeat && g_run && g_run->timers.count(id))
        return G_SOURCE_CONTINUE;
    if (g_run)
        g_run->timers.erase(id);
    return G_SOURCE_REMOVE;
}

void freeTimer(gpointer data)
{
    auto* timer = static_cast<Timer*>(data);
    g_object_unref(timer->callback);
    delete timer;
}

guint addTimer(GPtrArray* arguments, bool repeat)
{
    if (!g_run || arguments->len == 0)
        return 0;
    auto* callback = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
    if (!jsc_value_is_function(callback))
        return 0;
    double delay = arguments->len > 1 ? jsc_value_to_double(static_cast<JSCValue*>(g_ptr_array_index(arguments, 1))) : 0;
    if (!(delay >= 0))
        delay = 0;
    delay = std::min(delay, 2147483647.0);
    auto* timer = new Timer{static_cast<JSCValue*>(g_object_ref(callback)), repeat};
    timer->id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay), fireTimer, timer, freeTimer);
    g_run->timers.insert(timer->id);
    return timer->id;
}

guint setTimeoutNative(GPtrArray* arguments, gpointer)
{
    return addTimer(arguments, false);
}

guint setIntervalNative(GPtrArray* arguments, gpointer)
{
    return addTimer(arguments, true);
}

void clearTimerNative(GPtrArray* arguments, gpointer)
{
    if (!g_run || arguments->len == 0)
        return;
    auto id = static_cast<guint>(jsc_value_to_double(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0))));
    if (g_run->timers.erase(id))
        g_source_remove(id);
}

void finishNative(const char* answer, gpointer)
{
    if (!g_run || g_run->finished)
        return;
    g_run->finished = true;
    g_run->answer = answer ? answer : "";
    g_main_loop_quit(g_run->loop);
}

void defineFunction(JSCContext* context, const char* name, GCallback callback, GType returns)
{
    JSCValue* function = jsc_value_new_function_variadic(context, name, callback, nullptr, nullptr, returns);
    jsc_context_set_value(context, name, function);
    g_object_unref(function);
}

std::string quoted(const char* text)
{
    std::string out = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\')
            out.push_back('\\');
        if (static_cast<unsigned char>(*c) < 0x20)
            out += " ";
        else
            out.push_back(*c);
    }
    return out + "\"";
}

/// The answer to one request line.
std::string runRequest(JSCVirtualMachine* machine, const std::string& request)
{
    Run run;
    run.context = jsc_context_new_with_virtual_machine(machine);
    run.loop = g_main_loop_new(nullptr, FALSE);
    g_run = &run;
    defineFunction(run.context, "setTimeout", G_CALLBACK(setTimeoutNative), G_TYPE_UINT);
    defineFunction(run.context, "setInterval", G_CALLBACK(setIntervalNative), G_TYPE_UINT);
    defineFunction(run.context, "clearTimeout", G_CALLBACK(clearTimerNative), G_TYPE_NONE);
    defineFunction(run.context, "clearInterval", G_CALLBACK(clearTimerNative), G_TYPE_NONE);

    JSCValue* runner = jsc_context_evaluate(run.context, RUNNER, -1);
    JSCValue* finish = jsc_value_new_function(run.context, nullptr, G_CALLBACK(finishNative), nullptr, nullptr,
                                              G_TYPE_NONE, 1, G_TYPE_STRING);
    JSCValue* text = jsc_value_new_string(run.context, request.c_str());
    JSCValue* arguments[] = {text, finish};
    JSCValue* started = jsc_value_function_callv(runner, 2, arguments);
    g_clear_object(&started);
    if (JSCException* exception = jsc_context_get_exception(run.context); exception && !run.finished) {
        run.finished = true;
        run.answer = std::string("{\"success\":false,\"error\":") + quoted(jsc_exception_get_message(exception)) +
                     ",\"console\":[],\"consoleDropped\":0}";
    }
    jsc_context_clear_exception(run.context);
    if (!run.finished)
        g_main_loop_run(run.loop);

    g_run = nullptr;
    for (guint id : run.timers)
        g_source_remove(id);
    g_object_unref(text);
    g_object_unref(finish);
    g_object_unref(runner);
    g_object_unref(run.context);
    g_main_loop_unref(run.loop);
    std::string answer = std::move(run.answer);
    // The answer's object is closed here so that the resident size after the run goes with it.
    if (!answer.empty() && answer.back() == '}')
        answer.pop_back();
    return answer + ",\"residentBytes\":" + std::to_string(residentBytes()) + "}";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <cpu seconds> <address space bytes> <memory bytes>\n", argv[0]);
        return 2;
    }
    applyLimit(RLIMIT_CPU, std::atoll(argv[1]));
    applyLimit(RLIMIT_AS, std::atoll(argv[2]));
    applyLimit(RLIMIT_FSIZE, 0);
    watchMemory(std::atoll(argv[3]));

    FILE* requests = ::fdopen(REQUESTS_FD, "r");
    if (!requests) {
        std::perror("fdopen");
        return 2;
    }
    // One machine for the worker's life (its start is most of the cost of a first run); each run gets a
    // context of its own on it, so a global object and built-ins of its own.
    JSCVirtualMachine* machine = jsc_virtual_machine_new();
    JSCContext* warming = jsc_context_new_with_virtual_machine(machine);
    JSCValue* warmed = jsc_context_evaluate(warming, "0", -1);
    g_clear_object(&warmed);
    g_clear_object(&warming);
    writeLine("{\"ready\":true}");
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = ::getline(&line, &capacity, requests)) > 0) {
        std::string request(line, static_cast<std::size_t>(length));
        while (!request.empty() && (request.back() == '\n' || request.back() == '\r'))
            request.pop_back();
        if (request.empty())
            continue;
        writeLine(runRequest(machine, request));
    }
    std::free(line);
    g_object_unref(machine);
    return 0;
}
