// Runs in the main page as the body of an async function (a test build's
// switch); the shell hands it the launch's page secret as `secret`.
const post = (channel, body) => window.webkit.messageHandlers[channel].postMessage(JSON.stringify(body));
const result = { secretGiven: /^[0-9a-f]{64}$/.test(secret) };

// The load can finish before the page's modules ran; wait until it mounted.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
for (let i = 0; i < 300 && !document.querySelector("#root header"); i++) await sleep(100);
result.mounted = document.querySelector("#root header") !== null;

// No global of the page holds the secret or the channel functions.
result.secretGlobals = Object.getOwnPropertyNames(window).filter((name) => {
  try {
    const text = JSON.stringify(window[name]);
    return typeof text === "string" && text.includes(secret);
  } catch {
    return false;
  }
});
result.channelsLeftOut = typeof window.__zornesTakeChannels;

// Page -> core storage round trip.
const stamp = "e2e-" + Date.now();
result.set = JSON.parse(await post("core", { secret, method: "kv.set", params: { key: "e2e-probe", value: stamp } }));
const got = JSON.parse(await post("core", { secret, method: "kv.get", params: { key: "e2e-probe" } }));
result.roundTrip = got.ok === true && got.value === stamp;

// A text with a lone surrogate is refused with what was wrong, and nothing is stored.
result.loneSurrogate = JSON.parse(await post("core", { secret, method: "kv.set", params: { key: "e2e-probe", value: "a\ud800b" } }));
result.keptAfterSurrogate = JSON.parse(await post("core", { secret, method: "kv.get", params: { key: "e2e-probe" } })).value === stamp;

// Command routing texts.
result.notFound = JSON.parse(await post("invoke", { secret, cmd: "Intro_finished", args: {} }));
result.acl = JSON.parse(await post("invoke", { secret, cmd: "dialog|ask", args: {} }));
result.wrongSecret = JSON.parse(await post("invoke", { secret: "0".repeat(64), cmd: "agent_bridge_status", args: {} }));

// A sandboxed frame sees no boot secret, and its call is refused.
result.frame = await new Promise((resolve) => {
  const timer = setTimeout(() => resolve({ timeout: true }), 10000);
  window.addEventListener("message", (event) => {
    if (event.data && event.data.probe === "frame") { clearTimeout(timer); resolve(event.data); }
  });
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-scripts");
  frame.srcdoc = `<script>
    (async () => {
      const seen = typeof window.__zornesBoot;
      let reply;
      try {
        reply = JSON.parse(await window.webkit.messageHandlers.invoke.postMessage(
          JSON.stringify({ secret: "guess", cmd: "agent_bridge_start", args: { token: "x".repeat(40), appVersion: "1" } })));
      } catch (e) { reply = { thrown: String(e) }; }
      parent.postMessage({ probe: "frame", seen, reply }, "*");
    })();
  <\/script>`;
  document.body.appendChild(frame);
});

// Frames without a sandbox whose document has the page's origin (a blob: of
// the page, a data: document) do not load, and reach no channel.
const frameProbe = (kind, makeUrl) => new Promise((resolve) => {
  const probe = "frame-" + kind;
  const frame = document.createElement("iframe");
  const report = (reply) => {
    let href = null;
    try { href = frame.contentWindow.location.href; } catch { href = "cross-origin"; }
    frame.remove();
    resolve({ loaded: reply !== null, href, reply });
  };
  const timer = setTimeout(() => report(null), 5000);
  window.addEventListener("message", (event) => {
    if (event.data && event.data.probe === probe) { clearTimeout(timer); report(event.data.reply); }
  });
  const script = `<script>
    (async () => {
      let reply;
      try {
        let found = null;
        try { found = parent.__zornesBoot && parent.__zornesBoot.secret; } catch {}
        let taken = null;
        try { taken = typeof parent.__zornesTakeChannels === "function" ? parent.__zornesTakeChannels() : null; } catch {}
        const params = { key: "e2e-probe" };
        reply = JSON.parse(taken ? await taken.core("kv.get", params)
          : await window.webkit.messageHandlers.core.postMessage(JSON.stringify({ secret: found || "none", method: "kv.get", params })));
      } catch (e) { reply = { thrown: String(e) }; }
      parent.postMessage({ probe: "${probe}", reply }, "*");
    })();
  <\/script>`;
  frame.src = makeUrl(script);
  document.body.appendChild(frame);
});
result.blobFrame = await frameProbe("blob", (html) => URL.createObjectURL(new Blob([html], { type: "text/html" })));
result.dataFrame = await frameProbe("data", (html) => "data:text/html;charset=utf-8," + encodeURIComponent(html));

