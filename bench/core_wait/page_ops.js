// The benchmark's page script (after FAKE_BASE, MEMORIES, ARTIFACTS,
// VARIANTS, ATTACHMENT_BYTES, IMPORT_FILE, BUNDLES, CHUNKED_RUNS, CHUNKS,
// CHUNK_KB, UI_STATE_KB, LIVE_VARIANTS, FILE_MB, ROWS and flow_common.js):
// points the providers at the fake provider, then runs the heavy core
// operations one after another, marking when each began and ended
// (Date.now()), and last seeds a run of many artifacts for the driver to poll
// through the bridge. The import goes through the open dialog as a person's
// does: the driver types the file's path into it. Each bundle is an HTML
// artifact of many images saved as the viewer saves it: the save dialog (the
// driver types the path), then `artifacts.bundle` with that path; only the
// call is timed. The run with an attachment goes through `runs.send`, the
// composer's call. The driver measures the core's answers meanwhile.
const marks = [];

/** Whether the row `key` runs: every row when ROWS is null, else those named or their group (the word before the first dash). */
const want = (key) => !ROWS || ROWS.includes(key) || ROWS.includes(key.split("-")[0]);
/** Whether any row of the group `word` runs. */
const wantGroup = (word) => !ROWS || ROWS.some((key) => key.split("-")[0] === word);

// The store the bridge's reads are measured on: BRIDGE.runs runs of 20 tasks, three runs of
// BRIDGE.artifacts artifacts of 10,000 characters, and one artifact of BRIDGE.artifactMb MB.
async function seedBridgeStore() {
  const now = Date.now();
  const description = "A task of a stored run, with its assembled prompt. ".repeat(20);
  const runs = Array.from({ length: BRIDGE.runs }, (_, r) => ({
    id: `bridge-run-${r}`, name: `Stored run ${r}`, prompt: `stored run ${r} for the bridge`, status: "complete",
    workflowMode: "create", createdAt: now - r * 1000, updatedAt: now - r * 1000,
    tasks: Array.from({ length: 20 }, (_, t) => ({ id: `t${t}`, prompt: "bench", description, status: "done" })),
  }));
  const big = ["get", "report", "artifacts"].map((use) => `bridge-big-${use}`);
  const artifacts = [];
  for (const runId of big) {
    runs.push({ id: runId, name: runId, prompt: "bench", status: "complete", workflowMode: "create",
                createdAt: now, updatedAt: now, tasks: [] });
    for (let i = 0; i < BRIDGE.artifacts; i++)
      artifacts.push({
        id: `${runId}-${String(i).padStart(4, "0")}`, name: `Variant ${i}`, type: "md",
        content: ("Body of a variant, é and more. ".repeat(400)).slice(0, 10000),
        createdAt: now, updatedAt: now, version: 1, prompt: "bench", score: i % 10,
        metadata: { runId, taskId: `t${i}`, fitness: { status: i % 3 ? "pass" : "fail" } },
      });
  }
  const line = "A line of a large produced file, with an é in it.\n";
  artifacts.push({
    id: "bridge-large", name: "Large", type: "md", content: line.repeat(Math.ceil((BRIDGE.artifactMb << 20) / line.length)),
    createdAt: now, updatedAt: now, version: 1, prompt: "bench", metadata: { runId: big[0], taskId: "t0" },
  });
  await call("storage.importAll", { bundle: { runs, artifacts } });
  return { runs: big, largeArtifact: "bridge-large" };
}
async function timed(name, work) {
  // What the row set up ends before it is timed; the driver has read its slices by then.
  await sleep(500);
  const start = Date.now();
  let error = null;
  try {
    await work();
  } catch (e) {
    error = String(e && e.message ? e.message : e);
  }
  marks.push({ name, start, end: Date.now(), error });
  // The driver reads the marks from the store as they come, so a run cut short keeps its rows.
  await call("kv.set", { key: "bench-marks", value: JSON.stringify(marks) });
  await sleep(1000);
}

function memory(i) {
  const topics = ["deploys", "tests", "reviews", "releases", "linting", "backups", "docs", "builds"];
  const topic = topics[i % topics.length];
  // One memory in 25 takes a side, so the scan finds contradictions (about 1,600 in 2,000) without flooding.
  const verb = i % 50 === 0 ? "Always" : i % 50 === 25 ? "Never" : "Please";
  const old = Date.now() - (i % 5 === 0 ? 40 : 1) * 86400000;
  return {
    id: "bench-mem-" + i,
    content: `${verb} check ${topic} on project ${i % 97} with limit ${i % 13} before Friday`,
    type: i % 4 === 0 ? "preference" : "general",
    layer: i % 2 === 0 ? "short_term" : "working",
    timestamp: old,
    lastAccessed: old,
    accessCount: 1,
    tags: ["source:bench"],
    source: "bench",
    relatedTo: [],
    derivedFrom: [],
  };
}

