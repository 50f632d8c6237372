// A tool prompt from the composer: the fake model calls the document, chart
// and spreadsheet tools; the run ends complete with one result that links the
// three stored files. The viewer lists each with its size, type and Save
// action; each Save opens the save dialog, which the shell answers, and the
// shell opens the saved files with real readers. A remote image the page
// tries to load is stopped by the page's content policy.
try {
  const area = await waitFor("the composer", () => $('textarea[data-guidance="prompt-box"]'));
  await passTheTour();
  await waitFor("the window to be shown", () => window.innerWidth > 0 && document.visibilityState === "visible", 60);
  // The keys live in the session's secret store, which a new launch starts without.
  await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  // The stored runs: the restore of the last session may open their tabs while the prompt is sent.
  const before = new Set((await call("runs.list")).map((run) => run.id));
  fill(area, TOOL_PROMPT);
  await sleep(50);
  const send = await waitFor("the Send button", () => $$("button").find((b) => b.textContent.trim() === "Send" && !b.disabled));
  send.click();
  const tab = await waitFor("the tool run's tab", () =>
    $$('[role="tab"][data-run-id]').find((t) => !before.has(t.getAttribute("data-run-id"))), 30);
  result.runId = tab.getAttribute("data-run-id");
  step("tool run started");

  const stored = await waitFor("the run to end", async () => {
    const got = await call("runs.get", { runId: result.runId });
    return got.run && got.run.status !== "executing" ? got : null;
  }, 180);
  result.status = stored.run.status;
  result.tasks = (stored.run.tasks || []).map((task) => task.id + ":" + task.status);
  const record = stored.artifacts.find((artifact) => artifact.id === "exec-" + result.runId);
  result.recordName = record ? record.name : null;
  const content = record ? record.content : "";
  result.closing = content.split("\n\n### Generated Files:")[0];
  result.files = [...content.matchAll(/^- \[Download ([^\]]+)\]\((zornes:\/\/files\/[0-9a-f]{32})\)$/gm)].map((m) => ({
    name: m[1],
    address: m[2],
  }));
  result.contentBytes = content.length;
  result.inlineImages = [...content.matchAll(/^  !\[([^\]]+)\]\(zornes:\/\/files\//gm)].map((m) => m[1]);

  // The result is on screen: its viewer lists the three downloads.
  await waitFor("the READY mark", () => $$("footer span").some((span) => span.textContent === "READY"), 60);
  buttonNamed("Grid view").click();
  const tiles = await waitFor("the result's tile", () => $$('[data-testid="tile"]').length === 1 && $$('[data-testid="tile"]'), 30);
  tiles[0].click();
  const preview = await waitFor("the result's viewer", () => $('[data-testid="markdown-preview"]'), 20);
  result.viewerText = preview.textContent;
  const entries = await waitFor("the viewer's three files with their sizes", () => {
    const listed = $$('[data-testid="produced-file"]');
    return listed.length === 3 && listed.every((entry) => entry.querySelector('[data-testid="produced-file-size"]').textContent) && listed;
  }, 20);
  await waitFor("the chart's picture", () => $$('[data-testid="produced-file"] img').every((img) => img.complete && img.naturalWidth > 0), 20);
  result.viewerFiles = entries.map((entry) => ({
    name: entry.querySelector('[data-testid="produced-file-name"]').textContent,
    size: entry.querySelector('[data-testid="produced-file-size"]').textContent,
    type: entry.querySelector("span").textContent,
    save: entry.querySelector("button").getAttribute("aria-label"),
    image: entry.querySelector("img") ? entry.querySelector("img").naturalWidth : null,
  }));
  const viewerText = $('[data-testid="artifact-viewer"]').textContent;
  result.viewerLongestRun = Math.max(0, ...[...viewerText.matchAll(/[A-Za-z0-9+/=]{40,}/g)].map((m) => m[0].length));
  result.viewerShowsAddress = viewerText.includes("zornes://") || viewerText.includes("data:");
  await phase("tools");
  // Each file is saved through its Save action; the shell answers the save dialog.
  for (const [index, file] of result.viewerFiles.entries()) {
    $$("button").find((b) => b.getAttribute("aria-label") === file.save).click();
    await phase("save-" + index);
    await waitFor("the saved mark of " + file.name, () => entries[index].querySelector('[role="status"]')?.textContent === "Saved", 30);
  }
  step("files saved");
  // The download line of the rendered text saves its file as well.
  const link = await waitFor("the first download line", () => $$('[data-testid="markdown-preview"] a').find((a) => a.textContent.startsWith("Download ")), 10);
  result.linkedName = link.textContent.replace(/^Download\s+/, "");
  link.scrollIntoView({ block: "center" });
  await painted();
  // The shell clicks it with the mouse, as a person does.
  const linkBox = link.getBoundingClientRect();
  await call("kv.set", { key: "e2e-click", value: `${Math.round(linkBox.left + Math.min(20, linkBox.width / 2))} ${Math.round(linkBox.top + linkBox.height / 2)}` });
  await phase("save-link");
  step("link saved");
  // The page's content policy stops a remote image before it is fetched.
  result.remoteImage = await new Promise((resolve) => {
    let seen = "no answer";
    document.addEventListener("securitypolicyviolation", (event) => (seen = "blocked:" + event.effectiveDirective), { once: true });
    const probe = new Image();
    probe.onload = () => (seen = "loaded");
    probe.src = FAKE_BASE + "/remote-probe.png";
    setTimeout(() => resolve(seen), 3000);
  });
  buttonNamed("Close").click();
  // The graph of the finished run counts every task as done.
  buttonNamed("DAG view").click();
  result.dagCounters = await waitFor("the graph's counters", () => text('[data-testid="dag-counters"]'), 20);
  buttonNamed("Grid view").click();
  step("tool run finished");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
