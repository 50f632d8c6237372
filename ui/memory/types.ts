// Mirror types of the core's memory records as the memory methods answer them.

export type MemoryLayer = "short_term" | "working" | "long_term";

export interface MemoryEntity {
  name: string;
  type: string;
}

export interface MemoryRecord {
  id: string;
  content: string;
  type: string;
  layer: MemoryLayer | string;
  timestamp: number;
  lastAccessed: number;
  accessCount: number;
  tags: string[];
  confidence?: number;
  source: string;
  domain?: string;
  namespace?: string;
  entities?: MemoryEntity[];
  supersedes?: string;
  relatedTo: string[];
  derivedFrom?: string[];
}

export interface AuditEntry {
  id: string;
  memoryId: string;
  action: string;
  actor: string;
  timestamp: number;
  previousState?: string;
  newState?: string;
}

/** What the ledger view shows: the newest entries of the chosen action (or of all), every action present and the total. */
export interface LedgerPage {
  entries: AuditEntry[];
  actions: string[];
  total: number;
}

export interface DreamProposal {
  id: string;
  type: "insight" | "domain" | "invariant";
  title: string;
  body: string;
  sourceIds: string[];
  score: number;
  createdAt: number;
}

export interface DreamResult {
  proposals: DreamProposal[];
  clusterCount: number;
  scannedCount: number;
}

export interface SleepPlan {
  toConsolidate: MemoryRecord[];
  toArchive: MemoryRecord[];
  toSynthesize: MemoryRecord[][];
  totalScanned: number;
}

export interface SleepResult {
  promoted: number;
  archived: number;
  synthesized: number;
  backupId: string;
}

export interface MemoryConflict {
  id: string;
  memoryAId: string;
  memoryBId: string;
  reason: string;
  detectedAt: number;
  confidence: number;
  resolution?: string;
}

export type FeedbackKind = "helpful" | "unhelpful" | "wrong";
export type Resolution = "keep_a" | "keep_b" | "keep_both" | "merge" | "delete_both";
