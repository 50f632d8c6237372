// The composer's mention pool: asked of the core each time the popup opens
// (`mentions.pool`), kept between openings, and a list the core could not read
// keeps the items it had before.

import { core } from "../foundation/native";
import { FORMAT_MENTIONS, type MentionItem, type MentionTab } from "./mentions";

export type MentionPool = Record<MentionTab, MentionItem[]>;

/** A file waiting in the composer's attachment tray. */
export interface PendingFile {
  name: string;
  size: number;
}

/** The pool before the first answer: the formats only. */
export const EMPTY_MENTION_POOL: MentionPool = { skills: [], artifacts: [], memories: [], formats: [...FORMAT_MENTIONS] };

type PoolAnswer = Partial<MentionPool>;

/** The pool as the core reads it now; lists it could not read (or a failed call) keep `previous`. */
export async function refreshMentionPool(previous: MentionPool, pending: PendingFile[] = []): Promise<MentionPool> {
  let answer: PoolAnswer;
  try {
    answer = await core<PoolAnswer>("mentions.pool", { pending });
  } catch (error) {
    console.error("[mention] getAllArtifacts failed", error);
    return previous;
  }
  if (!answer.artifacts) console.error("[mention] getAllArtifacts failed");
  if (!answer.memories) console.error("[memories] pool refresh failed");
  return {
    skills: answer.skills ?? previous.skills,
    artifacts: answer.artifacts ?? previous.artifacts,
    memories: answer.memories ?? previous.memories,
    formats: answer.formats ?? previous.formats,
  };
}