async function invoke(cmd, args = {}) {
  const reply = await channelPost("invoke", { cmd, args });
  if (!reply.ok) throw new Error(cmd + " failed: " + JSON.stringify(reply.error));
  return reply.value;
}

/** `bytes` of plain text, Base64 as the composer sends a file. */
function textFileBase64(bytes) {
  const line = "Meeting notes: the bakery opens at seven, sourdough sells out by ten.\n";
  return btoa(line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes));
}

/** A stored chunked run: `CHUNKS` chunks of about `CHUNK_KB` KB of text each, with their carried state. */
function chunkedRun(i, now) {
  const text = "Chunk text of a long chunked answer, kept in the history for the benchmark. ";
  const chunkText = text.repeat(Math.ceil((CHUNK_KB * 1024) / text.length)).slice(0, CHUNK_KB * 1024);
  return {
    id: "bench-markov-" + i, timestamp: now - i * 60000, prompt: "[task t" + i + "] bench chunked run", mode: "chunked",
    chunks: Array.from({ length: CHUNKS }, (_, c) => ({ id: c + 1, tokens: 2000, carryover: chunkText.slice(0, 1024), content: chunkText })),
    totalTokensUsed: CHUNKS * 2000, totalTokensSaved: 1000 * i, efficiencyPercent: 40 + (i % 20), durationMs: 9000,
    completed: true, modelId: "fake-model",
    configSnapshot: { chunkSize: 8000, maxChunks: 12, carryoverTokens: 256, overlapTokens: 128 },
  };
}

/** The chunked history: the inspector's listing, a delete (which rebuilds the statistics) and a save. */
async function benchChunkedHistory() {
  const now = Date.now();
  for (let start = 0; start < CHUNKED_RUNS; start += 20) {
    const runs = Array.from({ length: Math.min(20, CHUNKED_RUNS - start) }, (_, k) => chunkedRun(start + k, now));
    await call("storage.importAll", { bundle: { markovianHistory: runs } });
  }
  const size = `${CHUNKED_RUNS} chunked runs of ${CHUNKS} x ${CHUNK_KB} KB`;
  await timed("chunked history listing of " + size, () => call("storage.getMarkovianRuns"));
  await timed("chunked run delete among " + size, () => call("storage.deleteMarkovianRun", { id: "bench-markov-0" }));
  await timed("chunked run save among " + size, () => call("storage.saveMarkovianRun", { record: chunkedRun(0, now) }));
}

/** The sleep's backup restored over the store of MEMORIES (the backup the bench's sleep wrote). */
async function benchMemoryRestore() {
  await timed("memory restore of a backup of " + MEMORIES, async () => {
    const restored = await call("memory.sleepRestore");
    if (!restored.restored) throw new Error("nothing was restored");
  });
}

/** A stored run of ARTIFACTS artifacts for the driver to poll with "run.get". */
async function seedPolledRun() {
  const runId = "bench-run-256";
  const now = Date.now();
  const artifacts = Array.from({ length: ARTIFACTS }, (_, i) => ({
    id: `bench-art-${String(i).padStart(4, "0")}`,
    name: `Variant ${i}`,
    type: "md",
    content: `# Variant ${i}\n\n` + "Body text of a produced variant. ".repeat(600),
    createdAt: now,
    updatedAt: now,
    version: 1,
    prompt: "bench",
    score: i % 10,
    metadata: { runId, taskId: `t${i}`, fitness: { status: i % 3 ? "pass" : "fail" } },
  }));
  const run = {
    id: runId, name: "Bench run", prompt: "bench", status: "complete", workflowMode: "create",
    tasks: artifacts.map((a, i) => ({ id: `t${i}`, prompt: "bench", status: "done" })),
    createdAt: now, updatedAt: now,
  };
  await call("storage.importAll", { bundle: { runs: [run], artifacts } });
  return runId;
}

