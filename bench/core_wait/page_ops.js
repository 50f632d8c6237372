// The benchmark's page script (after FAKE_BASE, MEMORIES, ARTIFACTS and
// flow_common.js): points the providers at the fake provider, then runs the
// heavy core operations one after another, marking when each began and
// ended (Date.now()), and last seeds a run of many artifacts for the driver
// to poll through the bridge. The driver measures the core's answers meanwhile.
const marks = [];
async function timed(name, work) {
  const start = Date.now();
  let error = null;
  try {
    await work();
  } catch (e) {
    error = String(e && e.message ? e.message : e);
  }
  marks.push({ name, start, end: Date.now(), error });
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

try {
  await pointProvidersAtFake();
  await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  await call("settings.zorne.patch", { variantMax: 64 });
  await call("storage.importAll", { bundle: { memories: Array.from({ length: MEMORIES }, (_, i) => memory(i)) } });
  await timed("memory sleep of " + MEMORIES, () => call("memory.sleepRun"));
  await timed("memory conflict scan of " + MEMORIES, () => call("memory.conflictsScan"));
  await timed("memory dream of " + MEMORIES, () => call("memory.dream"));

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
  result.seededRun = runId;
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
result.marks = marks;
return result;
