// A research run: point the providers at the fake provider and the web search
// at the fake web (FAKE_BASE and WEB_BASE come first), enter a key, choose the
// research mode, let the shell type the prompt, and follow the run until its
// report lists the sources it read.
try {
  await waitFor("the composer", () => $('textarea[data-guidance="prompt-box"]'));
  await passTheTour();
  await pointProvidersAtFake();
  await call("kv.set", { key: "kestrivel_web_search_address_v1", value: WEB_BASE + "/html/" });
  await call("kv.set", { key: "kestrivel_web_search_engine_domain_v1", value: "127.0.0.1" });
  await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  step("settings");

  buttonNamed("research").click();
  await waitFor("the research mode", () => buttonNamed("research")?.getAttribute("aria-pressed") === "true");
  const preview = await call("planning.previewPlan", { prompt: "Research sourdough starter hydration and proofing", mode: "research" }).catch((e) => ({ error: String(e) }));
  result.previewForage = Boolean(preview && preview.forage);
  const area = $('textarea[data-guidance="prompt-box"]');
  area.focus();
  await phase("type");
  const tab = await waitFor("the run's tab", () => $('[role="tab"][data-run-id]'), 30);
  result.runId = tab.getAttribute("data-run-id");
  step("run started");

  await waitFor("the run to finish", () => $$("footer span").some((span) => span.textContent === "READY") && !$('[data-testid="tile-running"]'), 300);
  // The grid shows the report; opening its tile shows it whole.
  buttonNamed("Grid view").click();
  const sourcesShown = () => {
    const body = document.body.textContent;
    return body.includes("Sources") && body.includes("Alpha: sourdough starter hydration") ? true : null;
  };
  result.shownSources = await waitFor("the cited sources in the grid", sourcesShown, 15).catch(() => false);
  // The report opened whole, with its sources in view, for the screenshot.
  const report = $$('[data-testid="tile"]').find((tile) => /Research Report|Synthesis/.test(tile.textContent));
  if (report) report.click();
  await sleep(500);
  result.shownSources = result.shownSources || (await waitFor("the cited sources in the opened report", sourcesShown, 30).catch(() => false));
  [...document.querySelectorAll("*")].filter((e) => e.scrollHeight > e.clientHeight + 20 && e.textContent.includes("## Sources") && e.children.length < 40)
    .forEach((e) => { e.scrollTop = e.scrollHeight; });
  result.notices = $$('[role="status"], [role="alert"]').map((n) => n.textContent);
  const stored = await call("runs.get", { runId: result.runId });
  result.status = stored.run?.status;
  result.forageFetched = stored.run?.forageTrace?.stats?.fetched ?? 0;
  result.sourcesInArtifacts = stored.artifacts.some((a) => (a.content || "").includes("## Sources") && (a.content || "").includes("/articles/"));
  await phase("finished");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
