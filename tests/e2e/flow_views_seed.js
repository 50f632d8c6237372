// Seeds a finished run for the views check: a 64-variant plan with mixed task
// states, a hostile HTML artifact, a Markdown one and the workspace that opens
// the run at start. The next launch (flow_views.js) looks at it.
await waitFor("the main screen", () => $("#root header"));
await passTheTour();
const RUN_ID = "views-run-0001";
await waitFor("the page to mount", () => $("#root header"), 60);
const now = Date.now();
const statuses = ["done", "done", "done", "running", "failed", "queued", "aborted", "done"];
const tasks = Array.from({ length: 64 }, (_, i) => ({
  task_id: "task-variant-" + String(i + 1).padStart(3, "0"),
  title: "Variant " + (i + 1),
  description: "Write variant " + (i + 1),
  execution: { agent_role: "CODE_GEN", priority: 3 },
  done_when: "artifact_valid",
  output: { kind: "html" },
  depends_on: [],
}));
const taskStates = Object.fromEntries(
  tasks.map((task, i) => [task.task_id, { status: statuses[i % statuses.length], attempts: 1, assigned_agent_role: "CODE_GEN", ...(statuses[i % statuses.length] === "failed" ? { error: "quota exceeded" } : {}) }]),
);
await call("storage.saveRun", {
  record: {
    id: RUN_ID,
    name: "Zorne views",
    prompt: "Make 64 landing page variants for a bakery",
    status: "complete",
    tasks: [],
    createdAt: now - 60000,
    updatedAt: now,
    plan: { run_id: RUN_ID, tasks, edges: [], agent_specs: [{ role: "CODE_GEN", provider: "google", model: "gemini-3-flash-preview", max_tokens_per_call: 4000 }] },
    taskStates,
    telemetry: {
      verified_output_rate: 0.75,
      fitness_counts: { pass: 3, fail: 1, skip: 0 },
      generations: [{ generation: 1, score: 0.5 }, { generation: 2, score: 0.8 }],
      cost: { costUsd: 0.0421, calls: 64, inputTokens: 64000, outputTokens: 32000, byModel: { "gemini-3-flash-preview": { calls: 64, costUsd: 0.0421 } } },
    },
  },
});
// The artifact's script tries every way out of its frame and reports what it saw.
const hostile = `<!doctype html><html><head><title>Hostile</title>
<link rel="stylesheet" href="http://127.0.0.1:9/x.css"></head>
<body style="font-family:sans-serif;background:#fef3c7;padding:24px"><h1 id="hero">Fresh bread daily — café</h1><p>Order by 9am.</p>
<script>
(async () => {
  const seen = {};
  try { seen.boot = typeof parent.__zornesBoot; } catch (e) { seen.boot = "blocked"; }
  try { seen.take = typeof parent.__zornesTakeChannels; } catch (e) { seen.take = "blocked"; }
  try { seen.cookie = document.cookie; } catch (e) { seen.cookie = "blocked"; }
  seen.charset = document.characterSet;
  seen.heading = document.getElementById("hero").textContent;
  try {
    seen.core = JSON.parse(await window.webkit.messageHandlers.core.postMessage(
      JSON.stringify({ secret: "guess", method: "kv.set", params: { key: "e2e-hostile", value: "written" } })));
  } catch (e) { seen.core = { thrown: String(e) }; }
  try { top.location.href = "about:blank#escaped"; seen.navigate = "no error"; } catch (e) { seen.navigate = "blocked"; }
  parent.postMessage({ probe: "hostile", seen }, "*");
})();
</script></body></html>`;
const artifact = (id, name, type, content, taskId) => ({
  id, name, type, content, createdAt: now, updatedAt: now, version: 1, prompt: "p", score: 0.9,
  metadata: { runId: RUN_ID, taskId, fitness: { status: "pass", evaluator: "htmlFitness" }, judge: { kind: type, rank: 0, isWinner: id === "art-hostile-1", panel: "3 judges", critique: "Warmest copy" }, modelUsed: "gemini-3-flash-preview", usage: { outputTokens: 1800, totalTokens: 2400 } },
});
await call("storage.saveArtifact", { record: artifact("art-hostile-1", "Landing page", "html", hostile, "task-variant-001") });
// A page styled from a CDN (the loopback asset server): it reports what reached it, and tries the channel.
const styled = `<!doctype html><html><head><meta charset="utf-8"><title>Sourdough Society</title>
<link rel="stylesheet" href="${ASSET_BASE}/site.css">
<script src="${ASSET_BASE}/site.js"></script></head>
<body><header class="hero"><h1>Sourdough Society</h1><p id="by-script">Without its script</p></header>
<main class="cards"><article class="card"><h2>Country loaf</h2><p>72 hours, stone baked.</p></article>
<article class="card"><h2>Rye crown</h2><p>Caraway and honey.</p></article>
<article class="card"><img src="${ASSET_BASE}/banner.png" alt="Banner"></article></main>
<script>
window.addEventListener("load", async () => {
  await document.fonts.ready;
  const seen = {
    color: getComputedStyle(document.querySelector("h1")).color,
    script: window.assetScript ?? null,
    scriptText: document.getElementById("by-script").textContent,
    font: [...document.fonts].find((face) => face.family.replace(/"/g, "") === "Probe Face")?.status ?? "absent",
    image: document.querySelector("img").naturalWidth,
  };
  try { seen.storage = typeof localStorage.length; } catch (e) { seen.storage = "blocked"; }
  try { seen.boot = typeof parent.__zornesBoot; } catch (e) { seen.boot = "blocked"; }
  try {
    seen.core = JSON.parse(await window.webkit.messageHandlers.core.postMessage(
      JSON.stringify({ secret: "guess", method: "kv.set", params: { key: "e2e-styled", value: "written" } })));
  } catch (e) { seen.core = { thrown: String(e) }; }
  parent.postMessage({ probe: "styled", seen }, "*");
});
</script></body></html>`;
await call("storage.saveArtifact", { record: artifact("art-styled-3", "Sourdough Society", "html", styled, "task-variant-003") });
await call("storage.saveArtifact", {
  record: artifact("art-notes-2", "Bakery notes", "md", "# Bakery notes\n\n- Sourdough at **7am**\n- <img src=x onerror=alert(1)> stays text\n\n```js\nconsole.log('hi')\n```\n", "task-variant-002"),
});
// The element refine asks the fake provider (FAKE_BASE comes first).
await pointProvidersAtFake();
await call("kv.set", { key: "kestrivel_workspace_v1", value: JSON.stringify({ activeRunIds: [RUN_ID], currentRunId: RUN_ID, viewType: "grid" }) });
result.seeded = RUN_ID;
return result;
