// After the restart: the finished run is open again with its artifacts and is
// listed in the saved runs.
try {
  await waitFor("the composer", () => $('textarea[data-guidance="prompt-box"]'));
  await passTheTour();
  const tab = await waitFor("the restored tab", () => $('[role="tab"][data-run-id]'), 30);
  result.tabRunId = tab.getAttribute("data-run-id");
  await waitFor("the stored tiles", () => $$('[data-testid="tile"]').length > 0, 30);
  result.tiles = await tileTexts();
  result.header = text('[data-testid="header-label"]');
  // The page restores while the intro still covers it; the clicks wait for the shown window.
  await waitFor("the window to be shown", () => window.innerWidth > 0 && document.visibilityState === "visible", 60);
  const savedRuns = await waitFor("the saved-runs button", () => $$("button").find((b) => / saved runs?$/.test(b.textContent)));
  result.savedRunsLabel = savedRuns.textContent;
  savedRuns.click();
  const row = await waitFor("the history row", () => $('[aria-label="Saved runs"] li[data-run-id]'));
  result.historyRunId = row.getAttribute("data-run-id");
  result.historyRow = row.textContent;
  await phase("history");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
