// The artifact views, the task graph, the inspector and the run report in the
// real window, over the run flow_views_seed.js stored. Phases are announced
// for the shell's screenshots; the save dialog is answered by the shell.
await waitFor("the main screen", () => $("#root header"));
await passTheTour();
await waitFor("the stored tiles", () => $$('[data-testid="tile"]').length >= 2, 60);
step("tiles");
// The main page keeps its own policy: an outside image it names does not load.
result.mainPageImage = await new Promise((resolve) => {
  const image = new Image();
  const timer = setTimeout(() => resolve("no answer"), 10000);
  image.onload = () => (clearTimeout(timer), resolve("loaded"));
  image.onerror = () => (clearTimeout(timer), resolve("refused"));
  image.src = ASSET_BASE + "/banner.png?from=main-page";
});
result.tileIds = $$('[data-testid="tile"]').map((tile) => tile.getAttribute("data-artifact-id"));
await phase("grid");

// The composer as a person fills it at the window's default size: three attachments and a prompt that
// brings the intent chip and the spend estimate. Its footer stays on one line and Send inside the card.
const box = (element) => element.getBoundingClientRect();
const overlap = (a, b) => Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
result.viewport = innerWidth + "x" + innerHeight;
const picked = new DataTransfer();
for (const [name, size] of [["quarterly-bakery-report-final.pdf", 48000], ["storefront-hero-banner@2x.png", 250000], ["brand-guidelines-2026.docx", 9000]])
  picked.items.add(new File([new Uint8Array(size)], name));
const attachInput = $('[data-testid="attach-input"]');
attachInput.files = picked.files;
attachInput.dispatchEvent(new Event("change", { bubbles: true }));
await waitFor("the attachment chips", () => $$('[data-testid="attachment-chip"]').length === 3, 20);
const promptBox = $('textarea[data-guidance="prompt-box"]');
fill(promptBox, "Write 10 variants of a landing page for a bakery with a warm, rustic feel");
await waitFor("the intent chip", () => $('[data-testid="intent-label"]'), 20);
result.estimateShown = Boolean(await waitFor("the spend estimate", () => $('[data-testid="spend-estimate"]'), 10).catch(() => null));
await painted();
const card = box(promptBox.parentElement);
const send = box(buttonNamed("Send"));
result.sendInsideCard = send.left >= card.left && send.right <= card.right && send.top >= card.top && send.bottom <= card.bottom;
const footerItems = {
  modes: buttonNamed("create").parentElement,
  baseline: $$("label").find((label) => label.textContent.trim() === "vs 1-shot"),
  intent: $('[data-testid="intent-label"]'),
  ...(result.estimateShown ? { estimate: $('[data-testid="spend-estimate"]') } : {}),
};
result.footerItems = Object.fromEntries(Object.entries(footerItems).map(([name, element]) => [name, { top: Math.round(box(element).top), height: Math.round(box(element).height) }]));
const middles = Object.values(footerItems).map((element) => box(element).top + box(element).height / 2);
// One line: every item as tall as one line of its text and all of them on the same middle.
result.footerOneLine = Object.values(footerItems).every((element) => box(element).height <= 26) && Math.max(...middles) - Math.min(...middles) <= 3;
step("composer");
await phase("composer");

// The saved runs: each row gives its prompt room to be read.
$$("button").find((b) => / saved runs?$/.test(b.textContent)).click();
const rows = await waitFor("the saved-run rows", () => { const found = $$('[aria-label="Saved runs"] li[data-run-id]'); return found.length > 0 && found; }, 20);
/** The element that holds a row's first text: its prompt. */
const rowLabel = (row) => {
  const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.textContent.trim()) return node.parentElement;
  return null;
};
result.savedRunLabels = rows.map((row) => { const label = rowLabel(row); return { text: label.textContent, width: label.clientWidth, cut: label.scrollWidth > label.clientWidth + 1 }; });
await phase("saved-runs");
$('[aria-label="Saved runs"] button[aria-label="Close"]').click();
buttonNamed("clear all").click();
fill(promptBox, "");
step("saved-runs");

// The hostile HTML artifact: its script runs in the preview frame only.
const hostileReport = new Promise((resolve) => {
  const timer = setTimeout(() => resolve({ timeout: true }), 15000);
  window.addEventListener("message", (event) => {
    if (event.data && event.data.probe === "hostile") { clearTimeout(timer); resolve(event.data.seen); }
  });
});
const pageUrl = location.href;
$('[data-artifact-id="art-hostile-1"]').click();
const frame = await waitFor("the preview frame", () => $('iframe[title="Universal Preview"]'), 20);
result.previewSandbox = frame.getAttribute("sandbox");
result.previewAddress = await waitFor("the preview's address", () => frame.getAttribute("src"), 20);
result.hostile = await hostileReport;
await sleep(500);
result.pageUrlKept = location.href === pageUrl;
result.hostileWrote = await call("kv.get", { key: "e2e-hostile" });
result.viewerMarks = $('[data-testid="viewer-marks"]')?.textContent ?? null;
step("hostile");
await phase("viewer-html");

