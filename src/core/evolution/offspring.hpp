#pragma once
// Offspring of a generation: the parents chosen from the last verdicts, the
// children bred from them, near duplicates of the parents and of each other
// dropped, and one appended task per child with its brief. Core thread (it
// awaits the breeder and the embedder).

#include "core/engine/run_extensions.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/evolution/zorne_breeder.hpp"
#include "core/planning/angle_planner.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zornes::evolution {

/// Children at this cosine or closer to a parent or a kept child are near duplicates.
inline constexpr double OFFSPRING_DUPLICATE_COSINE = 0.93;

/// The children that differ from the parents and from each other; at least half of them (rounded up)
/// are always kept. Vectors come from the embedder without waiting for it (only what it already has),
/// or from lexical term vectors when none is installed; a failed embedding keeps every child. Cancelling
/// `signal` ends the embedder's wait at once.
boost::asio::awaitable<std::vector<VariantAngle>> dedupeOffspring(std::vector<VariantAngle> children,
    std::vector<VariantAngle> parentTraits, planning::SignatureEmbedder embedder, CancelSignal signal = nullptr);

/// The task description of a child of generation G: its headline, traits, the offspring charge,
/// the request and the medium's closing line.
std::string buildOffspringBrief(const VariantAngle& child, const std::string& userPrompt, const std::string& outputKind,
    int64_t generation);

/// What offspring creation reads besides the context.
struct OffspringDeps {
    /// Read at the moment of the call.
    std::function<engine::ZorneSettings()> settings;
    /// Sentence embeddings; empty: lexical term vectors.
    planning::SignatureEmbedder embedder;
};

/// The offspring requests of a generation-complete context; none when evolution has run its course.
boost::asio::awaitable<std::vector<Json>> createOffspringRequests(const engine::SpawnContext& context,
    const OffspringDeps& deps);

} // namespace zornes::evolution
