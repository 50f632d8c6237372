import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeShell, replyByName, type FakeShell } from "../foundation/testing/fakeShell";
import { useTestRoot } from "../foundation/testing/testRoot";
import type { ArtifactRecord } from "../app/types";
import { ArtifactViewerModal } from "./ArtifactViewerModal";

const PDF = "zornes://files/" + "a".repeat(32);
const PNG = "zornes://files/" + "b".repeat(32);
const XLSX = "zornes://files/" + "c".repeat(32);
const SIZES: Record<string, { size: number; mimeType: string }> = {
  [PDF]: { size: 18_432, mimeType: "application/pdf" },
  [PNG]: { size: 912, mimeType: "image/png" },
  [XLSX]: { size: 5_300_000, mimeType: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
};
const PDF_BASE64 = btoa("%PDF-1.7 old result");

const TOOL_RESULT = [
  "The report, the chart and the spreadsheet are made.",
  "",
  "### Generated Files:",
  `- [Download document.pdf](${PDF})`,
  `- [Download chart.png](${PNG})`,
  `  ![chart.png](${PNG})`,
  `- [Download sales.xlsx](${XLSX})`,
].join("\n");

const testRoot = useTestRoot();
let shell: FakeShell;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

function artifact(content: string): ArtifactRecord {
  return { id: "exec-run1", name: "Execution Result: Make a PDF...", type: "md", content, createdAt: 1, updatedAt: 1, version: 1, prompt: "p", score: 1, metadata: { runId: "run1" } };
}

const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
const show = async (content: string) => {
  act(() => render(<ArtifactViewerModal artifact={artifact(content)} onClose={vi.fn()} onUpdate={vi.fn()} />, testRoot()));
  await flush();
};
const entries = () =>
  [...testRoot().querySelectorAll('[data-testid="produced-file"]')].map((entry) => ({
    name: entry.querySelector('[data-testid="produced-file-name"]')!.textContent,
    size: entry.querySelector('[data-testid="produced-file-size"]')!.textContent,
    type: entry.querySelector("span")!.textContent,
    save: entry.querySelector("button")!.getAttribute("aria-label"),
    image: entry.querySelector("img")?.getAttribute("src") ?? null,
  }));
const saveButton = (name: string) => testRoot().querySelector<HTMLButtonElement>(`button[aria-label="Save ${name}"]`)!;
const calls = (name: string) => shell.posted.filter((post) => (post.message.method ?? post.message.cmd) === name).map((post) => (post.message.params ?? post.message.args) as Record<string, unknown>);

beforeEach(() => {
  answers = {
    "files.describe": (params) => ({ files: (params.addresses as string[]).map((address) => (SIZES[address] ? { address, ...SIZES[address] } : null)) }),
    "dialog|save": (args) => "/home/me/" + String(args.defaultPath),
    "files.save": () => ({ saved: true }),
    "fs|write_file": () => null,
  };
  shell = installFakeShell((posted) => replyByName(answers)(posted));
});

afterEach(() => shell.uninstall());

test("each stored file of a tool result is a named entry with its size, type and Save action, the picture shown inline", async () => {
  await show(TOOL_RESULT);
  expect(entries()).toEqual([
    { name: "document.pdf", size: "18.0 KB", type: "PDF", save: "Save document.pdf", image: null },
    { name: "chart.png", size: "912 B", type: "PNG", save: "Save chart.png", image: PNG },
    { name: "sales.xlsx", size: "5.1 MB", type: "XLSX", save: "Save sales.xlsx", image: null },
  ]);
  expect(calls("files.describe")).toEqual([{ addresses: [PDF, PNG, XLSX] }]);
  // The result's own text keeps the image and names the files without any address on screen.
  const preview = testRoot().querySelector('[data-testid="markdown-preview"]')!;
  expect(preview.querySelector("img")!.getAttribute("src")).toBe(PNG);
  expect(preview.textContent).toContain("Download document.pdf");
  expect(testRoot().textContent).not.toContain("zornes://");
});

test("Save asks where in the save dialog and has the core copy the stored file there; a closed dialog saves nothing", async () => {
  await show(TOOL_RESULT);
  await act(async () => saveButton("document.pdf").click());
  await flush();
  expect(calls("dialog|save")).toEqual([{ defaultPath: "document.pdf", filters: [{ name: "File", extensions: ["pdf"] }] }]);
  expect(calls("files.save")).toEqual([{ address: PDF, path: "/home/me/document.pdf" }]);
  expect(testRoot().textContent).toContain("Saved");

  answers["dialog|save"] = () => null;
  await act(async () => saveButton("sales.xlsx").click());
  await flush();
  expect(calls("files.save")).toHaveLength(1);

  answers["dialog|save"] = (args) => "/home/me/" + String(args.defaultPath);
  delete answers["files.save"];
  await act(async () => saveButton("chart.png").click());
  await flush();
  expect(testRoot().textContent).toContain("Save failed: files.save");
});

test("the result's own download link saves its file too, and never navigates", async () => {
  await show(TOOL_RESULT);
  const link = [...testRoot().querySelectorAll<HTMLAnchorElement>('[data-testid="markdown-preview"] a')].find((a) => a.textContent === "Download sales.xlsx")!;
  expect(link.hasAttribute("href")).toBe(false);
  await act(async () => link.click());
  await flush();
  expect(calls("files.save")).toEqual([{ address: XLSX, path: "/home/me/sales.xlsx" }]);
});

test("an old result carrying its files as data links lists and saves them without showing their bytes", async () => {
  const png = btoa("\x89PNG tiny");
  await show(
    ["Done.", "", "### Generated Files:", `- [Download report.pdf](data:application/pdf;base64,${PDF_BASE64})`, `- [Download dot.png](data:image/png;base64,${png})`, `  ![dot.png](data:image/png;base64,${png})`].join("\n"),
  );
  expect(entries()).toEqual([
    { name: "report.pdf", size: "19 B", type: "PDF", save: "Save report.pdf", image: null },
    { name: "dot.png", size: "9 B", type: "PNG", save: "Save dot.png", image: `data:image/png;base64,${png}` },
  ]);
  expect(testRoot().textContent).not.toContain(PDF_BASE64);
  expect(testRoot().textContent).not.toContain("base64");
  expect(calls("files.describe")).toEqual([]);
  await act(async () => saveButton("report.pdf").click());
  await flush();
  expect(calls("fs|write_file")).toEqual([{ path: "/home/me/report.pdf", base64: PDF_BASE64 }]);
});

test("the agent path's file lines are listed by their names, typed by their notes", async () => {
  answers["files.describe"] = () => ({ files: [null] });
  await show(`Done.\n\n### Executed Artifacts:\n- [plot](${PNG}) — image/png\n  ![plot](${PNG})`);
  expect(entries()).toEqual([{ name: "plot", size: "", type: "PNG", save: "Save plot", image: PNG }]);
});

test("an artifact without produced files shows no file list", async () => {
  await show("# Notes\n\n[a page](https://example.org)");
  expect(testRoot().querySelector('[data-testid="produced-files"]')).toBeNull();
});
