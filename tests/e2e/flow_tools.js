// A tool prompt from the composer: the fake model calls the document, chart
// and spreadsheet tools; the run ends complete with one result that lists the
// three files. The files' names, types and bytes (from the result's data
// links) go back to the shell, which opens each with a real reader.
try {
  const area = await waitFor("the composer", () => $('textarea[data-guidance="prompt-box"]'));
  await passTheTour();
  await waitFor("the window to be shown", () => window.innerWidth > 0 && document.visibilityState === "visible", 60);
  // The keys live in the session's secret store, which a new launch starts without.
  await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  const before = new Set($$('[role="tab"][data-run-id]').map((tab) => tab.getAttribute("data-run-id")));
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
  result.files = [...content.matchAll(/^- \[Download ([^\]]+)\]\(data:([^;]+);base64,([^)]+)\)$/gm)].map((m) => ({
    name: m[1],
    mimeType: m[2],
    base64: m[3],
  }));
  result.inlineImages = [...content.matchAll(/^  !\[([^\]]+)\]\(data:image\//gm)].map((m) => m[1]);

  // The result is on screen: its viewer lists the three downloads.
  await waitFor("the READY mark", () => $$("footer span").some((span) => span.textContent === "READY"), 60);
  buttonNamed("Grid view").click();
  const tiles = await waitFor("the result's tile", () => $$('[data-testid="tile"]').length === 1 && $$('[data-testid="tile"]'), 30);
  tiles[0].click();
  const preview = await waitFor("the result's viewer", () => $('[data-testid="markdown-preview"]'), 20);
  result.viewerText = preview.textContent;
  await phase("tools");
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
