#pragma once
// The memory subsystem's core methods, called by the memory panel:
//   memory.list      {}                      -> [MemoryRecord without its vectors], newest access first
//   memory.add       {content, type?}        -> the working memory made ("source:manual")
//   memory.feedback  {id, kind}              -> the memory after "helpful", "unhelpful" or "wrong"
//   memory.promote   {id}                    -> the memory one layer up
//   memory.delete    {id}                    -> {deleted}
//   memory.retrieve  {query}                 -> {context {text, trace}, ranked [{id, score, breakdown}]}
//   memory.mineDocuments {files [{name, mimeType?, data (Base64)}]} -> {mined [name], skipped [name], memories [MemoryRecord]}
//   memory.dream     {}                      -> {proposals, clusterCount, scannedCount}
//   memory.dreamApprove / memory.dreamReject {proposal} -> {done}
//   memory.sleepPreview {}                   -> SleepPlan (memories without their vectors)
//   memory.sleepRun  {}                      -> {promoted, archived, synthesized, backupId}
//   memory.sleepRestore {}                   -> {restored}
//   memory.sleepBackup {}                    -> {hasBackup}
//   memory.conflicts {}                      -> [MemoryConflict] unresolved
//   memory.conflictsScan {}                  -> {found, unresolved}
//   memory.conflictResolve {id, resolution}  -> {resolved}
//   memory.ledger    {action?}               -> {entries [AuditEntry] (the newest 200 of the action, or of all), actions, total}
//   memory.prune     {}                      -> {pruned}
// Install on the starting thread; the methods run on the core thread.

#include "core/foundation/method_registry.hpp"
#include "core/memory/memory_service.hpp"

namespace zornes::memory {

/// A record as the page sees it: without the sparse and dense vectors.
Json pageView(const MemoryRecord& record);

/// Registers the methods; `memory` must outlive the registry.
void installMemoryMethods(core::MethodRegistry& methods, HmemService& memory);

} // namespace zornes::memory
