#include "core/memory/memory_record.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::memory {

namespace {

constexpr std::string_view KNOWN[] = {"id", "content", "type", "layer", "timestamp", "lastAccessed", "accessCount",
                                      "tags", "confidence", "source", "embedding", "semantic", "domain", "namespace",
                                      "entities", "supersedes", "relatedTo", "derivedFrom"};

std::optional<SparseVector> sparseFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    SparseVector vector;
    for (const auto& [term, weight] : value.items())
        if (weight.is_number() && std::isfinite(weight.get<double>()))
            vector[term] = weight.get<double>();
    return vector;
}

std::optional<DenseVector> denseFrom(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    DenseVector vector;
    vector.reserve(value.size());
    for (const auto& x : value) {
        if (!x.is_number())
            return std::nullopt;
        vector.push_back(x.get<double>());
    }
    return vector;
}

} // namespace

bool MemoryRecord::hasTag(std::string_view tag) const
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

void MemoryRecord::addTag(const std::string& tag)
{
    if (!hasTag(tag))
        tags.push_back(tag);
}

Json toJson(const MemoryRecord& record)
{
    Json out = Json::object();
    out["id"] = record.id;
    out["content"] = record.content;
    out["type"] = record.type;
    out["layer"] = record.layer;
    out["timestamp"] = record.timestamp;
    out["lastAccessed"] = record.lastAccessed;
    out["accessCount"] = record.accessCount;
    out["tags"] = record.tags;
    if (record.confidence)
        out["confidence"] = *record.confidence;
    out["source"] = record.source;
    if (record.embedding) {
        Json sparse = Json::object();
        for (const auto& [term, weight] : *record.embedding)
            sparse[term] = weight;
        out["embedding"] = std::move(sparse);
    }
    if (record.semantic)
        out["semantic"] = *record.semantic;
    if (record.domain)
        out["domain"] = *record.domain;
    if (record.namespace_)
        out["namespace"] = *record.namespace_;
    if (record.entities) {
        Json list = Json::array();
        for (const auto& entity : *record.entities)
            list.push_back(Json{{"name", entity.name}, {"type", entity.type}});
        out["entities"] = std::move(list);
    }
    if (record.supersedes)
        out["supersedes"] = *record.supersedes;
    out["relatedTo"] = record.relatedTo;
    if (!record.derivedFrom.empty())
        out["derivedFrom"] = record.derivedFrom;
    appendExtra(out, record.extra);
    return out;
}

std::optional<MemoryRecord> memoryFromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto id = textField(value, "id");
    auto content = textField(value, "content");
    if (!id || id->empty() || !content)
        return std::nullopt;
    MemoryRecord record;
    record.id = *id;
    record.content = *content;
    record.type = textOr(value, "type", "general");
    record.layer = textOr(value, "layer", LAYER_SHORT_TERM);
    record.timestamp = integerField(value, "timestamp").value_or(0);
    record.lastAccessed = integerField(value, "lastAccessed").value_or(record.timestamp);
    record.accessCount = integerField(value, "accessCount").value_or(1);
    record.tags = textList(value, "tags");
    record.confidence = numberField(value, "confidence");
    record.source = textOr(value, "source");
    if (const Json* sparse = fieldOf(value, "embedding"))
        record.embedding = sparseFrom(*sparse);
    if (const Json* dense = fieldOf(value, "semantic"))
        record.semantic = denseFrom(*dense);
    record.domain = textField(value, "domain");
    record.namespace_ = textField(value, "namespace");
    if (const Json& list = listAt(value, "entities"); list.is_array()) {
        std::vector<MemoryEntity> entities;
        for (const auto& entity : list)
            if (auto name = textField(entity, "name"))
                entities.push_back({*name, textOr(entity, "type", "concept")});
        record.entities = std::move(entities);
    }
    record.supersedes = textField(value, "supersedes");
    record.relatedTo = textList(value, "relatedTo");
    record.derivedFrom = textList(value, "derivedFrom");
    record.extra = extraFields(value, KNOWN);
    return record;
}

std::vector<MemoryRecord> decodeMemories(const std::vector<Json>& stored, std::string_view prefix)
{
    std::vector<MemoryRecord> out;
    out.reserve(stored.size());
    for (const auto& value : stored) {
        if (auto record = memoryFromJson(value))
            out.push_back(std::move(*record));
        else
            log::warn(prefix, "skipped a damaged memory record");
    }
    return out;
}

int layerRank(std::string_view layer)
{
    if (layer == LAYER_SHORT_TERM)
        return 0;
    if (layer == LAYER_WORKING)
        return 1;
    if (layer == LAYER_LONG_TERM)
        return 2;
    return -1;
}

bool isLayer(std::string_view layer)
{
    return layerRank(layer) >= 0;
}

std::string timedId(const Sources& sources, std::string_view prefix, int count)
{
    return std::string(prefix) + "-" + toBase36(static_cast<uint64_t>(sources.nowMillis())) + "-" +
           randomBase36(sources, count);
}

std::string newMemoryId(const Sources& sources)
{
    return timedId(sources, "mem", 6);
}

std::string ledgerExcerpt(std::string_view content)
{
    return js::jsSlice(content, 0, 200);
}

} // namespace zornes::memory
