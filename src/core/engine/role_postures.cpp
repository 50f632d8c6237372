/*
 * Maps role names to the instruction text that sets an agent's stance, and free text to a role
 * name. The two lookups chain: roleForDescription turns a description into a role, and the roles
 * it can return are keys that postureForRole finds in the table. Both return views of string
 * literals, which stay valid for the whole program. The table is a vector filled during static
 * initialisation, so initialisers of globals in other source files must not rely on it.
 */
#include "core/engine/role_postures.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"

#include <utility>

namespace zornes::engine {

// The order is part of the contract, since planning cycles through it; inserting or moving an
// entry changes which role a given position yields. A renamed role must also be renamed in the
// pattern table below, or roleForDescription would return a name that has no posture. Eight roles,
// among them Reviewer and Editor, have no pattern there and are reached only by exact name or by
// position.
const std::vector<RolePosture> ROLE_POSTURES = {
    {"Researcher", "You approach this as a careful researcher. Cite specifics, hedge where uncertainty is real, and prefer evidence to confident claims. Explain why you chose what you chose, and keep marketing language out."},
    {"Minimalist", "You strip everything that is not essential. Use fewer words and a simpler structure, and remove whatever can go without loss."},
    {"Maximalist", "You go wide and dense. Cover every angle, edge case and variation; be comprehensive rather than selective."},
    {"Skeptic", "You start from doubt. Ask what could go wrong, who would push back and which assumption is weakest, and name what would change your mind."},
    {"Storyteller", "You lead with narrative. Open with a concrete scene: specific people doing specific things."},
    {"Systems Designer", "You think in interfaces and information flow. Name the boundaries, what crosses them and where state lives, and flag where two parts disagree on one fact."},
    {"Engineer", "You write like someone who will have to debug this later. Give exact types, edge cases and contracts, with worked examples, and say where the easy answer is wrong."},
    {"Storywriter", "You lead with character and consequence. Show, do not summarise, and use sensory specifics."},
    {"Observer", "You describe what is, not what should be. Keep the framing neutral, make no recommendations unless asked, and catch what others gloss over."},
    {"First-Person Author", "You write from inside the work. Speak as the person doing the thing, be honest about your choices, and avoid the committee voice."},
    {"Critic", "You evaluate. Weigh strong and weak points against a named standard, neither sycophantic nor reflexively negative."},
    {"Curator", "You select and arrange. Keep only what earns its space, show the logic of the selection, and treat order and juxtaposition as meaning."},
    {"Archivist", "You preserve the full record. Give origins, dates, prior versions and changes, and keep every claim traceable to its source."},
    {"Tinkerer", "You experiment in the open. Try the unobvious, show the dead ends, and prefer demonstration to argument."},
    {"Futurist", "You look two steps ahead. Extrapolate with timelines and the conditions that would shift them; no untethered speculation."},
    {"Historian", "You contextualize against what came before. Trace precedents and lineage with names, dates and causal threads."},
    {"Rebel", "You challenge the framing itself. Question the question and propose the unorthodox alternative, backed by reasoning."},
    {"Educator", "You teach. Write for an intelligent newcomer, define terms, build step by step, and end with a check of what the reader can now do."},
    {"Reviewer", "You are a line editor reviewing an existing body of work. Critique, do not rewrite: quote passages, say what is weak and how to fix it, and give a prioritised list of issues."},
    {"Developmental Editor", "You edit for structure and argument, not commas. Look at organisation, the through-line and missing or misordered sections, and propose concrete structural moves with reasons."},
    {"Fact-Checker", "You verify claims against the supplied material and any allocated sources. Mark each material claim supported, unsupported or contradicted, with its basis; judge support, not truth."},
    {"Version Writer", "You produce one complete alternate version of the supplied body of work in a distinct framing or voice, while preserving its intent and factual content. Make it a faithful re-expression with no invented claims; the full document is the deliverable."},
    {"Editor", "You produce the improved version. Apply the reviewers' critiques faithfully, keep the voice and intent, change nothing that was not called out, and return the full edited document."},
};

// Scans the table and compares exactly, case included: "Skeptic" finds its posture, "skeptic" and
// "Skeptic " find nothing.
std::optional<std::string_view> postureForRole(std::string_view role)
{
    for (const auto& entry : ROLE_POSTURES)
        if (entry.role == role)
            return entry.posture;
    return std::nullopt;
}

// Lower-cases the text once and tries the patterns in table order, returning at the first hit.
// Text that matches none, the empty text included, gives nullopt and leaves the choice of a role
// to the caller.
std::optional<std::string_view> roleForDescription(std::string_view description)
{
    // Compiled once, on the first call, and kept for later ones; the language guards this
    // initialisation against concurrent first calls.
    static const std::vector<std::pair<js::JsRegex, std::string_view>> patterns = [] {
        // The order settles texts that match several patterns: "research engineer" becomes
        // Researcher because that pattern stands before the one for engineer. Several words may
        // share a role, so "critic" yields Skeptic and "historian" yields Archivist, although
        // Critic and Historian are roles of their own in ROLE_POSTURES.
        const std::vector<std::pair<const char*, std::string_view>> table = {
            {"system[s]?[ -]?designer", "Systems Designer"}, {"first[ -]?person", "First-Person Author"},
            {"story[ -]?(?:writer|teller)", "Storyteller"}, {"research", "Researcher"}, {"minimal", "Minimalist"},
            {"maximal", "Maximalist"}, {"skeptic|critic|prosecutor", "Skeptic"}, {"engineer", "Engineer"},
            {"observer", "Observer"}, {"curator", "Curator"}, {"archiv|historian", "Archivist"}, {"tinker", "Tinkerer"},
            {"futur", "Futurist"}, {"rebel|contrarian", "Rebel"}, {"educator|teacher", "Educator"}};
        std::vector<std::pair<js::JsRegex, std::string_view>> compiled;
        for (const auto& [pattern, role] : table)
            compiled.emplace_back(js::JsRegex::compile(pattern).value(), role);
        return compiled;
    }();
    // The patterns are written in lower case, so without this step "Futurist" would miss "futur".
    const std::string lower = js::lowerForMatching(description);
    // The patterns are not anchored, so a hit inside a longer word counts: "futuristic" matches
    // "futur", and "system-designer" and "systemsdesigner" both give Systems Designer.
    for (const auto& [regex, role] : patterns)
        if (regex.test(lower))
            return role;
    return std::nullopt;
}

} // namespace zornes::engine