// The composer's reads of the whole workspace, after the import filled it: the
// mention popup opened five times, then the context dialog's artifact list
// (a build before "artifacts.list" read every artifact whole with
// "storage.getAllArtifacts").
async function mentionPoolRow() {
  await timed("mention popup opened 5 times, then the context files listed", async () => {
    for (let i = 0; i < 5; i += 1) await call("mentions.pool", { pending: [] });
    try {
      await call("artifacts.list");
    } catch (error) {
      if (!String(error.message).includes('"not_found"')) throw error;
      await call("storage.getAllArtifacts");
    }
  });
}

// The view state saved on a finished run of UI_STATE_KB of record: ten
// selection changes, each saved as the screen saves it.
async function uiStateRow() {
  const runId = "bench-ui-state";
  const now = Date.now();
  const brief = "A brief with its attachment block. ".repeat(300);
  const tasks = Math.max(1, Math.round((UI_STATE_KB * 1024) / (2 * brief.length)));
  const run = {
    id: runId, name: "Bench view state", prompt: "bench", status: "complete", workflowMode: "create",
    plan: { run_id: runId, tasks: Array.from({ length: tasks }, (_, i) => ({ task_id: `t${i}`, description: brief })) },
    tasks: Array.from({ length: tasks }, (_, i) => ({ id: `t${i}`, prompt: brief, status: "done", artifacts: [] })),
    createdAt: now, updatedAt: now,
  };
  await call("storage.importAll", { bundle: { runs: [run] } });
  await timed(`view state saved 10 times on a ${UI_STATE_KB >> 10} MB run record`, async () => {
    for (let i = 0; i < 10; i += 1) {
      const saved = await call("runs.saveUiState", { runId, uiState: { selectedArtifactId: `a${i}` } });
      if (!saved.saved) throw new Error("the view state was not saved");
    }
  });
}

// A produced image of FILE_MB MB (the driver writes it into the store's files folder and names it under
// the setting "bench-file") shown three times from "zornes://files/<id>", as the produced files list
// shows an image; each view asks for the file again.
async function producedFileRow() {
  const id = await waitFor("the driver's produced file", () => call("kv.get", { key: "bench-file" }), 120);
  await timed(`produced file of ${FILE_MB} MB viewed 3 times`, async () => {
    for (let i = 0; i < 3; i += 1) {
      const image = new Image();
      const shown = new Promise((resolve, reject) => {
        image.onload = resolve;
        image.onerror = () => reject(new Error(`view ${i} of zornes://files/${id} failed`));
      });
      image.src = `zornes://files/${id}?view=${i}`;
      await shown;
    }
  });
}

/** `bytes` of binary data, Base64. */
function binaryFileBase64(bytes, seed) {
  let text = "";
  for (let start = 0; start < bytes; start += 65536) {
    const block = new Uint8Array(Math.min(65536, bytes - start));
    for (let i = 0; i < block.length; i += 1) block[i] = (i * 31 + start + seed * 7) & 255;
    text += String.fromCharCode.apply(null, block);
  }
  return btoa(text);
}

// A run whose model zips the three attached files of 8 MB (so each call carries them all) and runs
// JavaScript that answers a few megabytes: the fake provider's "bench the tool path" script.
async function toolPathRow() {
  const files = Array.from({ length: 3 }, (_, i) => ({
    name: `bench-data-${i}.bin`, mimeType: "application/octet-stream", data: binaryFileBase64(8 << 20, i),
  }));
  await timed("tool path: 3 attached files of 8 MB zipped, JavaScript run", async () => {
    const sent = await call("runs.send", {
      prompt: "Bench the tool path: zip the attached files into an archive and run javascript code on them",
      options: { attachments: files },
    });
    await untilIdle(sent.runId);
    const record = (await call("runs.get", { runId: sent.runId })).artifacts.find((a) => a.id === "exec-" + sent.runId);
    const content = record ? record.content : "";
    if (!content.includes("The archive is made") || !/\(zornes:\/\/files\/[0-9a-f]{32}\)/.test(content))
      throw new Error("the tools did not both run: " + content.slice(0, 300));
  });
}

/** Shows the run on screen as a person opens it from the saved runs. */
async function openOnScreen(runId) {
  const row = await waitFor("the run in the saved runs", () => {
    if (!$(`li[data-run-id="${runId}"] button`))
      [...document.querySelectorAll("button")].find((b) => / saved runs?$/.test(b.textContent ?? ""))?.click();
    return $(`li[data-run-id="${runId}"] button`);
  }, 30);
  row.click();
}

