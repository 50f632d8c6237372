// Typed calls of the core's memory methods.

import { core } from "../foundation/native";
import type { DreamProposal, DreamResult, FeedbackKind, LedgerPage, MemoryConflict, MemoryRecord, Resolution, SleepPlan, SleepResult } from "./types";

export const listMemories = () => core<MemoryRecord[]>("memory.list");
export const addMemory = (content: string, type: string) => core<MemoryRecord>("memory.add", { content, type });
export const giveFeedback = (id: string, kind: FeedbackKind) => core<MemoryRecord>("memory.feedback", { id, kind });
export const promoteMemory = (id: string) => core<MemoryRecord>("memory.promote", { id });
export const deleteMemory = (id: string) => core<{ deleted: boolean }>("memory.delete", { id });
export const runDream = () => core<DreamResult>("memory.dream");
export const approveProposal = (proposal: DreamProposal) => core("memory.dreamApprove", { proposal });
export const rejectProposal = (proposal: DreamProposal) => core("memory.dreamReject", { proposal });
export const previewSleep = () => core<SleepPlan>("memory.sleepPreview");
export const runSleep = () => core<SleepResult>("memory.sleepRun");
export const restoreSleep = () => core<{ restored: number }>("memory.sleepRestore");
export const hasSleepBackup = async () => (await core<{ hasBackup: boolean }>("memory.sleepBackup")).hasBackup;
export const scanConflicts = () => core<{ found: MemoryConflict[]; unresolved: MemoryConflict[] }>("memory.conflictsScan");
export const unresolvedConflicts = () => core<MemoryConflict[]>("memory.conflicts");
export const resolveConflict = (id: string, resolution: Resolution) => core("memory.conflictResolve", { id, resolution });
/** The newest ledger entries of `action` (all actions when absent), as the core chooses them for the view. */
export const readLedger = (action?: string) => core<LedgerPage>("memory.ledger", action ? { action } : {});
export const pruneLedger = async () => (await core<{ pruned: number }>("memory.prune")).pruned;