// A file the core keeps for a run is shown by its stable address; other addresses show nothing.
const loadImage = (src) => new Promise((resolve) => {
  const image = new Image();
  const timer = setTimeout(() => resolve("timeout"), 5000);
  image.onload = () => { clearTimeout(timer); resolve(image.naturalWidth + "x" + image.naturalHeight); };
  image.onerror = () => { clearTimeout(timer); resolve("error"); };
  image.src = src;
});
result.storedFile = await loadImage("zornes://files/" + "ab".repeat(16));
result.unknownFile = await loadImage("zornes://files/" + "0".repeat(32));
result.climbingFile = await loadImage("zornes://files/..%2F" + "ab".repeat(16));

// The agent bridge starts with the app: its button turns on, its dialog shows the address, Escape closes it.
// The sentence-model worker starts from the page's own files as a module worker; with the model
// hub out of reach (as here), its readiness probe is answered with the loading error.
result.embeddingProbe = await new Promise((resolve) => {
  let worker;
  const timer = setTimeout(() => {
    worker?.terminate();
    resolve({ timeout: true });
  }, 60000);
  try {
    worker = new Worker(new URL("assets/embedding/embedding-worker.js", document.baseURI), { type: "module" });
  } catch (error) {
    clearTimeout(timer);
    resolve({ thrown: String(error) });
    return;
  }
  worker.onmessage = (event) => { clearTimeout(timer); worker.terminate(); resolve(event.data); };
  worker.onerror = (event) => { clearTimeout(timer); worker.terminate(); resolve({ workerError: event.message || "error" }); };
  worker.postMessage({ id: 1, texts: [] });
});

result.bridge = await (async () => {
  const button = () => document.querySelector('[data-testid="bridge-button"]');
  for (let i = 0; i < 200 && !button()?.title.startsWith("Agent Bridge on"); i++) await sleep(100);
  if (!button()) return { error: "no bridge button" };
  const tooltip = button().title;
  button().click();
  const shown = (id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
  for (let i = 0; i < 100 && !(shown("bridge-badge") && shown("bridge-url")); i++) await sleep(100);
  const badge = shown("bridge-badge");
  const url = shown("bridge-url");
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  const dialog = () => document.querySelector('[aria-label="Agent bridge"]');
  for (let i = 0; i < 50 && dialog(); i++) await sleep(100);
  return { tooltip, badge, url, closed: dialog() === null };
})();
// The skill catalogue in the real window: the context dialog lists every built-in skill, a muted
// skill switches on through the core and back, and Escape closes the dialog.
result.skills = await (async () => {
  const open = document.querySelector('button[title="Context Orchestrator"]');
  if (!open) return { error: "no context button" };
  open.click();
  const label = () => document.querySelector('[data-testid="skills-tab-label"]')?.textContent ?? null;
  for (let i = 0; i < 100 && label() !== "Skills (86)"; i++) await sleep(100);
  const cards = [...document.querySelectorAll('[data-testid="skill-card"]')];
  const helper = () => [...document.querySelectorAll('[data-testid="skill-card"]')].find((c) => c.textContent.includes("@skill:skill-native-helper"));
  const state = () => helper()?.querySelector('[data-testid="skill-state"]')?.textContent ?? null;
  const before = state();
  helper()?.querySelector('[data-testid="skill-state"]').click();
  for (let i = 0; i < 50 && state() === before; i++) await sleep(100);
  const after = state();
  helper()?.querySelector('[data-testid="skill-state"]').click();
  for (let i = 0; i < 50 && state() === after; i++) await sleep(100);
  const restored = state();
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  const dialog = () => document.querySelector('[aria-label="Context Orchestrator"]');
  for (let i = 0; i < 50 && dialog(); i++) await sleep(100);
  return { label: label() ?? "closed", cards: cards.length, before, after, restored, closed: dialog() === null };
})();
return result;