// Download the HTML artifact: a zip bundle through the save dialog.
buttonNamed("Download HTML + bundled includes (.zip)").click();
await phase("save-dialog");
result.downloadStatus = await waitFor("the download line", () => text('[data-testid="download-status"]'), 60);
step("download");

// Refine the heading: the shell clicks it inside the preview, the fake provider rewrites the page
// with the key of this session.
await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
buttonNamed("Refine").click();
await waitFor("the refine panel", () => $('[data-testid="html-refine-panel"]'), 10);
const previewBox = await settledBox("the preview", () => $('iframe[title="Universal Preview"]'));
await call("kv.set", { key: "e2e-click", value: `${Math.round(previewBox.left + 80)} ${Math.round(previewBox.top + 62)}` });
await phase("refine-pick");
const refineButton = () => [...$('[data-testid="html-refine-panel"]').querySelectorAll("button")].find((b) => b.textContent.trim() === "Refine");
result.refineSelector = await waitFor("the chosen heading", () => text('[data-testid="chosen-selector"]'), 20);
fill($('textarea[placeholder^="Describe change..."]'), "Say it was refined");
await waitFor("the Refine button to take the instruction", () => !refineButton().disabled, 10);
refineButton().click();
const failedJob = () => $('[data-testid="html-refine-panel"] [data-status="error"]');
const jobs = () => $$('[data-testid="html-refine-panel"] [data-status]').map((job) => job.getAttribute("data-status") + ": " + job.title).join("; ");
const review = await waitFor("the review (jobs: " + jobs() + ")", () => failedJob() || $('[role="dialog"][aria-label="Review refinement"]'), 60).catch((error) => {
  throw new Error(error.message + "; jobs then: " + jobs());
});
if (failedJob()) throw new Error("the refine failed: " + failedJob().title);
result.refineAfter = await frameDocument(review.querySelectorAll("iframe")[1]);
await phase("refine-review");
buttonNamed("Apply").click();
(await waitFor("the save button", () => { const save = buttonNamed("Save changes back to the artifact"); return save && !save.disabled && save; }, 10)).click();
result.refineStored = await waitFor("the stored rewrite", async () => {
  const stored = (await call("storage.getArtifactsByRun", { runId: "views-run-0001" })).find((a) => a.content.includes("Refined by the fake provider"));
  return stored ? stored.content : null;
}, 20);
step("refine");
buttonNamed("Close").click();
await waitFor("the viewer to close", () => !$('[data-testid="artifact-viewer"]'), 10);

// A page styled from a CDN: its stylesheet, script, web font and image load in the live preview,
// which still reaches no channel.
const styledReport = new Promise((resolve) => {
  const timer = setTimeout(() => resolve({ timeout: true }), 30000);
  window.addEventListener("message", (event) => {
    if (event.data && event.data.probe === "styled") { clearTimeout(timer); resolve(event.data.seen); }
  });
});
$('[data-artifact-id="art-styled-3"]').click();
await waitFor("the styled page's frame", () => $('iframe[title="Universal Preview"]'), 20);
result.styled = await styledReport;
result.styledWrote = await call("kv.get", { key: "e2e-styled" });
step("styled");
await phase("viewer-styled");
buttonNamed("Close").click();

// The Markdown artifact renders without injecting markup.
$('[data-artifact-id="art-notes-2"]').click();
const preview = await waitFor("the Markdown preview", () => $('[data-testid="markdown-preview"]'), 20);
result.markdownImages = preview.querySelectorAll("img").length;
result.markdownText = preview.textContent;
await phase("viewer-md");
buttonNamed("Close").click();

// The task graph of the 64 variants, a card's inspector, and the run report.
buttonNamed("DAG view").click();
await waitFor("the graph", () => $$('[data-task-id^="task-variant-"]').length === 64, 20);
result.graphCards = $$("[data-task-id]").length;
result.graphCounters = text('[data-testid="dag-counters"]');
// The graph's first tip points at the view switch; it must leave the graph's counters readable.
const graphTip = await waitFor("the graph's tip", () => $('[data-tip="dag_view_first_open"]'), 20);
result.graphTipOverCounters = Math.round(overlap(box(graphTip), box($('[data-testid="dag-counters"]'))));
await phase("graph");
$('[data-task-id="task-variant-005"]').click();
await waitFor("the inspector", () => $('[data-testid="task-inspector"]'), 10);
result.inspector = text('[data-testid="task-inspector"]');
await phase("inspector");
window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
await waitFor("the inspector to close", () => !$('[data-testid="task-inspector"]'), 10);

