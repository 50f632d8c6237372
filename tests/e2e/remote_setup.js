// The remote run's page script: points every provider at the fake provider
// (FAKE_BASE comes first) and enters a key, then turns the phone remote on
// from the pairing panel as a person does and leaves the controller address it
// shows under "e2e-remote-status". At the phase "remote-on" the shell plays the
// phone; once it acknowledges, the panel's button turns the remote off (the
// first press only arms it while a phone is paired), and at "remote-off" the
// shell checks the phone saw its channel close.
/** A phase the shell may hold for a long while: the phone's whole run happens inside "remote-on". */
async function longPhase(name, seconds) {
  await call("kv.set", { key: "e2e-phase", value: name });
  await waitFor("the shell to finish phase " + name, async () => (await call("kv.get", { key: "e2e-ack" })) === name, seconds);
}

const panel = () => $('[role="dialog"][aria-label="Mobile remote"]');
const inPanel = (testId) => panel()?.querySelector(`[data-testid="${testId}"]`) ?? null;

async function remoteOn() {
  $('[data-testid="remote-button"]').click();
  await waitFor("the pairing panel", panel, 20);
  const start = await waitFor("Start pairing", () => inPanel("remote-action")?.textContent.trim() === "Start pairing" && inPanel("remote-action"), 20);
  start.click();
  await waitFor("the badge Waiting for phone", () => inPanel("remote-badge")?.textContent.includes("Waiting for phone"), 30);
  result.qr = Boolean(inPanel("remote-qr"));
  result.footerOn = inPanel("remote-footer")?.textContent ?? null;
  return { controller_url: inPanel("remote-url").textContent.trim(), lan: inPanel("remote-lan")?.textContent ?? null };
}

async function remoteOff() {
  if (!panel()) $('[data-testid="remote-button"]').click();
  await waitFor("the pairing panel", panel, 20);
  result.badgeWhilePaired = inPanel("remote-badge")?.textContent ?? null;
  inPanel("remote-action").click();
  result.armed = await waitFor("Disconnect phone?", () => inPanel("remote-action")?.textContent.trim() === "Disconnect phone?", 10);
  inPanel("remote-action").click();
  await waitFor("Server is off", () => inPanel("remote-footer")?.textContent === "Server is off", 30);
  result.badgeOff = inPanel("remote-badge")?.textContent ?? null;
}

try {
  await pointProvidersAtFake();
  await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  await passTheTour();
  step("settings");
  const status = await remoteOn();
  await call("kv.set", { key: "e2e-remote-status", value: JSON.stringify(status) });
  step("remote on");
  await longPhase("remote-on", 900);
  await remoteOff();
  step("remote off");
  await longPhase("remote-off", 120);
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
