#include "core/memory/memory_mining.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/memory/secret_redaction.hpp"

#include <map>

namespace zornes::memory {

namespace {

constexpr int64_t INTERACTION_SENT = 4000;
constexpr int64_t DOCUMENT_SENT = 12000;
constexpr int64_t DIRECT_CAPTURE = 280;
constexpr int64_t SHORTEST_ITEM = 8;

/// The texts with their secrets redacted, on the store's worker: a prompt or an attached file may run to
/// megabytes.
boost::asio::awaitable<std::vector<std::string>> redactedOnWorker(HmemStore& store, std::vector<std::string> texts)
{
    auto redacting = store.pool().run([texts = std::move(texts)] {
        std::vector<std::string> out;
        out.reserve(texts.size());
        for (const auto& text : texts)
            out.push_back(redactSecrets(text));
        return out;
    });
    co_return co_await std::move(redacting);
}

boost::asio::awaitable<std::string> redactedOnWorker(HmemStore& store, std::string text)
{
    std::vector<std::string> texts{std::move(text)};
    auto redacting = redactedOnWorker(store, std::move(texts));
    co_return std::move((co_await std::move(redacting)).front());
}

struct EventRule {
    const char* instruction;
    const char* memoryType;
};

const std::map<std::string, EventRule, std::less<>>& eventRules()
{
    static const std::map<std::string, EventRule, std::less<>> rules = {
        {"correction",
         {"Extract durable user preferences or rules implied by this correction. Output a strict JSON array of memory "
          "strings — concise (≤140 chars each), self-contained, and stated as a fact or preference.",
          "preference"}},
        {"file_save",
         {"Extract reusable facts or technical patterns the user just committed in this file save. Output a strict "
          "JSON array of memory strings — concise (≤140 chars each).",
          "factual"}},
        {"chat_message",
         {"Extract durable preferences, facts, or open questions implied by this user message. Output a strict JSON "
          "array of memory strings — only items worth remembering across sessions.",
          "general"}},
        {"ai_response",
         {"Extract durable knowledge claims worth remembering for future tasks. Output a strict JSON array of memory "
          "strings — facts only, no narrative.",
          "factual"}},
        {"plan_complete",
         {"Extract reusable lessons or invariants from this plan execution. Output a strict JSON array of memory "
          "strings — short, actionable rules or facts.",
          "general"}},
    };
    return rules;
}

bool isBlank(const std::string& text)
{
    return js::jsTrim(text).empty();
}

} // namespace

const std::string DOCUMENT_MINING_INSTRUCTION =
    "Extract reusable facts, preferences, and technical knowledge from this document. Each item should be "
    "self-contained and worth remembering across sessions. Output a strict JSON array of memory strings — concise "
    "(≤140 chars each), no headings, no preamble.";

std::string miningInstruction(const std::string& eventType)
{
    auto rule = eventRules().find(eventType);
    return rule == eventRules().end() ? eventRules().at("chat_message").instruction : rule->second.instruction;
}

std::string miningMemoryType(const std::string& eventType)
{
    auto rule = eventRules().find(eventType);
    return rule == eventRules().end() ? "general" : rule->second.memoryType;
}

std::vector<std::string> parseMinedItems(std::string_view answer)
{
    static const js::JsRegex openFence = js::JsRegex::compile("^```(?:json)?\\s*", "im").value();
    static const js::JsRegex closeFence = js::JsRegex::compile("```\\s*$", "m").value();
    std::string text = closeFence.replace(openFence.replace(answer, ""), "");
    Json parsed = parseJsonOrDiscarded(js::jsTrim(text));
    std::vector<std::string> items;
    if (!parsed.is_array())
        return items;
    for (const auto& item : parsed) {
        if (!item.is_string())
            continue;
        std::string trimmed = js::jsTrim(js::jsSlice(js::jsTrim(item.get<std::string>()), 0, LONGEST_MINED_ITEM));
        if (js::jsLength(trimmed) >= SHORTEST_ITEM)
            items.push_back(std::move(trimmed));
        if (items.size() == MOST_MINED_ITEMS)
            break;
    }
    return items;
}

bool isMineableFile(std::string_view name, std::string_view mediaType)
{
    static const js::JsRegex textual = js::JsRegex::compile(
        "\\.(md|markdown|txt|json|yaml|yml|js|jsx|ts|tsx|py|css|html|csv|xml|log|sql|sh|rs|go|java|cpp|c|h|hpp)$", "i")
                                           .value();
    return !textual.matchAll(name).empty() || mediaType.starts_with("text/");
}

boost::asio::awaitable<std::vector<MemoryRecord>> mineInteraction(HmemStore& store, InteractionEvent event,
                                                                  MiningGenerator generator)
{
    auto memoryOf = [&](std::string content) {
        NewMemory input;
        input.content = std::move(content);
        input.type = miningMemoryType(event.type);
        input.layer = LAYER_SHORT_TERM;
        input.tags = {"source:interaction", "event:" + event.type};
        input.source = "interaction:" + event.type;
        return input;
    };
    // A prompt may hold credentials; none of them reaches the model or a memory.
    auto redacting = redactedOnWorker(store, std::move(event.content));
    event.content = co_await std::move(redacting);
    std::vector<MemoryRecord> made;
    std::vector<std::string> items;
    if (generator) {
        std::string answer;
        try {
            std::string prompt = "Event type: " + event.type + "\nContent:\n" + js::jsSlice(event.content, 0, INTERACTION_SENT);
            answer = co_await generator(std::move(prompt), miningInstruction(event.type));
        } catch (const std::exception& e) {
            log::warn("[hmemMining]", "interaction extract failed, using direct capture: {}", e.what());
        }
        auto redactingItems = redactedOnWorker(store, parseMinedItems(answer));
        items = co_await std::move(redactingItems);
    }
    if (items.empty()) {
        if (!isBlank(event.content)) {
            auto adding = store.add(memoryOf(js::jsSlice(event.content, 0, DIRECT_CAPTURE)));
            made.push_back(co_await std::move(adding));
        }
        co_return made;
    }
    for (auto& item : items) {
        auto adding = store.add(memoryOf(std::move(item)));
        made.push_back(co_await std::move(adding));
    }
    co_return made;
}

boost::asio::awaitable<std::vector<MemoryRecord>> mineDocument(HmemStore& store, DocumentInput document,
                                                               MiningGenerator generator)
{
    auto memoryOf = [&](std::string content) {
        NewMemory input;
        input.content = std::move(content);
        input.type = "factual";
        input.layer = LAYER_WORKING;
        input.tags = {"source:document", "document:" + document.fileName};
        input.source = "document:" + document.fileName;
        return input;
    };
    auto directCapture = [&] {
        return document.fileName + ": " + js::jsTrim(js::collapseWhitespace(js::jsSlice(document.body, 0, DIRECT_CAPTURE)));
    };
    // An attached file may hold credentials; none of them reaches the model or a memory.
    auto redacting = redactedOnWorker(store, std::move(document.body));
    document.body = co_await std::move(redacting);
    std::vector<MemoryRecord> made;
    std::vector<std::string> items;
    if (generator) {
        std::string body = js::jsLength(document.body) > DOCUMENT_SENT
                               ? js::jsSlice(document.body, 0, DOCUMENT_SENT) + "\n…(truncated)"
                               : document.body;
        std::string answer;
        try {
            answer = co_await generator("Document: " + document.fileName + "\n\n" + body, DOCUMENT_MINING_INSTRUCTION);
        } catch (const std::exception& e) {
            log::warn("[hmemMining]", "document extract failed, using direct capture: {}", e.what());
        }
        auto redactingItems = redactedOnWorker(store, parseMinedItems(answer));
        items = co_await std::move(redactingItems);
    }
    if (items.empty()) {
        if (!isBlank(document.body)) {
            auto adding = store.add(memoryOf(directCapture()));
            made.push_back(co_await std::move(adding));
        }
        co_return made;
    }
    for (auto& item : items) {
        auto adding = store.add(memoryOf(std::move(item)));
        made.push_back(co_await std::move(adding));
    }
    co_return made;
}

} // namespace zornes::memory
