#pragma once
// The breeder (`zorneBreeder`): turns the parents of a generation into child
// angles. It asks the planner model for children that cross two or more
// parents and carry one forced mutation (or, in a writer run, one editorial
// refinement), and falls back to a deterministic crossover whenever the model
// is absent, fails or answers without a usable JSON array. Trait parsing reads
// a parent's angle back from its title and brief. Core thread (it awaits the model).

#include "core/engine/fitness_generate.hpp"
#include "core/planning/variant_angles.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zornes::evolution {

using planning::VariantAngle;

/// What the breeder knows of one parent.
struct ParentBrief {
    std::string taskId;
    std::string title;
    std::string description;
    std::string outputKind;
    std::string fitnessSummary;
};

struct BreedOptions {
    std::string userPrompt;
    int64_t generationSize = 0;
    /// The number of the generation being bred (2 for the first breeding round).
    int64_t generation = 2;
    /// Null: no model, the deterministic crossover.
    const engine::FitnessGenerate* generate = nullptr;
    CancelSignal signal;
    /// Refine the same source text instead of diverging from it (writer runs).
    bool convergent = false;
    std::optional<std::string> steeringDirective;
};

/// The angle after the title's first dash (or the whole title), and the labelled trait lines of the description.
VariantAngle parseTraits(const std::string& title, const std::string& description);

/// n children crossed from the parents' traits with the fixed mutation and constraint-twist lists.
std::vector<VariantAngle> deterministicCrossover(const std::vector<VariantAngle>& parents, int64_t n, int64_t generation,
    bool convergent);

/// The breeder's system instruction for the output kind.
std::string breederSystemPrompt(const std::string& outputKind, bool convergent);

/// The breeder's user text: the request, the generation, the steering and the parent blocks.
std::string breederUserPrompt(const std::vector<ParentBrief>& parents, const std::vector<VariantAngle>& traits,
    const BreedOptions& options);

/// `generationSize` child angles; the model's non-blank fields over the crossover's. Model failures fall back.
boost::asio::awaitable<std::vector<VariantAngle>> breedGeneration(std::vector<ParentBrief> parents, BreedOptions options);

} // namespace zornes::evolution
