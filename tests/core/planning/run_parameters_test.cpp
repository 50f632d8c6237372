/*
 * Checks how a run's mode, count, tool path and medium are settled when prompt and options
 * disagree, and how the final prompt text is assembled. The first test changes a few input fields
 * per row to show which source wins; the second compares the assembled text exactly, blank lines
 * included.
 */
#include "core/planning/run_parameters.hpp"

#include "core/planning/plan_builders.hpp"

#include <gtest/gtest.h>

namespace zornes::planning {
namespace {

TEST(RunParameters, ModeCountToolPathAndMedium)
{
    struct Row {
        std::string name;
        RunParameterInput input;
        std::string mode;
        int count;
        bool toolPath;
        std::string medium;
    };
    // Sets the prompt alone; the other fields keep their defaults, which the first row pins down
    // as create, 5 variants and markdown.
    auto input = [](std::string prompt) { return RunParameterInput{std::move(prompt)}; };
    // Works on its own copy of the input and returns it, so a row can change fields inside the
    // table.
    auto with = [](RunParameterInput in, auto change) {
        change(in);
        return in;
    };
    // An option count of 40 beats the 12 in the prompt and is then cut to a variantMax of 20. The
    // option's mode and a background start each beat the composer's mode. Research overrides even
    // an html format, and the full stop after "@format:pdf." does not hide the format.
    const std::vector<Row> rows = {
        {"defaults", input("a blog post about owls"), "create", 5, false, "markdown"},
        {"count from the prompt", input("make 12 landing pages"), "create", 12, false, "html"},
        {"a count of zero runs one variant", input("0 variants of a haiku"), "create", 1, false, "markdown"},
        {"the option's count wins and variantMax bounds it",
         with(input("make 12 pages"), [](auto& in) { in.optionCount = 40, in.variantMax = 20; }), "create", 20, false,
         "markdown"},
        {"the option's mode wins", with(input("essay"), [](auto& in) { in.optionMode = "writer", in.composerMode = "research"; }),
         "writer", 5, false, "markdown"},
        {"background starts create",
         with(input("essay"), [](auto& in) { in.background = true, in.composerMode = "research"; }), "create", 5, false,
         "markdown"},
        {"the composer's mode", with(input("essay"), [](auto& in) { in.composerMode = "research"; }), "research", 5,
         false, "markdown"},
        {"an unknown mode reads as create", with(input("essay"), [](auto& in) { in.optionMode = "draw"; }), "create", 5,
         false, "markdown"},
        {"html format beats a markdown prompt", input("a blog post @format:html"), "create", 5, false, "html"},
        {"markdown format beats a landing page", input("a landing page @format:markdown"), "create", 5, false,
         "markdown"},
        {"research is always markdown", with(input("a landing page @format:html"), [](auto& in) { in.optionMode = "research"; }),
         "research", 5, false, "markdown"},
        {"a tool format puts the run on the tool path", input("Make it @format:pdf."), "create", 5, true, "markdown"},
        {"a tool phrase does too", input("Convert this to PDF"), "create", 5, true, "markdown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunParameters params = resolveRunParameters(row.input);
        EXPECT_EQ(params.mode, row.mode);
        EXPECT_EQ(params.count, row.count);
        EXPECT_EQ(params.toolPath, row.toolPath);
        EXPECT_EQ(params.medium, row.medium);
    }
}

TEST(RunParameters, AssembledPromptKeepsTheOrderOfItsParts)
{
    PromptParts parts;
    parts.prompt = "Use @memory:mem-1 and @format:json";
    // This memory has no name, so its content shows up below both as the title and as the body.
    parts.pool = buildMentionPool({}, {}, {},
                                  {Json{{"id", "mem-1"}, {"content", "Prefers tabs"}, {"layer", "working"}}});
    parts.skillTexts = {"Be brief.", "Cite sources."};
    parts.memoryContext = "MEMORY CONTEXT";
    parts.attachmentBlock = "ATTACHED";
    parts.research = true;
    AssembledPrompt assembled = assemblePrompt(parts);
    // Mentions are expanded where they stand, and the other parts follow in a fixed order: skills,
    // memory context, attachments, research block. Of the four newlines after [/format], two close
    // the expanded mention and two separate the next part.
    EXPECT_EQ(assembled.text,
              "Use \n\n[Memory: Prefers tabs]\nPrefers tabs\n[/memory]\n\n and \n\n[Output format: JSON]\n" +
                  findOutputFormat("json")->instruction +
                  "\n[/format]\n\n\n\nAdditional Instructions:\nBe brief.\nCite sources.\n\nMEMORY CONTEXT\n\nATTACHED\n\n" +
                  RESEARCH_MODE_BLOCK);
    EXPECT_EQ(assembled.mentionedMemoryIds, std::vector<std::string>{"mem-1"});

    // With the other parts empty, no separators or headings may be added.
    PromptParts plain;
    plain.prompt = "Just this";
    EXPECT_EQ(assemblePrompt(plain).text, "Just this");
}

} // namespace
} // namespace zornes::planning
