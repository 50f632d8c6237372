#pragma once
// The chunked engine's core methods and its progress event:
//   chunked.config.get / chunked.config.set {partial} → MarkovianConfig
//   chunked.project {config?, steps?} → [{step, standard, markovian}]
//   chunked.economy {run} → MarkovianEconomy
//   chunked.economyTotals {runs} → MarkovianEconomyTotals or null
//   chunked.runEconomyTotals {artifacts} → totals over their stored runs, or null
//   chunked.progress.get → MarkovianProgressState (as the page is sent it)
// and the event "chunked.progress" carrying the whole state on every notification,
// its long texts cut (`toPageJson`).
// Core thread only.

#include "core/chunked/chunked_host.hpp"

namespace zornes::core {
class EventBus;
class MethodRegistry;
} // namespace zornes::core

namespace zornes::chunked {

inline constexpr const char* PROGRESS_EVENT = "chunked.progress";

/// `storage` may be null: stored runs then read as missing.
void installChunkedMethods(core::MethodRegistry& methods, core::EventBus& events, ChunkedEngineHost& host,
                           storage::StorageService* storage);

} // namespace zornes::chunked
