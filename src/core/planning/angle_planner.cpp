/*
 * Turns a user request into n variant angles by asking a model, with the catalogue as the
 * fallback. planVariantAngles sends the two prompts built here, parses the reply, merges it and
 * removes exact repeats, then lets dedupeVariantAngles swap near duplicates. A failed or unusable
 * model reply gives the plain catalogue, while a failed embedding keeps the model's angles, so
 * each stage falls back to the last good result.
 */
#include "core/planning/angle_planner.hpp"

#include "core/foundation/logger.hpp"
#include "core/planning/lenient_json.hpp"
#include "core/planning/text_rules.hpp"

namespace zornes::planning {

namespace {

constexpr std::string_view kLog = "[planVariantAngles]";

} // namespace

// An empty embedder and a failing one are treated differently: the first leads to lexical vectors,
// the second returns the angles untouched.
boost::asio::awaitable<std::vector<VariantAngle>> dedupeVariantAngles(std::vector<VariantAngle> angles, int n,
                                                                      SignatureEmbedder embedder)
{
    // The same test stands in dedupeWithVectors; repeating it here avoids an embedding call, and
    // its wait, whose result would be ignored. With n = 3 the angles come back at once.
    if (n < kMinAnglesForSemanticPass || angles.size() < static_cast<size_t>(kMinAnglesForSemanticPass)) {
        co_return angles;
    }
    std::vector<std::string> signatures = dedupeSignatures(angles, n);
    if (!embedder) {
        co_return dedupeWithVectors(std::move(angles), n, lexicalSignatureVectors(signatures));
    }
    std::optional<SignatureVectors> vectors;
    try {
        // The signatures can be moved because nothing reads them afterwards, but the angles must
        // stay here: the failure paths below return them.
        vectors = co_await embedder(std::move(signatures), kAngleEmbeddingWaitMs, nullptr);
    } catch (const std::exception& e) {
        log::warn(kLog, "embedding the angle signatures failed; keeping the angles as they are. ({})", e.what());
        co_return angles;
    }
    // Looks at the angle entries only, not at the spares behind them. With 5 angles and vectors
    // from index 5 on, no angle could be compared, so the pass is skipped and the reason logged.
    // The flag also stays false when the embedder returned no result at all, which is what makes
    // the dereference in the last line valid.
    bool anyAngleVector = false;
    for (size_t i = 0; vectors && i < angles.size() && i < vectors->size(); ++i) {
        anyAngleVector = anyAngleVector || (*vectors)[i].has_value();
    }
    if (!anyAngleVector) {
        log::warn(kLog, "no sentence embeddings for the angle signatures; keeping the angles as they are.");
        co_return angles;
    }
    co_return dedupeWithVectors(std::move(angles), n, *vectors);
}

std::string anglePlannerSystemPrompt()
{
    // Each comma ends one line of the prompt, while neighbouring literals without a comma join
    // into a single line; a lost comma would silently merge two lines. The "N" is sent literally,
    // and the user text supplies the actual number. The distinctness rules are only requests to
    // the model, so planVariantAngles still runs its own passes over the reply.
    return joinLines({
        "You are a zorne creative director planning distinct angles for a parallel-variant fanout.",
        "Each variant must arrive at the executing model already loaded with concrete, request-specific creative "
        "direction —",
        "NOT a one-word seed. Treat every field as a real brief that the executor will read and lean into.",
        "",
        "Return ONLY a JSON array of exactly N objects with this shape:",
        "{",
        "  \"angle\": \"string — a 3-7 word evocative headline grounded in the user's subject (never the catalog form "
        "\\\"Variant 4 — symbiosis\\\")\",",
        "  \"perspective\": \"string — one short sentence on whose viewpoint the artifact takes\",",
        "  \"mechanic\": \"string — the single dominant structural or interaction idea, named in the user's domain\",",
        "  \"audience\": \"string — one short phrase on who this variant courts\",",
        "  \"constraint\": \"string — a hard rule that visibly sets this variant apart from the others\",",
        "  \"aesthetic\": \"string — concrete visual direction: material, palette, lighting, type treatment, motion "
        "language\",",
        "  \"interactionModel\": \"string — how the user actually interacts: signature gesture, input model, key "
        "affordance\",",
        "  \"signatureMoment\": \"string — one sentence on the single memorable moment\",",
        "  \"conceptDetail\": \"string — one or two sentences making the concept concrete in the user's exact subject "
        "matter\"",
        "}",
        "",
        "HARD RULES:",
        "- Every field MUST be specific to the user's actual request, not a generic catalog entry.",
        "- The angle MUST name the user's subject itself, not just a mechanic word.",
        "- No two objects may share the same mechanic.",
        "- No two objects may share the same aesthetic.",
        "- No two objects may share the same signatureMoment.",
        "- aesthetic, interactionModel, signatureMoment, conceptDetail must each be at least 8 words.",
        "- No prose, no explanation, no markdown — ONLY the JSON array.",
        "",
        "Example object for a request for ten landing pages for a vinyl-record subscription:",
        "{\"angle\": \"The Tonearm Reads Your Scroll\", "
        "\"perspective\": \"A crate-digger dropping the needle on a record they have never heard.\", "
        "\"mechanic\": \"scroll position drives the tonearm across the record\", "
        "\"audience\": \"lapsed collectors weighing a monthly subscription\", "
        "\"constraint\": \"every section is a track on one side of a single record\", "
        "\"aesthetic\": \"warm walnut plinth, brushed aluminium tonearm, soft amber studio light, condensed "
        "serif track titles\", "
        "\"interactionModel\": \"scrolling lowers the needle and each track lights its section as it plays\", "
        "\"signatureMoment\": \"switching the record speed from 33 to 45 swaps the casual view for the premium "
        "tier\", "
        "\"conceptDetail\": \"The page is one record: the tonearm follows the reader down the sleeve notes, and the "
        "speed switch is the plan chooser.\"}",
    });
}

std::string anglePlannerUserText(const std::string& prompt, int n, const std::string& medium)
{
    std::string count = std::to_string(n);
    // The count is stated four times and must agree everywhere, hence the one shared string. For n
    // = 6 the last line asks for exactly 6 objects, ordered as variants 1..6.
    return joinLines({
        "USER REQUEST: " + prompt,
        "VARIANT COUNT: " + count,
        "OUTPUT MEDIUM: " + medium,
        "",
        "Produce " + count + " variant angles that are each grounded in the specific subject matter of the user "
                             "request above.",
        "Do NOT reuse generic axes like \"symbiosis\" or \"researcher\" unless they are meaningfully recast in the "
        "user's domain.",
        "",
        "Return a JSON array of exactly " + count + " angle objects, ordered as variants 1.." + count + ".",
    });
}

// The parameters are taken by value so that they live in the coroutine's frame and remain valid
// across the awaits.
boost::asio::awaitable<std::vector<VariantAngle>> planVariantAngles(std::string prompt, int n, std::string medium,
                                                                    GenerateForMode generate,
                                                                    SignatureEmbedder embedder)
{
    // Built before the model call because each early return below hands it back.
    std::vector<VariantAngle> catalog = catalogVariantAngles(n);
    if (n <= 1) {
        co_return catalog;
    }
    std::string reply;
    try {
        // The await sits inside the try, so an error raised while the call is running is caught as
        // well as one thrown at its start. Only types derived from std::exception are turned into
        // the catalogue; others reach the caller.
        reply = co_await generate(anglePlannerUserText(prompt, n, medium), anglePlannerSystemPrompt(), "ARCHITECT",
                                  "planner");
    } catch (const std::exception& e) {
        log::warn(kLog, "planner call failed, using deterministic catalog. ({})", e.what());
        co_return catalog;
    }
    std::optional<Json> modelAngles = readJsonArrayReply(reply);
    // An empty array parses correctly but holds no angle from the model, so it takes the same path
    // as an unreadable reply.
    if (!modelAngles || modelAngles->empty()) {
        log::warn(kLog, "planner returned malformed JSON, using deterministic catalog.");
        co_return catalog;
    }
    // Merging and the exact pass come before the semantic one, so the signatures compared there
    // are made from the angles as they then stand, not from the raw reply.
    std::vector<VariantAngle> angles = applyExactDistinctness(mergePlannerAngles(*modelAngles, n), n);
    std::vector<VariantAngle> distinct = co_await dedupeVariantAngles(std::move(angles), n, std::move(embedder));
    co_return distinct;
}

} // namespace zornes::planning
