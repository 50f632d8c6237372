/*
 * Grades JSON content in three steps: it must parse, its declared schema must be one built in
 * here, and the value must satisfy that schema. A failed parse or a schema violation fails, while
 * a missing or unknown schema id skips, since there is nothing to compare with. The validator
 * walks value and schema together and gathers errors with their paths in one list, which the
 * verdict shortens for its reason and keeps whole as evidence.
 */
#include "core/fitness/json_fitness.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/bounded_json.hpp"
#include "core/foundation/js/utf16_text.hpp"

#include <cmath>

namespace zornes::fitness {

namespace {

// Parsed once, on first use; builtInSchema hands out copies of it.
const Json& findingsSchema()
{
    static const Json schema = Json::parse(R"({
      "type": "object",
      "required": ["findings"],
      "properties": {
        "findings": {
          "type": "array",
          "items": {
            "type": "object",
            "required": ["title", "severity"],
            "properties": {
              "title": {"type": "string", "minLength": 1},
              "severity": {"type": "string", "enum": ["low", "medium", "high", "critical"]},
              "description": {"type": "string"}
            }
          }
        }
      }
    })");
    return schema;
}

const Json& fixSchema()
{
    static const Json schema = Json::parse(R"({
      "type": "object",
      "required": ["result"],
      "properties": {"result": {"type": "string", "minLength": 1}}
    })");
    return schema;
}

/// JavaScript's view of the value's type; whole floats count as integers.
std::string typeOf(const Json& value)
{
    if (value.is_null())
        return "null";
    if (value.is_array())
        return "array";
    if (value.is_number_integer() || value.is_number_unsigned())
        return "integer";
    // 3.0 counts as "integer" and 3.5 as "number"; the finite test keeps infinities from passing
    // as whole.
    if (value.is_number_float()) {
        double d = value.get<double>();
        return std::isfinite(d) && std::floor(d) == d ? "integer" : "number";
    }
    if (value.is_string())
        return "string";
    if (value.is_boolean())
        return "boolean";
    return "object";
}

// Handles type, enum, minLength, required, properties, minItems and items; other keywords have no
// effect. Errors are appended and the walk goes on, so one call can report several. The recursion
// follows sub-schemas, so a deeply nested value goes no deeper than its schema does.
void validateInto(const Json& value, const Json& schema, const std::string& path, std::vector<std::string>& errors)
{
    if (!schema.is_object())
        return;
    if (schema.contains("type") && schema["type"].is_string()) {
        const std::string expected = schema["type"].get<std::string>();
        const std::string actual = typeOf(value);
        // An integer satisfies "number", but 3.5 does not satisfy "integer".
        bool ok = expected == actual || (expected == "number" && actual == "integer");
        if (!ok) {
            errors.push_back(path + ": expected " + expected + ", got " + actual);
            // With the wrong type the remaining rules would only add noise, so this branch stops
            // at one error; sibling values are still checked.
            return;
        }
    }
    // The allowed values are listed in full while searching, so the message can show them: a
    // severity of "urgent" is reported together with the four accepted words.
    if (schema.contains("enum") && schema["enum"].is_array()) {
        bool found = false;
        std::string listed;
        for (const auto& option : schema["enum"]) {
            found = found || option == value;
            listed += (listed.empty() ? "" : ", ") + dumpJson(option);
        }
        if (!found)
            errors.push_back(path + ": value " + dumpJson(value) + " not in enum [" + listed + "]");
    }
    // Length is counted as JavaScript does, in UTF-16 units, so a character outside the basic
    // plane counts as two.
    if (value.is_string() && schema.contains("minLength") && schema["minLength"].is_number()) {
        const int64_t n = clampedInteger(schema["minLength"]);
        if (js::jsLength(value.get<std::string>()) < n)
            errors.push_back(path + ": string shorter than minLength " + std::to_string(n));
    }
    if (value.is_object()) {
        if (schema.contains("required") && schema["required"].is_array())
            for (const auto& name : schema["required"])
                if (name.is_string() && !value.contains(name.get<std::string>()))
                    errors.push_back(path + ": missing required property \"" + name.get<std::string>() + "\"");
        // Absent properties are passed over here, as `required` alone reports them, and properties
        // the schema does not name are accepted. The path grows on the way down: the second
        // finding's title is reported under ".findings[1].title" after the starting path.
        if (schema.contains("properties") && schema["properties"].is_object())
            for (const auto& [name, sub] : schema["properties"].items())
                if (value.contains(name))
                    validateInto(value[name], sub, path + "." + name, errors);
    }
    if (value.is_array()) {
        if (schema.contains("minItems") && schema["minItems"].is_number()) {
            const int64_t n = clampedInteger(schema["minItems"]);
            if (static_cast<int64_t>(value.size()) < n)
                errors.push_back(path + ": array shorter than minItems " + std::to_string(n));
        }
        if (schema.contains("items"))
            for (size_t i = 0; i < value.size(); ++i)
                validateInto(value[i], schema["items"], path + "[" + std::to_string(i) + "]", errors);
    }
}

constexpr size_t ERRORS_IN_REASON = 4;

} // namespace

std::optional<Json> builtInSchema(std::string_view schemaId)
{
    if (schemaId == "schema.json.findings.v1")
        return findingsSchema();
    if (schemaId == "standard.schema.fix.v1")
        return fixSchema();
    return std::nullopt;
}

std::vector<std::string> validateSchema(const Json& value, const Json& schema, const std::string& path)
{
    std::vector<std::string> errors;
    validateInto(value, schema, path, errors);
    return errors;
}

// Content that parses but cannot be compared with a schema is skipped, not passed, so a pass means
// the schema was really applied.
Verdict jsonFitness(const engine::Artifact& artifact)
{
    auto parsed = parseBoundedJson(artifact.content);
    if (!parsed)
        return Verdict::fail(JSON_FITNESS, "Content is not valid JSON: " + parsed.error().message,
            Json{{"head", js::jsSlice(artifact.content, 0, 120)}}, {"schema_violation"});
    if (!artifact.schema_id)
        return Verdict::skip(JSON_FITNESS, "JSON parses, but no schema_id declared — schema dimension skipped.");
    const std::string& id = *artifact.schema_id;
    auto schema = builtInSchema(id);
    if (!schema)
        return Verdict::skip(JSON_FITNESS,
            "JSON parses, but schema \"" + id + "\" is not registered — schema dimension skipped.");
    auto errors = validateSchema(*parsed, *schema);
    if (errors.empty())
        return Verdict::pass(JSON_FITNESS, "Valid JSON and matches schema \"" + id + "\".", Json{{"schema_id", id}});
    // Six errors give the first four joined by "; " and then " (+2 more)"; the evidence holds all
    // six.
    std::string reason = "JSON does not satisfy schema \"" + id + "\": ";
    for (size_t i = 0; i < std::min(errors.size(), ERRORS_IN_REASON); ++i)
        reason += (i ? "; " : "") + errors[i];
    if (errors.size() > ERRORS_IN_REASON)
        reason += " (+" + std::to_string(errors.size() - ERRORS_IN_REASON) + " more)";
    return Verdict::fail(JSON_FITNESS, reason, Json{{"schema_id", id}, {"errors", errors}}, {"schema_violation"});
}

} // namespace zornes::fitness