// A run of LIVE_VARIANTS variants sent as the composer sends it and shown on
// screen while it runs, so the page follows every artifact that lands; with
// `files`, each variant's brief carries their attachment block.
async function liveRunRow(name, files) {
  await call("settings.zorne.patch", { variantMax: LIVE_VARIANTS });
  await timed(name, async () => {
    const sent = await call("runs.send", {
      prompt: "Write a tagline for a corner bakery",
      options: { variantCount: LIVE_VARIANTS, attachments: files },
    });
    await openOnScreen(sent.runId);
    await untilIdle(sent.runId);
  });
  await call("settings.zorne.patch", { variantMax: 64 });
}

async function untilIdle(runId) {
  await waitFor("the run " + runId + " to end", async () => {
    const state = await call("runs.state");
    return !state.inFlight && !state.planning;
  }, 1800);
  const stored = (await call("runs.get", { runId })).run;
  if (stored.status !== "complete") throw new Error("the run ended " + stored.status);
}

try {
  await pointProvidersAtFake();
  await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  await call("settings.zorne.patch", { variantMax: 64 });
  await call("storage.importAll", { bundle: { memories: Array.from({ length: MEMORIES }, (_, i) => memory(i)) } });
  if (want("memory")) {
    await timed("memory sleep of " + MEMORIES, () => call("memory.sleepRun"));
    await timed("memory conflict scan of " + MEMORIES, () => call("memory.conflictsScan"));
    await timed("memory dream of " + MEMORIES, () => call("memory.dream"));
    await benchMemoryRestore();
  }
  if (CHUNKED_RUNS && want("chunked")) await benchChunkedHistory();

  if (IMPORT_FILE) {
    await timed("import of a " + IMPORT_MB + " MB export", async () => {
      const path = await invoke("dialog|open", {
        filters: [{ name: "Zornes export, zip or Markdown", extensions: ["json", "zip", "md"] }],
      });
      if (!path) throw new Error("the open dialog returned no file");
      await call("workspace.importAnalyze", { path });
      await call("workspace.importApply", { path, answers: {} });
    });
  }

  if (IMPORT_FILE && want("mentions")) await mentionPoolRow();
  if (UI_STATE_KB > 0 && want("ui-state")) await uiStateRow();
  if (LIVE_VARIANTS > 0 && want("live")) await liveRunRow(`run of ${LIVE_VARIANTS} variants on screen`, []);
  if (LIVE_VARIANTS > 0 && want("live-attachments")) {
    const notes = Array.from({ length: 5 }, (_, i) => ({ name: `notes-${i}.txt`, mimeType: "text/plain", data: textFileBase64(12 * 1024) }));
    await liveRunRow(`run of ${LIVE_VARIANTS} variants with a 60 KB attachment block, on screen`, notes);
  }
  if (FILE_MB > 0 && want("files")) await producedFileRow();
  if (want("tool-path")) await toolPathRow();

  result.bundles = [];
  for (const bundle of BUNDLES) {
    const images = Array.from({ length: bundle.includes }, (_, i) => `<img src="${bundle.base}/asset-${i}.png">`);
    const content = `<!doctype html><html><head><title>Bench bundle</title></head><body>${images.join("")}</body></html>`;
    const path = await invoke("dialog|save", {
      defaultPath: "Bench_bundle.zip",
      filters: [{ name: "Zip Archive", extensions: ["zip"] }],
    });
    if (!path) throw new Error("the save dialog returned no file");
    await timed(bundle.name, async () => {
      const saved = await call("artifacts.bundle", { name: "Bench bundle", type: "html", content, origin: location.origin, path });
      result.bundles.push({ name: bundle.name, downloaded: saved.downloaded, skipped: saved.skipped.length });
    });
  }

  if (want("attachment-run")) {
    const attachment = { name: "notes.txt", mimeType: "text/plain", data: textFileBase64(ATTACHMENT_BYTES) };
    await timed(`run of ${VARIANTS} variants with a ${ATTACHMENT_BYTES >> 10} KB attachment`, async () => {
      const sent = await call("runs.send", {
        prompt: "Write a tagline for a corner bakery",
        options: { variantCount: VARIANTS, attachments: [attachment] },
      });
      await untilIdle(sent.runId);
    });
  }

  if (want("run-get-poll")) result.seededRun = await seedPolledRun();
  if (BRIDGE.runs > 0 && wantGroup("bridge")) result.bridgeStore = await seedBridgeStore();
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
result.marks = marks;
return result;

