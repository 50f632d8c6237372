// A run routed to the local runtime: the connect link opened in the settings'
// runtime section (RUNTIME_LINK comes first), the runtime found and its modes
// listed, every role routed onto its modes, the prompt typed by the shell, and
// the run followed until its artifacts name the modes that answered.
try {
  await waitFor("the composer", () => $('textarea[data-guidance="prompt-box"]'));
  await passTheTour();
  step("mounted");
  result.availableBefore = (await call("routing.setKestrivel").catch((error) => String(error.message))) ?? null;

  await openSettingsTab("API keys");
  const panel = await waitFor("the runtime section", () => $('[data-testid="runtime-panel"]'));
  result.statusBefore = await waitFor("the runtime status", () => {
    const status = panel.querySelector('[data-testid="runtime-status"]').textContent;
    return status === "checking" ? null : status;
  });
  buttonNamed("Scan / open link").click();
  const field = await waitFor("the connect link field", () => panel.querySelector('input[aria-label="Connect link"]'));
  fill(field, RUNTIME_LINK);
  await sleep(50);
  buttonNamed("Open link").click();
  result.statusAfter = await waitFor("the runtime to answer", () => {
    const status = panel.querySelector('[data-testid="runtime-status"]').textContent;
    return status === "online" ? status : null;
  }, 30);
  result.subline = panel.querySelector('[data-testid="runtime-subline"]').textContent;
  result.health = await waitFor("the health line", () => panel.querySelector('[data-testid="runtime-message"]')?.textContent, 20);
  result.modes = await waitFor("the runtime's modes", () => {
    const rows = [...panel.querySelectorAll("[data-mode]")].map((row) => row.getAttribute("data-mode"));
    return rows.includes("kestrivel/code") ? rows : null;
  }, 20);
  await phase("runtime-connected");
  buttonNamed("Done").click();
  await waitFor("the settings to close", () => !$('[aria-label="Settings"][role="dialog"]'));

  // Every role goes to the runtime's modes, as the routing chips do.
  result.routed = await call("routing.setKestrivel");
  step("routed");

  const area = $('textarea[data-guidance="prompt-box"]');
  area.focus();
  await phase("type");
  const tab = await waitFor("the run's tab", () => $('[role="tab"][data-run-id]'), 30);
  result.runId = tab.getAttribute("data-run-id");
  await waitFor("a running task", () => $$("[data-task-id]").length > 0, 60);
  buttonNamed("Grid view").click();
  await waitFor("the run to finish", () => $$("footer span").some((span) => span.textContent === "READY") && !$('[data-testid="tile-running"]'), 240);
  await waitFor("the stored tiles", () => $$('[data-testid="tile"]').length >= 1, 30);
  result.tiles = await tileTexts();
  const stored = await call("runs.get", { runId: result.runId });
  result.stored = {
    status: stored.run?.status,
    artifacts: stored.artifacts.length,
    models: stored.artifacts.map((a) => a.metadata?.modelUsed ?? null),
  };
  await phase("runtime-finished");
  step("run finished");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
