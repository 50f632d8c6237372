// Put in front of the soak's page script: every PROBE_MS it counts what the
// page holds that a script can see (nodes, frames, style sheets, animations,
// timing entries), the shell events the page took in by name (and those that
// came for a run after its end), and the page's calls that draw on 2D
// canvases, and stores the counts as JSON under the setting "soak-probe",
// where the soak reads them at each sample.
const PROBE_MS = 5000;

const drawCalls = {};
for (const name of ["arc", "fill", "clearRect", "drawImage"]) {
  const draw = CanvasRenderingContext2D.prototype[name];
  CanvasRenderingContext2D.prototype[name] = function (...args) {
    drawCalls[name] = (drawCalls[name] ?? 0) + 1;
    return draw.apply(this, args);
  };
}

const events = { byName: {}, afterEnd: {} };
const endedRuns = new Set();
(function followEvents() {
  const dispatch = window.__zornesDispatch;
  if (typeof dispatch !== "function") return setTimeout(followEvents, 100);
  window.__zornesDispatch = (message) => {
    const name = message?.event;
    const runId = message?.data?.runId;
    events.byName[name] = (events.byName[name] ?? 0) + 1;
    if (runId !== undefined && endedRuns.has(runId)) events.afterEnd[name] = (events.afterEnd[name] ?? 0) + 1;
    const status = message?.data?.status;
    if (name === "runs.updated" && status !== "executing" && status !== "planning") endedRuns.add(runId);
    return dispatch(message);
  };
})();

function pageCounts() {
  let nodes = 0;
  const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
  while (walker.nextNode()) nodes++;
  const tags = {};
  for (const element of document.getElementsByTagName("*")) tags[element.localName] = (tags[element.localName] ?? 0) + 1;
  const topTags = Object.entries(tags).sort((a, b) => b[1] - a[1]).slice(0, 6).map(([tag, n]) => tag + ":" + n).join(",");
  return {
    nodes,
    elements: document.getElementsByTagName("*").length,
    frames: document.getElementsByTagName("iframe").length,
    canvases: document.getElementsByTagName("canvas").length,
    styles: document.styleSheets.length,
    adopted: document.adoptedStyleSheets?.length ?? 0,
    animations: document.getAnimations().length,
    timing: performance.getEntries().length,
    topTags,
    ended: endedRuns.size,
    events,
    drawCalls,
  };
}

(function probeLoop() {
  setTimeout(async () => {
    try {
      await call("kv.set", { key: "soak-probe", value: JSON.stringify(pageCounts()) });
    } catch (error) {
      // The next round tries again; the soak shows the last counts it found.
    }
    probeLoop();
  }, PROBE_MS);
})();
