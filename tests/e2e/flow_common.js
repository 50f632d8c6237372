// Helpers of the run-flow page scripts (they run in the main page as the body
// of an async function; run_flow.sh puts this file in front of each).
// A phase is announced under the setting "e2e-phase"; the shell answers under
// "e2e-ack" once it took its screenshot. The shell hands each script the
// launch's page secret as `secret`.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// As the page's channels do: a message over LARGE_TEXT characters is uploaded to the app's scheme
// first and the message names it; an answer the shell kept apart for its size is fetched from there.
const LARGE_TEXT = 256 * 1024;

async function channelPost(channel, body) {
  let text = JSON.stringify({ secret, ...body });
  if (text.length > LARGE_TEXT) {
    const uploaded = await fetch("zornes://app/.channel/upload", { method: "POST", body: text, cache: "no-store" });
    text = JSON.stringify({ secret, upload: (await uploaded.json()).upload });
  }
  const reply = JSON.parse(await window.webkit.messageHandlers[channel].postMessage(text));
  if (typeof reply.large !== "string") return reply;
  return (await fetch("zornes://app/.channel/answer/" + reply.large, { cache: "no-store" })).json();
}

async function call(method, params = {}) {
  const reply = await channelPost("core", { method, params });
  if (!reply.ok) throw new Error(method + " failed: " + JSON.stringify(reply.error));
  return reply.value;
}

/** Polls `test` (sync or async) until it answers a truthy value; fails with what was awaited. */
async function waitFor(what, test, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    let value;
    try {
      value = await test();
    } catch (error) {
      value = undefined;
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out after " + seconds + " s waiting for " + what);
    await sleep(100);
  }
}

/** Resolves once what the page changed so far is painted: the frame after the next one has begun. */
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

/** The element's box once it held still for `quietMs` of painted frames (its entry and placement ended). */
async function settledBox(what, element, quietMs = 600, seconds = 20) {
  let last = null;
  let since = 0;
  return waitFor(what + " to hold still", async () => {
    await painted();
    const box = element().getBoundingClientRect();
    const same = last && box.left === last.left && box.top === last.top && box.width === last.width && box.height === last.height;
    if (!same) {
      last = box;
      since = Date.now();
      return null;
    }
    return Date.now() - since >= quietMs ? box : null;
  }, seconds);
}

async function phase(name) {
  // The shell photographs the window as soon as the phase is announced.
  await painted();
  await call("kv.set", { key: "e2e-phase", value: name });
  await waitFor("the screenshot of phase " + name, async () => (await call("kv.get", { key: "e2e-ack" })) === name, 120);
}

/** Points every provider at the fake provider (FAKE_BASE comes before these helpers). */
async function pointProvidersAtFake() {
  const endpoints = {
    google: FAKE_BASE + "/v1beta",
    openai: FAKE_BASE + "/v1",
    anthropic: FAKE_BASE + "/v1",
    openrouter: FAKE_BASE + "/v1",
    "opencode-go": FAKE_BASE + "/v1",
  };
  await call("kv.set", { key: "kestrivel_provider_endpoints_v1", value: JSON.stringify(endpoints) });
}

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const text = (selector) => $(selector)?.textContent ?? null;
const buttonNamed = (label) => $$("button").find((b) => b.textContent.trim() === label || b.title === label);

/** Types into an input or text area the way a user's input event arrives. */
function fill(element, value) {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value").set.call(element, value);
  element.dispatchEvent(new Event("input", { bubbles: true }));
}

const result = { steps: [] };
const step = (name) => result.steps.push(name);

/** The document a preview frame shows, read back from its own address. */
async function frameDocument(frame) {
  const url = await waitFor("the frame's document address", () => frame.getAttribute("src"), 20);
  const reply = await fetch(url);
  if (!reply.ok) throw new Error("the preview document " + url + " answered " + reply.status);
  return reply.text();
}

/** Each tile's artifact as its viewer shows it: the rendered text, or the HTML the preview frame holds. */
async function tileTexts() {
  const texts = [];
  for (const tile of $$('[data-testid="tile"]')) {
    tile.click();
    const body = await waitFor("the viewer", () => $('[data-testid="markdown-preview"]') || $('iframe[title="Universal Preview"]'), 20);
    texts.push(body.tagName === "IFRAME" ? await frameDocument(body) : body.textContent);
    buttonNamed("Close").click();
    await waitFor("the viewer to close", () => !$('[data-testid="artifact-viewer"]'), 10);
  }
  return texts;
}

/** On a fresh profile the welcome tour comes first; skip it as a person would. */
async function passTheTour() {
  if ((await call("kv.get", { key: "ostrevane_onboarding_complete" })) !== null) return false;
  const skip = await waitFor("the welcome tour", () => $('[role="dialog"][aria-label="Welcome tour"]') && buttonNamed("Skip tour (Esc)"), 20);
  skip.click();
  await waitFor("the tour to close", () => !$('[role="dialog"][aria-label="Welcome tour"]'));
  return true;
}

/** Opens the settings dialog on the tab of that label. */
async function openSettingsTab(label) {
  if (!$('[role="dialog"][aria-label="Settings"]')) buttonNamed("Settings").click();
  const tab = await waitFor("the settings tab " + label, () => $$('[role="dialog"][aria-label="Settings"] [role="tab"]').find((b) => b.textContent.trim() === label));
  tab.click();
  await waitFor("the tab " + label + " to show", () => tab.getAttribute("aria-selected") === "true");
}
