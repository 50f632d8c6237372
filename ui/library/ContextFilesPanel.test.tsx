import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import type { ArtifactRecord } from "../app/types";
import { installFakeShell, type FakeShell, type PostedMessage } from "../foundation/testing/fakeShell";
import { ContextOrchestrator } from "./ContextOrchestrator";

let shell: FakeShell;
let stored: ArtifactRecord[];

const artifact = (id: string, name: string, type: string, prompt: string, version = 1): ArtifactRecord => ({
  id,
  name,
  type,
  content: "Content of " + id,
  createdAt: 1000,
  updatedAt: 2000 + version,
  version,
  prompt,
  score: 0,
  metadata: { runId: "run-1" },
});

function reply(posted: PostedMessage): string {
  const { method } = posted.message as { method: string };
  // The list comes without content; the artifact opened is read whole.
  if (method === "artifacts.list") return JSON.stringify({ ok: true, value: stored.map(({ content: _content, ...listed }) => listed) });
  if (method === "storage.getArtifact") {
    const { id } = (posted.message as { params: { id: string } }).params;
    return JSON.stringify({ ok: true, value: stored.find((entry) => entry.id === id) ?? null });
  }
  if (method === "skills.list") return JSON.stringify({ ok: true, value: { skills: [] } });
  return JSON.stringify({ ok: false, error: { code: "not_found", message: method } });
}

beforeEach(() => {
  stored = [artifact("art-1", "Bakery taglines", "markdown", "Write taglines for a bakery", 3), artifact("art-2", "Landing page", "", "Build a landing page")];
  shell = installFakeShell(reply);
});

afterEach(() => {
  shell.uninstall();
});

// Made after the set-up above and emptied before its clean-up.
const root = useTestRoot();

async function settle() {
  for (let i = 0; i < 5; i += 1) await act(async () => await Promise.resolve());
}

const text = (selector: string) => root().querySelector(selector)?.textContent;
const rows = () => [...root().querySelectorAll('[data-testid="saved-artifact"]')];
const button = (scope: Element, label: string) => [...scope.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;

function typeFilter(value: string) {
  const field = root().querySelector('[data-testid="context-files-filter"]') as HTMLInputElement;
  field.value = value;
  act(() => {
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

interface Seen {
  inserted: string[];
  opened: string[];
  imported: string[];
  closed: number;
}

async function open(pending = [{ name: "notes.txt", size: 2048 }]): Promise<Seen> {
  const seen: Seen = { inserted: [], opened: [], imported: [], closed: 0 };
  act(() =>
    render(
      <ContextOrchestrator
        onClose={() => (seen.closed += 1)}
        onInsert={(t) => seen.inserted.push(t)}
        onNotice={() => {}}
        pending={pending}
        onImport={(files) => seen.imported.push(...files.map((f) => f.name))}
        onOpenArtifact={(a) => seen.opened.push(a.id + " " + a.content)}
        localDate={(ms) => "day " + ms}
      />,
      root(),
    ),
  );
  await settle();
  await act(async () => (root().querySelector('[data-testid="artifacts-tab-label"]') as HTMLButtonElement).click());
  return seen;
}

test("the artifacts tab counts stored and pending files and lists each to open or quote", async () => {
  const seen = await open();
  expect(text('[data-testid="artifacts-tab-label"]')).toBe("Artifacts (3)");
  expect(root().querySelector("header p")?.textContent).toBe("Imported & Generated Files");
  const pending = root().querySelector('[data-testid="pending-file"]')!;
  expect(pending.textContent).toContain("notes.txt");
  expect(pending.textContent).toContain("2.0 KB");
  expect(pending.textContent).toContain("attached locally — body becomes available after first run");
  button(pending, "INSERT").click();
  expect(text('[data-testid="saved-heading"]')).toBe("Saved artifacts");
  expect(rows().map((row) => row.textContent)).toEqual([
    "Bakery taglinesMARKDOWNOPENINSERT@artifact:art-1 · v3 · day 2003Write taglines for a bakery",
    "Landing pageTXTOPENINSERT@artifact:art-2 · v1 · day 2001Build a landing page",
  ]);
  button(rows()[1]!, "INSERT").click();
  button(rows()[0]!, "OPEN").click();
  await settle();
  expect(seen.inserted).toEqual(["@artifact:file:notes.txt ", "@artifact:art-2 "]);
  expect(seen.opened).toEqual(["art-1 Content of art-1"]);
  expect(seen.closed).toBe(1);
});

test("an artifact deleted since the list was read says so when opened", async () => {
  const seen = await open([]);
  stored = stored.filter((entry) => entry.id !== "art-2");
  button(rows()[1]!, "OPEN").click();
  await settle();
  expect(seen.opened).toEqual([]);
  expect(seen.closed).toBe(0);
  expect(root().querySelector('[data-testid="context-files"] p.text-red-600')?.textContent).toBe("That artifact is no longer stored; ↻ reloads the list.");
});

test("the filter matches name, prompt or type in any case and says when nothing matches", async () => {
  await open([]);
  expect(root().querySelector('[data-testid="pending-file"]')).toBeNull();
  const cases: [string, string[], string][] = [
    ["BAKERY", ["art-1"], "Saved artifacts · 1 match"],
    ["landing", ["art-2"], "Saved artifacts · 1 match"],
    ["markdown", ["art-1"], "Saved artifacts · 1 match"],
    ["a", ["art-1", "art-2"], "Saved artifacts · 2 matches"],
    ["zebra", [], "Saved artifacts · 0 matches"],
    ["  ", ["art-1", "art-2"], "Saved artifacts"],
  ];
  for (const [filter, ids, heading] of cases) {
    typeFilter(filter);
    expect(text('[data-testid="saved-heading"]'), filter).toBe(heading);
    expect(rows().map((row) => row.textContent?.match(/@artifact:([\w-]+)/)?.[1]), filter).toEqual(ids);
  }
  typeFilter("zebra");
  expect(text('[data-testid="saved-empty"]')).toBe("No matches for that filter.");
});

test("reload reads the store again, an empty store says how to fill it, and import hands the files on", async () => {
  stored = [];
  const seen = await open([]);
  expect(text('[data-testid="saved-empty"]')).toBe("No artifacts saved yet. Run the zorne or import files to populate this list.");
  expect(text('[data-testid="artifacts-tab-label"]')).toBe("Artifacts (0)");
  stored = [artifact("art-9", "Fresh", "html", "Made since")];
  await act(async () => (root().querySelector('[data-testid="context-files-reload"]') as HTMLButtonElement).click());
  await settle();
  expect(rows().map((row) => row.querySelector("span")?.textContent)).toEqual(["Fresh"]);
  expect(text('[data-testid="artifacts-tab-label"]')).toBe("Artifacts (1)");
  const input = root().querySelector('[data-testid="context-files-import"]') as HTMLInputElement;
  const files = [new File(["one"], "one.md"), new File(["two"], "two.csv")];
  Object.defineProperty(input, "files", { value: files, configurable: true });
  act(() => {
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
  expect(seen.imported).toEqual(["one.md", "two.csv"]);
});
