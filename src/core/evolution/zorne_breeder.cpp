/*
 * Breeds child angles from parent briefs in two layers. breedGeneration first reads traits back
 * out of each parent's title and description, then computes a complete set of children by fixed
 * rules, and only then asks the model, whose answer is laid over that set. Each failure handled
 * along the way therefore still returns usable children. The convergent flag has to reach the
 * crossover, the system prompt and the temperature alike, since together they decide whether
 * children refine one source or diverge from their parents.
 */
#include "core/evolution/zorne_breeder.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/planning/lenient_json.hpp"
#include "core/planning/text_rules.hpp"

#include <array>
#include <utility>

namespace zornes::evolution {

namespace {

constexpr std::string_view ZORNE_BREEDER_LOG = "[zorneBreeder]";
// Budget for the whole reply, all children together, not for each child.
constexpr int64_t BREEDER_MAX_OUTPUT_TOKENS = 2048;
// Refinement runs cooler than divergence, to keep the model nearer to the source text.
constexpr double CONVERGENT_TEMPERATURE = 0.4;
constexpr double DIVERGENT_TEMPERATURE = 0.8;

// Picked by child index modulo 8, so children 0 and 8 get the same entry. The crossover writes
// that 8 as a literal; a change in the list's size must be made there too.
const std::array<std::string_view, 8> DIVERGENT_MUTATIONS = {
    "Invert the parents' core assumption and design around the opposite.",
    "Strip the single most expensive element and compensate elsewhere.",
    "Double down on the parents' strongest trait until it defines the whole piece.",
    "Swap the primary interaction model for a categorically different one.",
    "Collapse two parent ideas into one mechanic that does both jobs at once.",
    "Add one hard new constraint the parents never had — and make it the point.",
    "Shift the audience to an adjacent, more demanding one and re-tune for them.",
    "Re-skin the proven structure in a clashing aesthetic register.",
};

// The convergent counterpart of the list above, indexed the same way and under the same size rule.
// Each entry is a full sentence because it ends the child's conceptDetail.
const std::array<std::string_view, 8> CONVERGENT_IMPROVEMENTS = {
    "Tighten every paragraph: cut filler words while preserving the author's voice exactly.",
    "Strengthen the transitions between sections so the argument flows without a seam.",
    "Sharpen the opening and closing so they frame the same thesis more memorably.",
    "Replace the weakest supporting example with a stronger one that makes the same point.",
    "Improve clarity for a first-time reader without changing any claim or conclusion.",
    "Fix rhythm and sentence-length variety so the prose reads aloud cleanly.",
    "Make terminology consistent throughout — one name per concept, kept from the source.",
    "Surface the buried lede: promote the strongest point earlier without removing anything.",
};

// Picked by child index modulo 6. With the lists of 8, a pairing of mutation and twist first
// repeats after 24 children. Entries are phrased to follow an inherited constraint; a leading "and
// " is cut off when there is none.
const std::array<std::string_view, 6> CONSTRAINT_TWISTS = {
    "and do it with strictly less than the parents used",
    "with zero decorative elements that do not also function",
    "using a single dominant color and nothing else",
    "with every interaction reachable in one action",
    "and degrade gracefully with scripting disabled",
    "in under half the visual complexity of the parents",
};

/// The description labels and the trait each fills.
const std::array<std::pair<std::string_view, std::string VariantAngle::*>, 8> TRAIT_LABELS = {{
    {"Concept:", &VariantAngle::conceptDetail},
    {"Perspective:", &VariantAngle::perspective},
    {"Dominant mechanic:", &VariantAngle::mechanic},
    {"Aesthetic direction:", &VariantAngle::aesthetic},
    {"Interaction model:", &VariantAngle::interactionModel},
    {"Signature moment:", &VariantAngle::signatureMoment},
    {"Audience:", &VariantAngle::audience},
    {"Hard constraint:", &VariantAngle::constraint},
}};

// Lengths are UTF-16 units, and the ellipsis counts towards the limit: with max 40, a text of 41
// units becomes its first 39 plus "…". Empty text turns into a stock phrase, so the sentences
// built around it never show a gap.
std::string shortText(const std::string& text, int64_t max = 90)
{
    if (text.empty())
        return "the proven approach";
    if (js::jsLength(text) <= max)
        return text;
    return js::jsSlice(text, 0, max - 1) + "…";
}

// Returns a reference to one of its arguments, so a caller that keeps the result must pass strings
// that outlive it, not temporaries.
const std::string& firstSet(const std::string& a, const std::string& b)
{
    return a.empty() ? b : a;
}

// Always yields at least one line: empty text gives one empty line, and a final newline adds an
// empty last one. A carriage return stays on its line until parseTraits trims it.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// The keys are spelled like the members of VariantAngle and are the same in both modes; only the
// guidance beside them changes. A renamed key would ask the model for a field that no longer
// matches a trait.
std::string jsonShapeLines(bool convergent)
{
    const std::vector<std::pair<const char*, const char*>> guides = convergent
        ? std::vector<std::pair<const char*, const char*>>{
              {"angle", "3-7 word headline naming the editorial focus"},
              {"perspective", "the reader this revision serves"},
              {"mechanic", "the single dominant editorial move"},
              {"audience", "who reads the revised text"},
              {"constraint", "a fidelity rule: what must not change in the source"},
              {"aesthetic", "the prose register to preserve"},
              {"interactionModel", "how the reader moves through the text"},
              {"signatureMoment", "the passage this revision makes shine"},
              {"conceptDetail", "the inherited strengths and the one named improvement"}}
        : std::vector<std::pair<const char*, const char*>>{
              {"angle", "3-7 word evocative headline grounded in the user's subject"},
              {"perspective", "whose point of view the piece takes"},
              {"mechanic", "the dominant mechanic"},
              {"audience", "who it is for"},
              {"constraint", "the hard constraint it obeys"},
              {"aesthetic", "the aesthetic direction"},
              {"interactionModel", "how the user interacts with it"},
              {"signatureMoment", "the one unforgettable moment"},
              {"conceptDetail", "names the crossover (which parents, which traits) and the forced mutation explicitly"}};
    std::string text = "Return ONLY a JSON array of objects of this exact shape (every value a string):\n[{\n";
    // The comma is left off after the last key, so the sample shown to the model is itself
    // well-formed JSON.
    for (size_t i = 0; i < guides.size(); ++i)
        text += std::string("  \"") + guides[i].first + "\": \"" + guides[i].second + "\"" + (i + 1 < guides.size() ? "," : "")
            + "\n";
    return text + "}]";
}

} // namespace

// Reads only what the title and the labelled lines offer; traits not found stay empty, and the
// crossover fills such gaps from the other parent. Labels are case-sensitive and must open the
// trimmed line.
VariantAngle parseTraits(const std::string& title, const std::string& description)
{
    VariantAngle traits;
    const size_t emDash = title.find("—");
    const size_t hyphen = title.find('-');
    // npos is the largest size_t, so a dash that is absent loses to one that is present. For "A -
    // B — C" the hyphen comes first and the angle is "B — C".
    const size_t dash = std::min(emDash, hyphen);
    if (dash == std::string::npos) {
        traits.angle = js::jsTrim(title);
    } else {
        // The em dash takes several bytes in UTF-8, so its full length is skipped; stepping over
        // one byte would leave a broken character at the head of the angle.
        const size_t after = dash + (dash == emDash ? std::string_view("—").size() : 1);
        traits.angle = js::jsTrim(title.substr(after));
    }
    for (const std::string& raw : splitLines(description)) {
        const std::string line = js::jsTrim(raw);
        for (const auto& [label, field] : TRAIT_LABELS) {
            if (!line.starts_with(label))
                continue;
            std::string value = js::jsTrim(line.substr(label.size()));
            // The first non-blank value of a label wins. A bare "Audience:" line sets nothing, so
            // a later "Audience: sailors" still counts, while a third audience line is ignored.
            if (!value.empty() && (traits.*field).empty())
                traits.*field = std::move(value);
            break;
        }
    }
    return traits;
}

// Child i crosses parent i with the next one, wrapping round: of three parents, child 0 takes 0
// and 1, and child 2 takes 2 and 0. A single parent is crossed with itself. The result depends on
// the arguments alone, and an n of zero or less gives no children.
std::vector<VariantAngle> deterministicCrossover(const std::vector<VariantAngle>& parents, int64_t n, int64_t generation,
    bool convergent)
{
    const VariantAngle none;
    // With no parents, r stays 1 and each lookup returns the empty traits, which avoids a modulo
    // by zero and lets the stock phrases fill the text.
    const size_t r = parents.empty() ? 1 : parents.size();
    auto traitsAt = [&](size_t index) -> const VariantAngle& { return parents.empty() ? none : parents[index % r]; };
    std::vector<VariantAngle> children;
    for (int64_t index = 0; index < n; ++index) {
        const auto i = static_cast<size_t>(index);
        const VariantAngle& a = traitsAt(i);
        const VariantAngle& b = traitsAt(i + 1);
        const std::string mutation(convergent ? CONVERGENT_IMPROVEMENTS[i % 8] : DIVERGENT_MUTATIONS[i % 8]);
        const std::string twist(CONSTRAINT_TWISTS[i % 6]);
        // Mechanic and interaction model prefer the second parent while the other traits prefer
        // the first, so a child of two fully described parents really mixes them. Either side
        // fills in where the preferred one is blank.
        const std::string& mechanic = firstSet(b.mechanic, a.mechanic);
        const std::string& constraint = firstSet(a.constraint, b.constraint);

        VariantAngle child;
        // Numbers in the headline start at 1: the first child of generation 2 is "Gen 2 offspring
        // 1", though it uses list entries 0.
        child.angle = "Gen " + std::to_string(generation) + " offspring " + std::to_string(index + 1) + " — "
            + shortText(a.angle, 40) + " × " + shortText(mechanic, 30);
        child.perspective = firstSet(a.perspective, b.perspective);
        child.audience = firstSet(a.audience, b.audience);
        child.aesthetic = firstSet(a.aesthetic, b.aesthetic);
        child.signatureMoment = firstSet(a.signatureMoment, b.signatureMoment);
        child.mechanic = mechanic;
        child.interactionModel = firstSet(b.interactionModel, a.interactionModel);
        // An inherited constraint is extended by the twist. Without one the twist stands alone and
        // loses its four-character "and ", giving "degrade gracefully with scripting disabled".
        child.constraint = !constraint.empty() ? constraint + " " + twist
                                               : (twist.starts_with("and ") ? twist.substr(4) : twist);
        // Inherited text is shortened before it is quoted, so conceptDetail does not swell from
        // generation to generation as each child cites its parent's.
        child.conceptDetail = "Cross the winning idea (\"" + shortText(firstSet(a.conceptDetail, a.angle)) + "\") with "
            + shortText(mechanic, 40) + " from a sibling winner. Forced mutation: " + mutation;
        children.push_back(std::move(child));
    }
    return children;
}

// The two instructions pull in opposite directions: the convergent one demands fidelity and one
// named improvement, the other a mix of at least two parents and one bold divergence. Both ask for
// a bare JSON array, the form breedGeneration tries to read.
std::string breederSystemPrompt(const std::string& outputKind, bool convergent)
{
    if (convergent)
        return planning::joinLines({
            "You are a zorne BREEDER running one round of CONVERGENT evolution over an existing body of work.",
            "You receive the TOP-FITNESS parent briefs — the revisions that scored highest on automated verification and "
            "editorial review.",
            "Produce refined CHILD briefs (output medium: " + outputKind
                + ") that edit the SAME source work more faithfully and more skillfully than their parents.",
            "",
            "PRIME DIRECTIVE: fidelity to the source. A child that contradicts the source text, changes its claims, or "
            "abandons its voice is a FAILED child.",
            "EVERY child MUST:",
            "1. INHERIT — carry forward the parents' successful editorial choices.",
            "2. REFINE — introduce exactly ONE named editorial improvement (tightening, flow, clarity, consistency). State "
            "it plainly in conceptDetail.",
            "",
            jsonShapeLines(true),
            "",
            "HARD RULES: no two children may share the same editorial focus. Never invert or contradict the source. No "
            "prose, no markdown — ONLY the JSON array.",
        });
    return planning::joinLines({
        "You are a zorne BREEDER running one round of genetic evolution.",
        "You receive the TOP-FITNESS parent briefs — the variants that scored highest on AUTOMATED, deterministic "
        "verification (their tests passed / they rendered clean / they cleared the structural floor). They are proven, "
        "not just liked.",
        "Produce mutated CHILD briefs (output medium: " + outputKind
            + ") that should outscore their parents on the SAME automated checks.",
        "",
        "EVERY child MUST:",
        "1. CROSSOVER — visibly inherit and recombine traits from TWO OR MORE parents (e.g. one parent's aesthetic + "
        "another's mechanic).",
        "2. MUTATE — introduce exactly ONE bold, named divergence that no parent had. State it plainly in conceptDetail.",
        "",
        jsonShapeLines(false),
        "",
        "HARD RULES: no two children may share a mechanic, aesthetic, or signatureMoment. No prose, no markdown — ONLY the "
        "JSON array.",
    });
}

// traits must run parallel to parents, with entry i parsed from parent i; it is indexed without a
// check. breedGeneration guarantees this by building one entry per parent.
std::string breederUserPrompt(const std::vector<ParentBrief>& parents, const std::vector<VariantAngle>& traits,
    const BreedOptions& options)
{
    const std::string n = std::to_string(options.generationSize);
    std::vector<std::string> lines = {"USER REQUEST: " + options.userPrompt,
        "BREEDING GENERATION: " + std::to_string(options.generation), "CHILDREN TO PRODUCE: " + n};
    // The test is for presence, not content, so an empty directive still adds the steering line.
    // It stands ahead of the parents whose traits it may override.
    if (options.steeringDirective) {
        lines.push_back("");
        lines.push_back("LIVE USER STEERING (overrides conflicting parent traits — every child MUST honor this): "
            + *options.steeringDirective);
    }
    lines.push_back("");
    lines.push_back("TOP-FITNESS PARENTS:");
    for (size_t i = 0; i < parents.size(); ++i) {
        if (i > 0)
            lines.push_back("");
        const VariantAngle& t = traits[i];
        lines.push_back("PARENT " + std::to_string(i + 1) + " — " + t.angle);
        lines.push_back("  why it won: " + parents[i].fitnessSummary);
        bool any = false;
        for (const auto& [name, field] : planning::VARIANT_ANGLE_FIELDS) {
            // The angle already heads the parent's block, so it is not listed again and does not
            // count as a recovered trait.
            if (field == &VariantAngle::angle || (t.*field).empty())
                continue;
            lines.push_back(std::string("    ") + name + ": " + t.*field);
            any = true;
        }
        if (!any)
            lines.push_back("    (no structured traits recovered; use the headline)");
    }
    lines.push_back("");
    lines.push_back("Breed " + n + " children. Each must crossover 2+ parents and carry exactly one forced mutation.");
    lines.push_back("Return a JSON array of exactly " + n + " child angle objects.");
    return planning::joinLines(lines);
}

// The arguments are taken by value so that they live in the coroutine while the model call is
// pending. options.generate is only a pointer, and what it points to must stay alive until the
// coroutine finishes.
boost::asio::awaitable<std::vector<VariantAngle>> breedGeneration(std::vector<ParentBrief> parents, BreedOptions options)
{
    std::vector<VariantAngle> traits;
    for (const auto& parent : parents)
        traits.push_back(parseTraits(parent.title, parent.description));
    // Computed before the model is asked, because it serves both as the answer on each fallback
    // and as the base for the overlay.
    std::vector<VariantAngle> children =
        deterministicCrossover(traits, options.generationSize, options.generation, options.convergent);
    // Both the pointer and the callable behind it must be set. Ruling out an empty parent list
    // here is also what permits parents.front() below.
    if (options.generationSize <= 0 || parents.empty() || !options.generate || !*options.generate)
        co_return children;

    engine::FitnessCallOptions call;
    // One output kind is named for the whole brood, taken from the first parent, so parents are
    // expected to share a kind.
    call.systemInstruction = breederSystemPrompt(parents.front().outputKind, options.convergent);
    call.mode = gateway::AppMode::ARCHITECT;
    call.maxOutputTokens = BREEDER_MAX_OUTPUT_TOKENS;
    call.temperature = options.convergent ? CONVERGENT_TEMPERATURE : DIVERGENT_TEMPERATURE;
    call.signal = options.signal;
    std::string reply;
    // A failed call costs only the model's ideas: the exception is logged and the crossover is
    // returned, so the generation still gets its children.
    try {
        engine::FitnessReply answer = co_await (*options.generate)(breederUserPrompt(parents, traits, options), call);
        reply = std::move(answer.content);
    } catch (const std::exception& e) {
        log::warn(ZORNE_BREEDER_LOG, "breeding call failed; using deterministic crossover. ({})", e.what());
        co_return children;
    }
    std::optional<Json> array = planning::readJsonArrayReply(reply);
    // An empty array is treated like an unreadable reply, since it has nothing to lay over the
    // crossover.
    if (!array || array->empty()) {
        log::warn(ZORNE_BREEDER_LOG, "breeding call returned malformed JSON; using deterministic crossover.");
        co_return children;
    }
    co_return planning::overlayModelAngles(std::move(children), *array);
}

} // namespace zornes::evolution
