// First launch on a fresh data folder: the welcome tour and the first tip, the
// update check against the loopback host with a good signature (the banner
// shows), every settings tab in both themes, and one run setting changed on the
// "Zorne" tab. UPDATE_BASE and UPDATE_KEY come first.
const TABS = ["Model routing", "API keys", "Engine", "Zorne", "Local Models", "Guidance", "Updates"];
const slug = (label) => label.toLowerCase().replace(/\s+/g, "-");
const acknowledgeTip = async () => {
  const tip = $("[data-tip]");
  if (!tip) return null;
  const id = tip.getAttribute("data-tip");
  [...tip.querySelectorAll("button")].find((b) => b.textContent === "Got it").click();
  await waitFor("the tip to go", () => !$(`[data-tip="${id}"]`), 10);
  return id;
};
try {
  await waitFor("the composer", () => $('textarea[data-guidance="prompt-box"]'));
  result.tourShown = Boolean(await waitFor("the welcome tour", () => $('[role="dialog"][aria-label="Welcome tour"]'), 20));
  result.tourStep = text('[data-testid="tour-step"]');
  await phase("tour");
  [...$('[role="dialog"][aria-label="Welcome tour"]').querySelectorAll("button")].find((b) => b.textContent === "Continue").click();
  result.tourStepAfterContinue = await waitFor("the second step", () => (text('[data-testid="tour-step"]') === "Step 2 of 4" ? "Step 2 of 4" : null), 10);
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  await waitFor("the tour to close", () => !$('[role="dialog"][aria-label="Welcome tour"]'), 10);
  result.onboarding = await waitFor("the tour's mark", () => call("kv.get", { key: "ostrevane_onboarding_complete" }), 10);
  result.firstTip = await waitFor("the first tip", () => $("[data-tip]")?.getAttribute("data-tip"), 20);
  // The first tip points at the prompt box from outside the composer's card.
  const tipBox = await settledBox("the first tip", () => $("[data-tip][data-placement]"));
  const cardBox = $('textarea[data-guidance="prompt-box"]').parentElement.getBoundingClientRect();
  result.firstTipOverComposer = Math.round(
    Math.max(0, Math.min(tipBox.right, cardBox.right) - Math.max(tipBox.left, cardBox.left)) * Math.max(0, Math.min(tipBox.bottom, cardBox.bottom) - Math.max(tipBox.top, cardBox.top)),
  );
  await phase("tip");
  await acknowledgeTip();
  step("tour");

  // The update feed is a setting: the loopback host and its key.
  await call("kv.set", { key: "kestrivel_update_feed_v1", value: JSON.stringify({ baseUrl: UPDATE_BASE, pubkey: UPDATE_KEY }) });
  await openSettingsTab("Updates");
  // The routing tip comes with the first opening of the settings; a missing one is the check's to report.
  await waitFor("the settings tip", () => $("[data-tip]"), 20).catch(() => null);
  result.settingsTip = await acknowledgeTip();
  const check = await waitFor("a check button", () => ["Check for Updates", "Retry", "Check again"].map(buttonNamed).find(Boolean), 40);
  check.click();
  result.updateStatus = await waitFor("the update to be found", () => {
    const status = text('[data-testid="updates-status"]');
    return status && status.startsWith("Update available") ? status : null;
  }, 30);
  buttonNamed("Done").click();
  result.banner = await waitFor("the update banner", () => text('[data-testid="update-banner"]'), 20);
  await phase("update-good");
  buttonNamed("Later").click();
  await waitFor("the banner to close", () => !$('[data-testid="update-banner"]'), 10);
  result.deferred = await call("kv.get", { key: "kestrivel_update_deferred_until_v1" });
  step("update");

  // Every tab in both themes.
  result.themes = [];
  result.settingsHeights = {};
  for (let round = 0; round < 2; round++) {
    const theme = (document.documentElement.getAttribute("data-theme") === "dark") ? "dark" : "light";
    result.themes.push(theme);
    for (const label of TABS) {
      await openSettingsTab(label);
      const dialogBox = await settledBox("the settings dialog", () => $('[role="dialog"][aria-label="Settings"]'));
      result.settingsHeights[`${theme} ${label}`] = Math.round(dialogBox.height);
      await phase(`${theme}-${slug(label)}`);
    }
    buttonNamed("Done").click();
    await waitFor("the settings to close", () => !$('[aria-label="Settings"][role="dialog"]'));
    buttonNamed(theme === "dark" ? "Switch to light theme" : "Switch to dark theme").click();
    await waitFor("the theme to change", () => (document.documentElement.getAttribute("data-theme") === "dark") !== (theme === "dark"), 10);
  }
  step("themes");

  // A run setting, moved as a person moves the slider.
  await openSettingsTab("Zorne");
  const slider = await waitFor("the variants slider", () => $('input[aria-label="Maximum variants per run"]'));
  fill(slider, "2");
  result.variantMaxShown = await waitFor("the stored value", () => (text('[data-testid="value-variantMax"]') === "2" ? "2" : null), 10);
  result.variantMaxStored = (await call("settings.zorne.get")).variantMax;
  await phase("zorne-changed");
  buttonNamed("Done").click();
  step("setting");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
