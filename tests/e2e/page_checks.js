// Runs in the main page as the body of an async function (test-only switch).
const boot = window.__zornesBoot;
const post = (channel, body) => window.webkit.messageHandlers[channel].postMessage(JSON.stringify(body));
const result = { hasBoot: !!boot && /^[0-9a-f]{64}$/.test(boot.secret) };

// Page -> core storage round trip.
const stamp = "e2e-" + Date.now();
result.set = JSON.parse(await post("core", { secret: boot.secret, method: "kv.set", params: { key: "e2e-probe", value: stamp } }));
const got = JSON.parse(await post("core", { secret: boot.secret, method: "kv.get", params: { key: "e2e-probe" } }));
result.roundTrip = got.ok === true && got.value === stamp;

// Command routing texts.
result.notFound = JSON.parse(await post("invoke", { secret: boot.secret, cmd: "Intro_finished", args: {} }));
result.acl = JSON.parse(await post("invoke", { secret: boot.secret, cmd: "dialog|ask", args: {} }));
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

// The agent bridge starts with the app: its button turns on, its dialog shows the address, Escape closes it.
result.bridge = await (async () => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const button = () => document.querySelector('[data-testid="bridge-button"]');
  for (let i = 0; i < 200 && !button()?.title.startsWith("Agent Bridge on"); i++) await sleep(100);
  if (!button()) return { error: "no bridge button" };
  const tooltip = button().title;
  button().click();
  await sleep(300);
  const badge = document.querySelector('[data-testid="bridge-badge"]')?.textContent ?? null;
  const url = document.querySelector('[data-testid="bridge-url"]')?.textContent ?? null;
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  await sleep(300);
  return { tooltip, badge, url, closed: document.querySelector('[aria-label="Agent bridge"]') === null };
})();
return result;
