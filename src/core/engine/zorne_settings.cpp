#include "core/engine/zorne_settings.hpp"

#include "core/foundation/js/js_number.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace zornes::engine {

namespace {

constexpr std::string_view ZORNE_SETTINGS_LOG = "[zorneSettings]";
constexpr int64_t MAX_WORKERS = 64;
constexpr int64_t MIN_WORKERS = 4;
constexpr int64_t TASKS_PER_WORKER = 10;

struct IntField {
    int64_t ZorneSettings::*member;
    int64_t min;
    int64_t max;
};
struct MoneyField {
    double ZorneSettings::*member;
    double min;
    double max;
};
struct FlagField {
    bool ZorneSettings::*member;
};

struct Field {
    const char* name;
    std::variant<IntField, MoneyField, FlagField> kind;
};

const std::vector<Field>& fields()
{
    using S = ZorneSettings;
    static const std::vector<Field> table = {
        {"variantMax", IntField{&S::variantMax, 1, 500}},
        {"concurrencyMax", IntField{&S::concurrencyMax, 1, 64}},
        {"temperatureVarianceEnabled", FlagField{&S::temperatureVarianceEnabled}},
        {"rolePosturesEnabled", FlagField{&S::rolePosturesEnabled}},
        {"mergerPromptEnabled", FlagField{&S::mergerPromptEnabled}},
        {"dagPlannerEnabled", FlagField{&S::dagPlannerEnabled}},
        {"maxTaskRetries", IntField{&S::maxTaskRetries, 0, 10}},
        {"fitnessEnabled", FlagField{&S::fitnessEnabled}},
        {"maxGenerations", IntField{&S::maxGenerations, 0, 8}},
        {"generationSize", IntField{&S::generationSize, 1, 50}},
        {"eliteK", IntField{&S::eliteK, 1, 10}},
        {"bracketMergeEnabled", FlagField{&S::bracketMergeEnabled}},
        {"mergeGroupSize", IntField{&S::mergeGroupSize, 6, 10}},
        {"mergeMaxDepth", IntField{&S::mergeMaxDepth, 1, 12}},
        {"forageEnabled", FlagField{&S::forageEnabled}},
        {"forageMaxPages", IntField{&S::forageMaxPages, 4, 48}},
        {"forageVariantSourceBudget", IntField{&S::forageVariantSourceBudget, 1, 6}},
        {"forageFetchConcurrency", IntField{&S::forageFetchConcurrency, 1, 8}},
        {"forageTimeoutMs", IntField{&S::forageTimeoutMs, 3000, 60000}},
        {"providerRpmCap", IntField{&S::providerRpmCap, 0, 1000}},
        {"researchFollowUpEnabled", FlagField{&S::researchFollowUpEnabled}},
        {"researchMaxFollowUpPages", IntField{&S::researchMaxFollowUpPages, 0, 24}},
        {"providerFailoverEnabled", FlagField{&S::providerFailoverEnabled}},
        {"runTimeCapMinutes", IntField{&S::runTimeCapMinutes, 0, 1440}},
        {"insightBiasEnabled", FlagField{&S::insightBiasEnabled}},
        {"hmemAutoConsolidate", FlagField{&S::hmemAutoConsolidate}},
        {"runBudgetUsd", MoneyField{&S::runBudgetUsd, 0, 500}},
        {"kestrivelDagRoutingEnabled", FlagField{&S::kestrivelDagRoutingEnabled}},
        {"kestrivelJudgeFusionEnabled", FlagField{&S::kestrivelJudgeFusionEnabled}},
    };
    return table;
}

/// The JSON value as a finite number, else nothing ("8" as text is not a number).
std::optional<double> finiteNumber(const Json& value)
{
    if (!value.is_number())
        return std::nullopt;
    double number = value.get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

int64_t clampInt(double value, const IntField& field)
{
    double rounded = js::mathRound(value);
    return static_cast<int64_t>(std::clamp(rounded, static_cast<double>(field.min), static_cast<double>(field.max)));
}

double clampMoney(double value, const MoneyField& field)
{
    double cents = js::mathRound(std::clamp(value, field.min, field.max) * 100) / 100;
    return std::clamp(cents, field.min, field.max);
}

/// Applies one stored or patched value; `keepOnInvalid` keeps the current value
/// where a read would take the default.
void applyField(ZorneSettings& target, const Field& field, const Json& value, const ZorneSettings& fallback)
{
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, FlagField>) {
                target.*kind.member = value.is_boolean() ? value.get<bool>() : fallback.*kind.member;
            } else if constexpr (std::is_same_v<K, IntField>) {
                auto number = finiteNumber(value);
                target.*kind.member = number ? clampInt(*number, kind) : fallback.*kind.member;
            } else {
                auto number = finiteNumber(value);
                target.*kind.member = number ? clampMoney(*number, kind) : fallback.*kind.member;
            }
        },
        field.kind);
}

} // namespace

