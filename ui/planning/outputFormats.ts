// The output formats the composer offers under "@format:", from the same
// compiled-in table as the core (src/core/planning/data/output_formats.json).

import formats from "../../src/core/planning/data/output_formats.json";

export interface OutputFormat {
  id: string;
  name: string;
  badge: string;
  subtitle: string;
  /** The text the mention expands to. */
  instruction: string;
  /** The agent tool the format needs. */
  tool?: string;
}

/** The 19 formats in their fixed order. */
export const OUTPUT_FORMATS: readonly OutputFormat[] = formats;
