import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { Plan, TaskState } from "../app/types";
import { installFakeShell } from "../foundation/testing/fakeShell";
import { TaskInspector, type TaskInspectorProps } from "./TaskInspector";

let root: HTMLDivElement;
beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

const plan: Plan = {
  run_id: "r",
  tasks: [
    { task_id: "task-variant-001", title: "Variant one", description: "Write it\nwell", execution: { agent_role: "writer", priority: 2 }, done_when: "artifact_valid", output: { kind: "html" } },
    { task_id: "task-variant-002", title: "Variant two", execution: { agent_role: "writer" } },
  ],
  agent_specs: [{ role: "writer", provider: "anthropic", model: "m-1", max_tokens_per_call: 4000 }],
};
const running: Record<string, TaskState> = { "task-variant-001": { status: "running", attempts: 2, assigned_agent_role: "writer" } };

function show(extra: Partial<TaskInspectorProps>) {
  const props: TaskInspectorProps = { open: true, taskId: "task-variant-001", plan, taskStates: {}, blackboard: {}, onOpenArtifact: vi.fn(), onClose: vi.fn(), ...extra };
  act(() => render(<TaskInspector {...props} />, root));
  return props;
}
const buttons = () => [...root.querySelectorAll("button")];
/** The value beside a field's label. */
const fieldText = (label: string) => [...root.querySelectorAll("span")].find((span) => span.textContent === label)?.nextElementSibling?.textContent;

test("a phase node is read-only: no tabs, no task buttons, the variant tally", () => {
  show({ taskId: "__system_merge__", taskStates: running, onRetryTask: vi.fn(), onResetTask: vi.fn() });
  expect(root.textContent).toContain("Phase node");
  expect(root.textContent).toContain("Merge artifacts");
  expect(root.textContent).toContain("Phase node · read-only · Esc to close");
  expect(root.textContent).toContain("Merge has not run yet.");
  expect(root.textContent).toContain("2 variant task(s) total");
  expect(root.querySelector('[role="tab"]')).toBeNull();
  expect(buttons().map((b) => b.textContent)).toEqual(["✕", "Done"]);
});

test("a running task disables its operations with the running titles and shows its agent", () => {
  const usage = { outputTokens: 3600, inputTokens: 100 };
  show({
    taskStates: running,
    blackboard: { "task-variant-001": { id: "art-1", task_id: "task-variant-001", kind: "html", content: "x".repeat(2000), metadata: { usage } } },
    onRetryTask: vi.fn(),
    onResetTask: vi.fn(),
  });
  expect(root.textContent).toContain("This task is currently running · wait for it to finish or cancel");
  const retry = buttons().find((b) => b.textContent === "Retry")!;
  expect(retry.disabled).toBe(true);
  expect(retry.title).toBe("This task is currently running — wait for it to finish or cancel the run first.");
  expect(buttons().some((b) => b.textContent === "Reset downstream")).toBe(false);
  expect(root.textContent).toContain("· attempt 2");
  expect(root.textContent).toContain((3600).toLocaleString() + " / " + (4000).toLocaleString() + " tok (90%)");
  expect(root.querySelector('[data-dot="red"]')).toBeTruthy();
  expect(root.textContent).toContain("…(500 more chars)");
  expect(root.textContent).toContain("Depends on:none");
});

test("a failing operation shows its message and leaves the inspector open", async () => {
  const onRetryTask = vi.fn(async () => {
    throw new Error("No agent spec for role writer.");
  });
  const onResetTask = vi.fn(async () => {
    throw new Error("");
  });
  const props = show({ onRetryTask, onResetTask, taskStates: { "task-variant-001": { status: "failed", attempts: 1, assigned_agent_role: "writer", error: "boom" } } });
  await act(async () => buttons().find((b) => b.textContent === "Retry")!.click());
  expect(root.querySelector('[role="alert"]')!.textContent).toBe("No agent spec for role writer.");
  await act(async () => buttons().find((b) => b.textContent === "Reset to standby")!.click());
  expect(root.querySelector('[role="alert"]')!.textContent).toBe("Reset failed.");
  expect(onRetryTask).toHaveBeenCalledWith("task-variant-001");
  expect(props.onClose).not.toHaveBeenCalled();
});

test("Escape closes the inspector and goes no further; an unknown task has no data", () => {
  const underneath = vi.fn();
  window.addEventListener("keydown", underneath);
  const props = show({ taskId: "nope" });
  expect(root.textContent).toContain("No task data available.");
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  window.removeEventListener("keydown", underneath);
  expect(props.onClose).toHaveBeenCalledTimes(1);
  expect(underneath).not.toHaveBeenCalled();
});

test("the artifact link opens the artifact", () => {
  const props = show({ blackboard: { "task-variant-001": { id: "art-1", task_id: "task-variant-001", kind: "md", content: "hello" } } });
  act(() => buttons().find((b) => b.textContent === "Open in inspector")!.click());
  expect(props.onOpenArtifact).toHaveBeenCalledWith("art-1");
});

test("the provider is the registry's provider of the model shown, not the one the artifact was made with", async () => {
  const models = [
    { id: "m-1", name: "Claude One", provider: "anthropic" },
    { id: "gpt-x", name: "GPT X", provider: "openai" },
  ];
  const shell = installFakeShell(({ message }) =>
    JSON.stringify(message.method === "models.all" || message.method === "models.available" ? { ok: true, value: models } : { ok: false, error: { code: "not_found", message: "x" } }),
  );
  try {
    const made = { id: "art-1", task_id: "task-variant-001", kind: "html", content: "x", metadata: { providerUsed: "google", modelUsed: "gemini-old" } };
    const overridden: Plan = { ...plan, tasks: [{ ...plan.tasks[0]!, model_override: "gpt-x" }, plan.tasks[1]!] };
    show({ plan: overridden, blackboard: { "task-variant-001": made }, onChangeModel: vi.fn(async () => undefined) });
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(fieldText("Provider")).toBe("openai");
    expect(root.querySelector<HTMLSelectElement>('select[aria-label="Model for this task"]')!.value).toBe("gpt-x");
    // Without an override the role's model is shown, and so is its provider in the registry.
    show({ blackboard: { "task-variant-001": made } });
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(fieldText("Provider")).toBe("anthropic");
  } finally {
    shell.uninstall();
  }
});
