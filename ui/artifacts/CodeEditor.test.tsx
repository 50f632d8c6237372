import { language as languageFacet, syntaxTree } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { render } from "preact";
import { act } from "preact/test-utils";
import { expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { CodeEditor, type CodeEditorProps } from "./CodeEditor";

const testRoot = useTestRoot();

function show(props: Partial<CodeEditorProps> = {}) {
  const all: CodeEditorProps = { value: "a = 1", language: "py", ...props };
  act(() => render(<CodeEditor {...all} />, testRoot()));
  return all;
}

const editor = () => EditorView.findFromDOM(testRoot().querySelector<HTMLElement>(".cm-editor")!)!;
const saveButton = () => [...testRoot().querySelectorAll("button")].find((entry) => entry.title === "Save (Ctrl/Cmd+S)");
const type = (text: string) => act(() => editor().dispatch({ changes: { from: editor().state.doc.length, insert: text }, userEvent: "input.type" }));
const pressSave = () => {
  const event = new KeyboardEvent("keydown", { key: "s", keyCode: 83, ctrlKey: true, bubbles: true, cancelable: true });
  act(() => void testRoot().querySelector(".kz-code-textarea")!.dispatchEvent(event));
  return event;
};

test.each([
  ["html", "html"],
  ["markup", "html"],
  ["xml", "html"],
  ["css", "css"],
  ["js", "javascript"],
  ["javascript", "javascript"],
  ["jsx", "javascript"],
  ["ts", "typescript"],
  ["typescript", "typescript"],
  ["tsx", "typescript"],
  ["json", "json"],
  ["md", "markdown"],
  ["markdown", "markdown"],
  ["py", "python"],
  ["python", "python"],
  ["yaml", "yaml"],
  ["yml", "yaml"],
  ["bash", "shell"],
  ["sh", "shell"],
  ["cobol", "html"],
])("the language %s is highlighted with the %s grammar", (name, grammar) => {
  show({ language: name });
  expect(editor().state.facet(languageFacet)?.name).toBe(grammar);
});

test.each([
  ["jsx", true],
  ["tsx", true],
  ["js", false],
  ["ts", false],
])("%s reads JSX elements: %s", (name, jsx) => {
  show({ language: name, value: "const x = <a>hi</a>;" });
  expect(syntaxTree(editor().state).toString().includes("JSXElement")).toBe(jsx);
});

test("the editor carries its classes, two-space tabs and the label or the language name", () => {
  show({ language: "yaml" });
  expect(testRoot().querySelector(".cm-editor.kz-code-pre .kz-code-textarea")).toBeTruthy();
  expect(editor().state.tabSize).toBe(2);
  expect(testRoot().textContent).toContain("YAML");
  show({ language: "yaml", label: "CONFIG" });
  expect(testRoot().textContent).toContain("CONFIG");
  expect(testRoot().textContent).not.toContain("YAML");
});

test("every edit calls back; Save moves the baseline and cannot be pressed twice without an edit", () => {
  const onChange = vi.fn();
  const onSave = vi.fn();
  show({ onChange, onSave });
  expect(saveButton()!.disabled).toBe(true);
  expect(testRoot().textContent).not.toContain("unsaved");
  type("0");
  expect(onChange).toHaveBeenLastCalledWith("a = 10");
  expect(testRoot().textContent).toContain("unsaved");
  act(() => saveButton()!.click());
  expect(onSave.mock.calls).toEqual([["a = 10"]]);
  expect(saveButton()!.disabled).toBe(true);
  expect(saveButton()!.textContent).toBe("saved");
  expect(testRoot().textContent).not.toContain("unsaved");
  act(() => saveButton()!.click());
  expect(pressSave().defaultPrevented).toBe(true);
  expect(onSave).toHaveBeenCalledTimes(1);
  type("0");
  expect(saveButton()!.disabled).toBe(false);
});

test("Ctrl+S inside the editor saves and keeps the browser's own save from running", () => {
  const onSave = vi.fn();
  show({ onSave });
  type(" + 2");
  const event = pressSave();
  expect(event.defaultPrevented).toBe(true);
  expect(onSave.mock.calls).toEqual([["a = 1 + 2"]]);
});

test("read-only shows its mark, offers no Save and refuses edits", () => {
  const onSave = vi.fn();
  show({ readOnly: true, onSave });
  expect(testRoot().textContent).toContain("read-only");
  expect(saveButton()).toBeUndefined();
  expect(editor().state.readOnly).toBe(true);
  expect(testRoot().querySelector(".kz-code-textarea")!.getAttribute("contenteditable")).toBe("false");
});

test("a new value from outside replaces the text without calling back", () => {
  const onChange = vi.fn();
  show({ onChange, onSave: vi.fn() });
  show({ onChange, onSave: vi.fn(), value: "b = 2" });
  expect(editor().state.doc.toString()).toBe("b = 2");
  expect(onChange).not.toHaveBeenCalled();
});
