// First launch: point the providers at the fake (FAKE_BASE comes first), enter
// a key in the settings' key panel, type a prompt in the composer (the shell
// types it with real keys), and follow the run until it has stored artifacts.
try {
  await waitFor("the composer", () => $('textarea[data-guidance="prompt-box"]'));
  await passTheTour();
  step("mounted");
  await pointProvidersAtFake();
  result.emptyState = await waitFor("the empty state", () => document.body.textContent.includes("Ready for your first zorne command..."));
  result.headerEmpty = text('[data-testid="header-label"]');
  await phase("empty");

  // The key goes in through the settings dialog, as a person enters it.
  await openSettingsTab("API keys");
  const card = await waitFor("the Google key card", () => $('[role="dialog"][aria-label="Settings"] [data-provider="google"]'));
  await waitFor("the key state", () => /saved|not set/.test(card.textContent));
  result.keyBefore = card.querySelector("span.rounded-full").textContent;
  fill(card.querySelector("input"), "fake-google-key-0123456789");
  await sleep(50);
  [...card.querySelectorAll("button")].find((b) => b.textContent === "Save").click();
  // The saved mark flashes, then gives way to the routing note a first long key brings.
  await waitFor("the saved mark", () => card.textContent.includes("Saved ✓") || card.textContent.includes("All modes routed to"), 20);
  result.keyAfter = card.querySelector("span.rounded-full").textContent;
  result.keyHas = await call("keys.has", { provider: "google" });
  result.keyStorage = (await call("keys.status")).storage;
  buttonNamed("Done").click();
  await waitFor("the settings to close", () => !$('[aria-label="Settings"][role="dialog"]'));
  step("key entered");

  const area = $('textarea[data-guidance="prompt-box"]');
  area.focus();
  await phase("type");
  // The shell typed the prompt and pressed Enter.
  const tab = await waitFor("the run's tab", () => $('[role="tab"][data-run-id]'), 30);
  result.runId = tab.getAttribute("data-run-id");
  result.composerAfterSend = area.value;
  result.headerWhileRunning = await waitFor("the run's name in the header", () => {
    const label = text('[data-testid="header-label"]');
    return label && label.startsWith("ZORNES · ") ? label : null;
  }, 30);
  step("run started");

  // The view opens on the task list; the grid shows the streaming tiles.
  await waitFor("a running task", () => $$("[data-task-id]").some((card) => card.getAttribute("data-status") === "running"), 60);
  result.taskRows = $$("[data-task-id]").length;
  buttonNamed("Grid view").click();
  result.streamed = await waitFor(
    "a streaming tile with the fake's text",
    () => $$('[data-testid="tile-running"]').find((tile) => tile.textContent.includes("Fake provider"))?.textContent,
    60,
  );
  result.doneWhileRunning = text('[data-testid="counter-done"]');
  result.runningMark = $$("footer span").some((span) => span.textContent === "RUNNING");
  await phase("running");

  await waitFor("the run to finish", () => $$("footer span").some((span) => span.textContent === "READY") && !$('[data-testid="tile-running"]'), 240);
  await waitFor("the stored tiles", () => $$('[data-testid="tile"]').length >= 3, 30);
  result.tiles = await tileTexts();
  result.doneAfter = text('[data-testid="counter-done"]');
  result.wallAfter = text('[data-testid="counter-wall"]');
  result.headerAfter = text('[data-testid="header-label"]');
  const stored = await call("runs.get", { runId: result.runId });
  result.stored = { status: stored.run?.status, artifacts: stored.artifacts.length };
  await phase("finished");
  step("run finished");

  // The verdicts and the generations: the stored grades, the tiles' marks and the run report's bars.
  // Every verified entry carries the generation that verified it.
  const graded = stored.artifacts.filter((a) => typeof a.metadata?.generation === "number");
  result.evolution = {
    verdicts: graded.map((a) => a.metadata?.fitness?.status ?? "none"),
    generations: [...new Set(graded.map((a) => a.metadata.generation))].sort(),
    scores: (stored.run?.telemetry?.generations ?? []).map((g) => g.generation),
    stopped: stored.run?.telemetry?.evolution_stopped_reason ?? null,
    counts: stored.run?.telemetry?.fitness_counts ?? null,
  };
  result.tileMarks = $$('[data-testid="tile"]').filter((tile) => /[✓✗]/.test(tile.textContent)).length;
  buttonNamed("Run report — verified-output rate, generations, judge verdicts, spawn ledger, and spend for this run").click();
  await waitFor("the run report", () => $('[data-testid="run-report"]'), 10);
  result.reportBars = await waitFor("the generation bars", () => text('[data-testid="generation-bars"]'), 10);
  result.reportText = text('[data-testid="run-report"]');
  await phase("report");
  buttonNamed("Close").click();
  await waitFor("the report to close", () => !$('[data-testid="run-report"]'), 10);

  // The chunked runs behind the artifacts: the strip on the tiles, the engine tab and the chain inspector.
  result.strips = await waitFor("the chunked-run strips", () => $$('[data-testid="markovian-strip"]').length || null, 30);
  result.stripText = text('[data-testid="markovian-strip"]');
  await openSettingsTab("Engine");
  await waitFor("the engine tab's stored settings", () => text('[data-testid="value-chunkSize"]'));
  result.engineChunkSize = text('[data-testid="value-chunkSize"]');
  await phase("engine");
  buttonNamed("Open chain inspector").click();
  await waitFor("the inspector's history", () => $$('[data-testid="history"] li').length > 0, 30);
  result.settingsClosed = !$('[role="dialog"][aria-label="Settings"]');
  result.inspectorSummary = text('[data-testid="inspector-summary"]');
  result.historyRows = $$('[data-testid="history"] li').length;
  $('[data-testid="history"] li').click();
  result.chain = (await waitFor("the chain", () => $('[data-testid="chain-view"]'))).textContent;
  await phase("inspector");
  buttonNamed("Done").click();
  await waitFor("the inspector to close", () => !$('[data-testid="markovian-inspector"]'));
  step("chunked views");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
