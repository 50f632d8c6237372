// Stores the benchmark's run: one artifact of 1 MB of HTML and a plan of 300
// tasks in 25 levels, opened at the next start.
const RUN_ID = "bench-views-0001";
await waitFor("the page to mount", () => $("#root header"), 60);
const now = Date.now();
const card = (i) => `<section class="card"><h2>Card ${i}</h2><p>${"Fresh sourdough, rye and spelt loaves baked before dawn. ".repeat(4)}</p></section>\n`;
let body = "";
for (let i = 0; body.length < 1024 * 1024; i++) body += card(i);
const html = `<!doctype html><html><head><title>Big</title><style>.card{border:1px solid #ccc;margin:8px;padding:8px}</style></head><body>${body}</body></html>`;
const tasks = Array.from({ length: 300 }, (_, i) => ({
  task_id: "task-" + i,
  title: "Task " + i,
  execution: { agent_role: "CODE_GEN" },
  depends_on: i >= 12 ? ["task-" + (i - 12)] : [],
}));
const taskStates = Object.fromEntries(tasks.map((task, i) => [task.task_id, { status: ["done", "running", "queued"][i % 3], attempts: 1, assigned_agent_role: "CODE_GEN" }]));
await call("storage.saveRun", {
  record: { id: RUN_ID, name: "Bench", prompt: "bench", status: "executing", tasks: [], createdAt: now, updatedAt: now, plan: { run_id: RUN_ID, tasks, edges: [] }, taskStates },
});
await call("storage.saveArtifact", {
  record: { id: "bench-big-html", name: "Big page", type: "html", content: html, createdAt: now, updatedAt: now, version: 1, prompt: "p", score: 0, metadata: { runId: RUN_ID } },
});
await call("kv.set", { key: "kestrivel_workspace_v1", value: JSON.stringify({ activeRunIds: [RUN_ID], currentRunId: RUN_ID, viewType: "grid" }) });
result.htmlBytes = html.length;
return result;
