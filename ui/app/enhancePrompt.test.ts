import { afterEach, expect, test } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { PROMPT_HISTORY_KEY } from "./composerSettings";
import { enhanceFailureText, handleEnhancePrompt, NOT_A_CHAT_MODEL_TEXT } from "./enhancePrompt";
import { createScreen } from "./screen";

let shell: FakeShell | null = null;
afterEach(() => shell?.uninstall());

/** A core whose Enhance answers `answer` once `release` is called, and whose store holds `history`. */
function fakeCore(answer: { ok: boolean; value?: unknown; error?: unknown }, history: string[]) {
  const asked: unknown[] = [];
  let release = () => {};
  shell = installFakeShell(({ channel, message }) => {
    if (channel === "core" && message.method === "runs.enhancePrompt") {
      asked.push(message.params);
      return new Promise<string>((resolve) => (release = () => resolve(JSON.stringify(answer))));
    }
    if (channel === "core" && message.method === "kv.get" && (message.params as { key?: string }).key === PROMPT_HISTORY_KEY)
      return JSON.stringify({ ok: true, value: JSON.stringify(history) });
    return JSON.stringify({ ok: false, error: { code: "not_found", message: String(message.method) } });
  });
  return { asked, release: () => release() };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test("Enhance sends the text once, the composer takes the rewrite and the original is one step back in the history", async () => {
  const core = fakeCore({ ok: true, value: { enhanced: "A bold slogan for a river bike shop." } }, ["Write a slogan", "older"]);
  const screen = createScreen();
  screen.composerText.value = "Write a slogan";
  screen.banner.value = { text: "old banner", apiKeyRequired: false };
  const running = handleEnhancePrompt(screen);
  expect(screen.enhancing.value).toBe(true);
  expect(screen.banner.value).toBeNull();
  // A second press while it runs asks nothing.
  await handleEnhancePrompt(screen);
  await settle();
  core.release();
  await running;
  expect(core.asked).toEqual([{ text: "Write a slogan" }]);
  expect(screen.composerText.value).toBe("A bold slogan for a river bike shop.");
  expect(screen.promptHistory.value[0]).toBe("Write a slogan");
  expect(screen.enhancing.value).toBe(false);
});

test("an empty composer asks nothing", async () => {
  const core = fakeCore({ ok: true, value: { enhanced: "x" } }, []);
  const screen = createScreen();
  screen.composerText.value = "   ";
  await handleEnhancePrompt(screen);
  expect(core.asked).toEqual([]);
});

test("a failure keeps the text and says why; a refusal is left to the core's own banner", async () => {
  const cases = [
    { error: { code: "provider_error", message: "[OpenAI] 404: This is not a chat model" }, banner: "Enhance failure: " + NOT_A_CHAT_MODEL_TEXT },
    { error: { code: "provider_error", message: "quota spent" }, banner: "Enhance failure: quota spent" },
    { error: { code: "rejected", message: "needs a key" }, banner: null },
  ];
  for (const entry of cases) {
    const core = fakeCore({ ok: false, error: entry.error }, []);
    const screen = createScreen();
    screen.composerText.value = "Write a slogan";
    const running = handleEnhancePrompt(screen);
    await settle();
    core.release();
    await running;
    expect(screen.composerText.value).toBe("Write a slogan");
    expect(screen.banner.value?.text ?? null).toBe(entry.banner);
    shell!.uninstall();
  }
  expect(enhanceFailureText(new Error("POST /v1/completions refused"))).toBe("Enhance failure: " + NOT_A_CHAT_MODEL_TEXT);
});