Json toJson(const ZorneSettings& settings)
{
    Json out = Json::object();
    for (const auto& field : fields())
        std::visit([&](const auto& kind) { out[field.name] = settings.*kind.member; }, field.kind);
    return out;
}

ZorneSettings settingsFromStored(const Json& stored)
{
    const ZorneSettings defaults;
    ZorneSettings settings;
    if (!stored.is_object())
        return settings;
    static const Json missing = nullptr;
    for (const auto& field : fields()) {
        auto it = stored.find(field.name);
        applyField(settings, field, it == stored.end() ? missing : *it, defaults);
    }
    return settings;
}

ZorneSettings applySettingsPatch(const ZorneSettings& current, const Json& partial)
{
    ZorneSettings next = current;
    if (!partial.is_object())
        return next;
    for (const auto& field : fields()) {
        auto it = partial.find(field.name);
        if (it == partial.end() || it->is_null())
            continue;
        applyField(next, field, *it, current);
    }
    return next;
}

int64_t workerCountFor(int64_t taskCount, const ZorneSettings& settings)
{
    int64_t byTasks = taskCount <= 0 ? 0 : (taskCount + TASKS_PER_WORKER - 1) / TASKS_PER_WORKER;
    int64_t workers = std::max(MIN_WORKERS, byTasks);
    workers = std::min({workers, settings.concurrencyMax, MAX_WORKERS});
    return std::min(workers, std::max<int64_t>(1, taskCount));
}

ZorneSettings ZorneSettingsStore::snapshot() const
{
    // Storage is read again only after a write to it, and the same stored text is parsed once.
    const uint64_t revision = m_store.revision();
    if (m_read && m_read->revision == revision)
        return m_read->settings;
    auto text = m_store.get(std::string(ZORNE_SETTINGS_KEY));
    if (m_read && m_read->text == text) {
        m_read->revision = revision;
        return m_read->settings;
    }
    ZorneSettings settings = text ? settingsFromStored(parseJsonOrDiscarded(*text)) : ZorneSettings{};
    m_read = Read{revision, std::move(text), std::move(settings)};
    return m_read->settings;
}

Result<ZorneSettings> ZorneSettingsStore::patch(const Json& partial)
{
    return write(applySettingsPatch(snapshot(), partial));
}

Result<ZorneSettings> ZorneSettingsStore::reset()
{
    return write(ZorneSettings{});
}

Result<ZorneSettings> ZorneSettingsStore::write(const ZorneSettings& settings)
{
    bool saved = m_store.set(std::string(ZORNE_SETTINGS_KEY), dumpJson(toJson(settings)));
    notify();
    if (!saved) {
        log::warn(ZORNE_SETTINGS_LOG, "settings write failed; the change was not saved");
        return makeError("storage_failed", "The run settings could not be saved: storage refused the write.");
    }
    return ok(settings);
}

std::function<void()> ZorneSettingsStore::subscribe(Listener listener)
{
    return m_listeners.subscribe(std::move(listener));
}

void ZorneSettingsStore::notify()
{
    m_listeners.notify();
}

} // namespace zornes::engine
