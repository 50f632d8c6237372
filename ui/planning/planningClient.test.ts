import { afterEach, expect, test } from "vitest";
import { installFakeShell, type FakeShell } from "../foundation/testing/fakeShell";
import { analyzePrompt, attachmentBlock, planQueries, previewPlan } from "./planningClient";

let shell: FakeShell | undefined;
afterEach(() => shell?.uninstall());

test("each call names its core method and parameters", async () => {
  shell = installFakeShell(({ message }) =>
    JSON.stringify({ ok: true, value: message.method === "planning.attachmentBlock" ? { block: "B" } : { m: message.method } }),
  );
  await expect(analyzePrompt("p")).resolves.toEqual({ m: "planning.analyzePrompt" });
  await expect(planQueries("q")).resolves.toEqual({ m: "planning.queryPlan" });
  await planQueries("q", 2030);
  await expect(attachmentBlock([{ name: "a.txt", type: "", size: 1, text: "x" }])).resolves.toBe("B");
  await previewPlan("r", { mode: "research", count: 2 });
  expect(shell.posted.map(({ message }) => [message.method, message.params])).toEqual([
    ["planning.analyzePrompt", { prompt: "p" }],
    ["planning.queryPlan", { prompt: "q" }],
    ["planning.queryPlan", { prompt: "q", currentYear: 2030 }],
    ["planning.attachmentBlock", { attachments: [{ name: "a.txt", type: "", size: 1, text: "x" }] }],
    ["planning.previewPlan", { prompt: "r", mode: "research", count: 2 }],
  ]);
});