// A drag by whole pixels moves the picture already drawn and draws only the strips it uncovered: it
// must match the same place drawn anew. The running cards' animation moves on at the ticker's beats,
// whenever they come, so a comparison counts only when the canvas names the same moment of it for both
// pictures and the cards did not change. Drags go one way and back, so each starts with the graph in sight.
const graph = $('[data-testid="dag-view"]');
const graphCanvas = graph.querySelector("canvas");
const graphBox = graph.getBoundingClientRect();
const graphPixels = () => graphCanvas.getContext("2d").getImageData(0, 0, graphCanvas.width, graphCanvas.height).data;
/** Everything the picture is drawn from but the camera: the animation's moment, the canvas's size, each card's face. */
const drawnFrom = () =>
  JSON.stringify([graphCanvas.dataset.animationTime, graphCanvas.width, graphCanvas.height, $$("[data-task-id]").map((card) => card.getAttribute("data-status") + card.title)]);
const panChecks = [];
const cleanWays = () => new Set(panChecks.filter((check) => check.clean).map((check) => check.way)).size;
for (let attempt = 0; attempt < 30 && cleanWays() < 2; attempt++) {
  const way = attempt % 2 === 0 ? 1 : -1;
  const graphAt = (x, y) => ({ bubbles: true, clientX: graphBox.left + 300 + way * x, clientY: graphBox.top + 200 + way * y, buttons: 1, pointerId: 1 });
  graph.dispatchEvent(new PointerEvent("pointerdown", graphAt(0, 0)));
  for (const [x, y] of [[37, -29], [-49, 30]]) {
    graph.dispatchEvent(new PointerEvent("pointermove", graphAt(x, y)));
    await painted();
  }
  const moved = graphPixels();
  const movedFrom = drawnFrom();
  // The painter forgets what it drew and draws the same place whole.
  document.fonts.dispatchEvent(new Event("loadingdone"));
  await painted();
  const anew = graphPixels();
  const clean = graphCanvas.dataset.animationTime !== undefined && drawnFrom() === movedFrom;
  graph.dispatchEvent(new PointerEvent("pointerup", graphAt(-49, 30)));
  // Smoothed edges and the scaled cards round a few levels apart at some sub-pixel places (up to 11 of
  // 255 seen, in a hundred or two pixels); a strip drawn in the wrong place or left out is far more apart.
  let differing = 0;
  let most = 0;
  for (let i = 0; i < moved.length; i += 4) {
    const apart = Math.max(Math.abs(moved[i] - anew[i]), Math.abs(moved[i + 1] - anew[i + 1]), Math.abs(moved[i + 2] - anew[i + 2]));
    most = Math.max(most, apart);
    if (apart > 16) differing++;
  }
  panChecks.push({ way, clean, differing, most });
}
result.panChecks = panChecks;
result.panCleanWays = cleanWays();
result.panPixelsDiffering = panChecks.filter((check) => check.clean).reduce((sum, check) => sum + check.differing, 0);
buttonNamed("Run report — verified-output rate, generations, judge verdicts, spawn ledger, and spend for this run").click();
await waitFor("the report", () => $('[data-testid="run-report"]'), 10);
await sleep(500);
result.report = text('[data-testid="run-report"]');
await phase("report");
buttonNamed("Close").click();
await waitFor("the report to close", () => !$('[data-testid="run-report"]'), 10);

// The memory panel: two memories made through the core, one of them markup, shown as text.
await call("memory.add", { content: "Prefer Tailwind for the Dashboard pages", type: "preference" });
await call("memory.add", { content: "<img src=x onerror=alert(1)> stays text in memory", type: "general" });
buttonNamed("Context Orchestrator").click();
// The artifacts tab lists the stored artifacts of the seeded run, each quotable in the prompt.
(await waitFor("the artifacts tab", () => $('[data-testid="artifacts-tab-label"]'), 10)).click();
await waitFor("the saved artifact rows", () => $$('[data-testid="saved-artifact"]').length > 0, 20);
result.contextArtifactsLabel = text('[data-testid="artifacts-tab-label"]');
result.contextArtifactsHeading = text('[data-testid="saved-heading"]');
result.contextArtifactRows = $$('[data-testid="saved-artifact"]').map((row) => row.querySelector("p").textContent);
await phase("context-artifacts");
(await waitFor("the memories tab", () => $('[data-testid="memories-tab-label"]'), 10)).click();
await waitFor("the memory rows", () => $$('[data-testid="memory-row"]').length === 2, 20);
result.memoryRows = $$('[data-testid="memory-row"]').map((row) => row.querySelector("p").textContent);
result.memoryImages = $('[data-testid="memory-panel"]').querySelectorAll("img").length;
result.memoryCount = text('[data-testid="memory-count"]');
await phase("memory");
step("done");
return result;
