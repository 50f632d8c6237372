#include "core/planning/angle_dedupe.hpp"
#include "core/planning/lenient_json.hpp"
#include "core/planning/lexical_similarity.hpp"
#include "core/planning/variant_angles.hpp"
#include "core/planning/variant_brief.hpp"

#include <gtest/gtest.h>

namespace zornes::planning {
namespace {

std::vector<std::string> field(const std::vector<VariantAngle>& angles, std::string VariantAngle::*member)
{
    std::vector<std::string> values;
    for (const VariantAngle& angle : angles) {
        values.push_back(angle.*member);
    }
    return values;
}

using Strings = std::vector<std::string>;

TEST(VariantAngles, Catalogue)
{
    EXPECT_TRUE(catalogVariantAngles(0).empty());
    std::vector<VariantAngle> one = catalogVariantAngles(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].angle, "Variant 1 — emergent flocking");
    EXPECT_EQ(one[0].conceptDetail,
              "Lean the entire piece on emergent flocking expressed through glassmorphic depth with parallax tilt; the "
              "brand mark assembles itself from drifting fragments on first view.");
    std::vector<VariantAngle> three = catalogVariantAngles(3);
    EXPECT_EQ(field(three, &VariantAngle::mechanic),
              (Strings{"emergent flocking", "hidden information", "memory & forgetting"}));
    EXPECT_EQ(field(three, &VariantAngle::perspective), (Strings{"minimalist", "maximalist", "first-person"}));
    EXPECT_EQ(field(three, &VariantAngle::constraint), (Strings{"no external assets", "no text UI", "works offline"}));
    std::vector<VariantAngle> six = catalogVariantAngles(6);
    EXPECT_EQ(spareVariantAngles(3), std::vector<VariantAngle>(six.begin() + 3, six.end()));
    EXPECT_EQ(angleSignature(one[0]), "Variant 1 — emergent flocking · emergent flocking · glassmorphic depth with "
                                      "parallax tilt · cursor-as-light-source revealing the scene · the brand mark "
                                      "assembles itself from drifting fragments on first view · " +
                                          one[0].conceptDetail);
}

TEST(VariantAngles, PlannerAnglesMergeOverTheCatalogue)
{
    Json reply = Json::array({
        {{"angle", "  Sourdough at Dawn "}, {"mechanic", "proofing timer"}, {"aesthetic", "   "}, {"audience", 7}},
        {{"angle", "Crumb Cartography"}},
        "not an object",
    });
    std::vector<VariantAngle> merged = mergePlannerAngles(reply, 5);
    std::vector<VariantAngle> catalog = catalogVariantAngles(5);
    ASSERT_EQ(merged.size(), 5u);
    EXPECT_EQ(merged[0].angle, "Sourdough at Dawn");
    EXPECT_EQ(merged[0].mechanic, "proofing timer");
    EXPECT_EQ(merged[0].aesthetic, catalog[0].aesthetic);
    EXPECT_EQ(merged[0].audience, catalog[0].audience);
    EXPECT_EQ(merged[1].angle, "Crumb Cartography");
    EXPECT_EQ(merged[1].mechanic, catalog[1].mechanic);
    EXPECT_EQ(merged[2], catalog[2]);
    EXPECT_EQ(merged[3], catalog[3]);
    EXPECT_EQ(merged[4], catalog[4]);
}

TEST(VariantAngles, RepeatedMechanicTakesTheFirstUnusedSpare)
{
    std::vector<VariantAngle> angles = catalogVariantAngles(3);
    angles[0].mechanic = "Proofing Timer";
    angles[2].mechanic = "proofing timer";
    std::vector<VariantAngle> distinct = applyExactDistinctness(angles, 3);
    VariantAngle spare = spareVariantAngles(3)[0];
    EXPECT_EQ(distinct[0], angles[0]);
    EXPECT_EQ(distinct[1], angles[1]);
    EXPECT_EQ(distinct[2].mechanic, spare.mechanic);
    EXPECT_EQ(distinct[2].aesthetic, spare.aesthetic);
    EXPECT_EQ(distinct[2].angle, "Variant 3 — " + spare.mechanic);

    // A spare whose mechanic is already taken is passed over.
    angles = catalogVariantAngles(3);
    angles[1].mechanic = spareVariantAngles(3)[0].mechanic;
    angles[2].aesthetic = angles[0].aesthetic;
    distinct = applyExactDistinctness(angles, 3);
    EXPECT_EQ(distinct[2].mechanic, spareVariantAngles(3)[1].mechanic);

    // Empty values never collide.
    angles = catalogVariantAngles(2);
    angles[0].signatureMoment.clear();
    angles[1].signatureMoment.clear();
    EXPECT_EQ(applyExactDistinctness(angles, 2), angles);
}

TEST(AngleDedupe, SwapsNearDuplicatesUpToHalf)
{
    std::vector<double> same = {1, 0, 0};
    struct Row {
        const char* name;
        int n;
        SignatureVectors vectors;
        std::vector<bool> swapped;
    };
    std::vector<Row> rows = {
        {"three angles never run the pass", 3, SignatureVectors(6, same), {false, false, false}},
        {"four identical angles swap at most two", 4,
         {same, same, same, same, std::vector<double>{0, 1, 0}, std::vector<double>{0, 0, 1},
          std::vector<double>{1, 1, 1}, std::vector<double>{0, 1, 1}},
         {false, true, true, false}},
        {"spares that are near duplicates too are passed over", 4,
         {same, same, std::vector<double>{0, 1, 0}, std::vector<double>{0, 0, 1}, same, std::vector<double>{1, 0, 0.1},
          std::vector<double>{0, 1, 1}, std::nullopt},
         {false, true, false, false}},
        {"no vector leaves the angles", 4, SignatureVectors(8, std::nullopt), {false, false, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<VariantAngle> angles = catalogVariantAngles(row.n);
        std::vector<VariantAngle> result = dedupeWithVectors(angles, row.n, row.vectors);
        ASSERT_EQ(result.size(), angles.size());
        for (size_t i = 0; i < angles.size(); ++i) {
            EXPECT_EQ(result[i] != angles[i], row.swapped[i]) << i;
            if (row.swapped[i]) {
                EXPECT_EQ(result[i].angle, "Variant " + std::to_string(i + 1) + " — " + result[i].mechanic);
            }
        }
    }
}

TEST(AngleDedupe, LexicalFallback)
{
    EXPECT_EQ(tokenize("The API's v2.1 endpoint!"), (Strings{"api", "v2.1", "endpoint"}));
    EXPECT_DOUBLE_EQ(cosineSim(embed("red red blue"), embed("red red blue")), 1.0);
    EXPECT_DOUBLE_EQ(cosineSim(embed("red"), embed("blue")), 0.0);
    EXPECT_EQ(queryKeywords("beta alpha beta gamma alpha beta delta", 2), (Strings{"beta", "alpha"}));
    EXPECT_EQ(queryKeywords("one two three two"), (Strings{"two", "one", "three"}));
    EXPECT_EQ(queryKeywords("b1 b2 b3 b4 b5 b6 b7 b8 b9 b1"),
              (Strings{"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"}));
    // Two angles with the same wording: the second is swapped for a spare.
    std::vector<VariantAngle> angles = catalogVariantAngles(4);
    angles[1] = angles[0];
    std::vector<VariantAngle> result = dedupeWithVectors(angles, 4, lexicalSignatureVectors(dedupeSignatures(angles, 4)));
    EXPECT_EQ(result[0], angles[0]);
    EXPECT_EQ(result[1].mechanic, spareVariantAngles(4)[0].mechanic);
    EXPECT_EQ(result[2], angles[2]);
}

TEST(VariantBrief, BriefTemperatureAndRole)
{
    VariantAngle angle;
    angle.angle = "Crumb Cartography";
    angle.mechanic = "proofing timer";
    angle.constraint = "no images";
    EXPECT_EQ(buildVariantBrief("A bakery page", 1, 3, "html", angle),
              "VARIANT 2 OF 3 — Crumb Cartography\n\n── CREATIVE BRIEF FOR THIS VARIANT ──\n"
              "Dominant mechanic: proofing timer\nHard constraint: no images\n\n"
              "This variant MUST clearly differ from the other 2 variants. Lean into the dominant mechanic, commit "
              "fully to the aesthetic direction, make the signature moment unmistakable, and respect the hard "
              "constraint. Do NOT produce a generic interpretation of the user request — produce THIS specific "
              "creative direction.\n\nUSER REQUEST:\nA bakery page\n\n"
              "Return ONLY the artifact body as a complete single-file HTML document — start with <!DOCTYPE html>.");
    EXPECT_TRUE(buildVariantBrief("p", 0, 1, "markdown", angle).ends_with("\n\nReturn ONLY the artifact body."));

    auto temperatures = [](int n, bool on) {
        std::vector<std::optional<double>> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(variantTemperature(i, n, on));
        }
        return out;
    };
    using Temps = std::vector<std::optional<double>>;
    EXPECT_EQ(temperatures(6, true), (Temps{0.4, 0.4, 0.7, 0.7, 1.0, 1.0}));
    EXPECT_EQ(temperatures(4, true), (Temps{0.4, 0.4, 0.7, 0.7}));
    EXPECT_EQ(temperatures(10, true), (Temps{0.4, 0.4, 0.4, 0.4, 0.7, 0.7, 0.7, 0.7, 1.0, 1.0}));
    EXPECT_EQ(temperatures(2, true), (Temps{std::nullopt, std::nullopt}));
    EXPECT_EQ(temperatures(5, false), Temps(5, std::nullopt));

    VariantRoleContext context;
    context.postureNames = {"Researcher", "Minimalist", "Maximalist", "Skeptic"};
    context.postureForPerspective = [](std::string_view perspective) -> std::optional<std::string> {
        if (perspective.find("historian") != std::string_view::npos) {
            return "Archivist";
        }
        return std::nullopt;
    };
    std::vector<VariantAngle> angles(2);
    angles[0].perspective = "a weary historian";
    angles[1].perspective = "top-down";
    EXPECT_EQ(variantRole(0, angles, context), "Archivist");
    EXPECT_EQ(variantRole(1, angles, context), "Minimalist");
    EXPECT_EQ(variantRole(5, angles, context), "Archivist");  // fewer angles: angle 0
    context.biasTopRoles = {"Skeptic", "Not A Posture", "Researcher"};
    EXPECT_EQ(postureOrder(context), (Strings{"Skeptic", "Researcher", "Minimalist", "Maximalist"}));
    EXPECT_EQ(variantRole(1, angles, context), "Researcher");
    context.rolePosturesEnabled = false;
    EXPECT_EQ(variantRole(0, angles, context), "Creative Designer");
    context.toolPath = true;
    EXPECT_EQ(variantRole(0, angles, context), "Doer");
}

TEST(LenientJson, FencedBlockThenBracketSpan)
{
    struct Row {
        const char* reply;
        std::optional<Json> array;
    };
    const Row rows[] = {
        {"Here:\n```json\n[{\"a\": 1}]\n```\nthanks [x]", Json::array({{{"a", 1}}})},
        {"prefix [1, 2] suffix", Json::array({1, 2})},
        {"```\n{\"not\": \"an array\"}\n```", std::nullopt},
        {"no json at all", std::nullopt},
        {"[1, 2", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(readJsonArrayReply(row.reply), row.array) << row.reply;
    }
    EXPECT_EQ(readJsonObjectReply("text {\"tasks\": []} more"), (Json{{"tasks", Json::array()}}));
}

} // namespace
} // namespace zornes::planning
