// The composer's twin of the core's `parseRequestedCount`, for the spend
// estimate and the placeholder tiles on every key stroke.

/** Upper bound of a requested count, the same as the `variantMax` setting's. */
export const MAX_REQUESTED_COUNT = 500;

const NOUNS =
  "(versions?|variants?|variations?|options?|copies|iterations?|alternatives?|examples?|cards?|tiles?|results?" +
  "|designs?|pages?|ideas?|concepts?|drafts?|takes?)";

const COUNT_WORDS: Record<string, number> = {
  one: 1, two: 2, three: 3, four: 4, five: 5, six: 6, seven: 7, eight: 8, nine: 9, ten: 10, eleven: 11,
  twelve: 12, fifteen: 15, twenty: 20, twentyfive: 25, thirty: 30, forty: 40, fifty: 50, sixty: 60,
  seventy: 70, eighty: 80, ninety: 90, hundred: 100,
};

const DIGITS_THEN_NOUN = new RegExp(`\\b(\\d{1,4})\\s+${NOUNS}\\b`);
const TIMES_DIGITS = /(?:^|[^a-z0-9_])[x×](\d{1,4})\b/;
const WORD_THEN_NOUN = new RegExp(`\\b(${Object.keys(COUNT_WORDS).join("|")})\\s+${NOUNS}\\b`);
const VERB_THEN_DIGITS = /\b(?:generate|create|make|produce|render|build|give\s+me|show\s+me|spin\s+up)\s+(\d{1,4})\b/;

function bounded(n: number): number {
  return n <= 0 ? 0 : Math.min(n, MAX_REQUESTED_COUNT);
}

/** How many variants the text asks for: 0 to 500, or null. */
export function parseRequestedCount(text: string | null | undefined): number | null {
  if (!text) return null;
  const folded = text.toLowerCase();
  for (const pattern of [DIGITS_THEN_NOUN, TIMES_DIGITS]) {
    const match = pattern.exec(folded);
    if (match) return bounded(parseInt(match[1]!, 10));
  }
  const word = WORD_THEN_NOUN.exec(folded);
  if (word) return bounded(COUNT_WORDS[word[1]!]!);
  const verb = VERB_THEN_DIGITS.exec(folded);
  if (verb) return bounded(parseInt(verb[1]!, 10));
  return null;
}
