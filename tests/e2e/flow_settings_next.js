// Second launch over the same data folder: no tour, the run setting kept on its
// page and applied to the next run, and an update check against a host whose
// manifest signature is bad (its version is ignored, no banner). UPDATE_BAD_BASE,
// UPDATE_BAD_KEY, FAKE_BASE and PROMPT come first.
try {
  await waitFor("the composer", () => $('textarea[data-guidance="prompt-box"]'));
  await sleep(1500);
  result.tourShown = Boolean($('[role="dialog"][aria-label="Welcome tour"]'));
  await openSettingsTab("Zorne");
  result.variantMaxShown = await waitFor("the stored value", () => text('[data-testid="value-variantMax"]'), 20);
  await phase("zorne-kept");

  await call("kv.set", { key: "kestrivel_update_feed_v1", value: JSON.stringify({ baseUrl: UPDATE_BAD_BASE, pubkey: UPDATE_BAD_KEY }) });
  await openSettingsTab("Updates");
  const check = await waitFor("a check button", () => ["Check for Updates", "Retry", "Check again"].map(buttonNamed).find(Boolean), 40);
  check.click();
  result.updateStatus = await waitFor("the check to end", () => {
    const status = text('[data-testid="updates-status"]');
    return status && !status.startsWith("Checking") ? status : null;
  }, 30);
  result.rejected = await waitFor("the signature note", () => text('[data-testid="manifest-rejected"]'), 10);
  await phase("update-bad");
  buttonNamed("Done").click();
  await sleep(500);
  result.bannerAfterBad = Boolean($('[data-testid="update-banner"]'));
  step("update");

  // The next run obeys the kept setting: five variants asked for, two planned.
  const endpoints = { google: FAKE_BASE + "/v1beta", openai: FAKE_BASE + "/v1", anthropic: FAKE_BASE + "/v1", openrouter: FAKE_BASE + "/v1", "opencode-go": FAKE_BASE + "/v1" };
  await call("kv.set", { key: "kestrivel_provider_endpoints_v1", value: JSON.stringify(endpoints) });
  await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  // One generation, so the run's tasks are the planned variants and their synthesis.
  await call("settings.zorne.patch", { maxGenerations: 0 });
  const area = $('textarea[data-guidance="prompt-box"]');
  fill(area, PROMPT);
  (await waitFor("the Send button to take the prompt", () => { const send = buttonNamed("Send"); return send && !send.disabled ? send : null; }, 10)).click();
  const tab = await waitFor("the run's tab", () => $('[role="tab"][data-run-id]'), 30);
  result.runId = tab.getAttribute("data-run-id");
  (await waitFor("the grid view button", () => buttonNamed("Grid view"), 30)).click();
  await waitFor("the run to finish", () => $$("footer span").some((span) => span.textContent === "READY") && $$('[data-testid="tile"]').length > 0 && !$('[data-testid="tile-running"]'), 240);
  await sleep(500);
  result.tiles = await tileTexts();
  const stored = await call("runs.get", { runId: result.runId });
  result.status = stored.run?.status;
  const planned = stored.run?.plan?.tasks ?? [];
  result.planTasks = planned.length;
  // The variants are the tasks that wait on nothing; the synthesis waits on them.
  result.variantTasks = planned.filter((task) => !(task.depends_on ?? []).length).length;
  await phase("run");
  step("run");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
