import { afterEach, beforeEach, expect, test } from "vitest";
import { installFakeShell, type FakeShell, type PostedMessage } from "../foundation/testing/fakeShell";
import { attachFiles } from "./composerAttachments";
import { createScreen } from "./screen";

let shell: FakeShell;

function reply(posted: PostedMessage): string {
  const { method } = posted.message as { method: string };
  if (method === "memory.mineDocuments") return JSON.stringify({ ok: true, value: { mined: [], skipped: [], memories: [] } });
  return JSON.stringify({ ok: false, error: { code: "not_found", message: method } });
}

beforeEach(() => {
  shell = installFakeShell(reply);
});

afterEach(() => shell.uninstall());

function minedNames(): string[][] {
  return shell.posted
    .map((p) => p.message as { method: string; params: { files: { name: string; data: string }[] } })
    .filter((m) => m.method === "memory.mineDocuments")
    .map((m) => m.params.files.map((f) => f.name + "=" + atob(f.data)));
}

test("attached files go to document mining once, an import is not mined", async () => {
  const screen = createScreen();
  await attachFiles(screen, [new File(["Deploys go out on Friday"], "notes.md", { type: "text/markdown" }), new File(["x"], "pic.png", { type: "image/png" })]);
  // The same name and size again is not mined again; a changed file of that name is.
  await attachFiles(screen, [new File(["Deploys go out on Friday"], "notes.md")]);
  await attachFiles(screen, [new File(["Deploys go out on Monday!"], "notes.md")]);
  await attachFiles(screen, [new File(["Imported text file body"], "imported.txt")], { mine: false });
  expect(minedNames()).toEqual([["notes.md=Deploys go out on Friday", "pic.png=x"], ["notes.md=Deploys go out on Monday!"]]);
  expect(screen.attachments.value.map((a) => a.name)).toEqual(["pic.png", "notes.md", "imported.txt"]);
});
