// The phone of the remote's end-to-end run: Debian's Chromium, headless, at a
// phone's size (390 × 844), started here with its own profile and driven over
// the DevTools protocol. WebRTC may use loopback addresses, and no host name
// resolves, so no STUN query is made.
//
// Usage: node remote_phone.cjs <controller url> <out dir> <work dir> <steps>
// steps, comma-separated, in order:
//   load      open the page; its status pill
//   pair      wait for "Connected"
//   refused   a second browser without the token: the page and the relay refuse it
//   bad       a 1 MB prompt (refused on the phone) and raw junk on the channel (answered by the desktop)
//   send      send a prompt and follow its run card to "complete"
//   off       tell the shell (file <work>/phone-wants-off) and wait for "Channel closed"
// Writes <work>/phone.json (and a copy in the out dir): what each step saw. Exits 0 unless the browser could not be driven.

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");

const [controllerUrl, outDir, workDir, stepList] = process.argv.slice(2);
const steps = (stepList || "load").split(",");
const result = { steps: [] };
const save = () => {
  const text = JSON.stringify(result, null, 2);
  fs.writeFileSync(path.join(workDir, "phone.json"), text);
  fs.writeFileSync(path.join(outDir, "remote-phone.json"), text);
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const VIEWPORT = { width: 390, height: 844 };
const PROMPT = "Write 2 short taglines for a corner bakery";

/** Starts Chromium with remote debugging on a port it picks; answers the process and its address. */
async function startChromium() {
  const profile = fs.mkdtempSync(path.join(workDir, "chromium-"));
  const args = [
    "--headless=new",
    "--no-sandbox",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--metrics-recording-only",
    "--remote-debugging-port=0",
    `--user-data-dir=${profile}`,
    `--window-size=${VIEWPORT.width},${VIEWPORT.height}`,
    // WebRTC on loopback: candidates on 127.0.0.1 and no mDNS names.
    "--allow-loopback-in-peer-connection",
    "--disable-features=WebRtcHideLocalIpsWithMdns",
    // No name resolves, the page's STUN host included; the desktop's address is used as it is.
    `--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE ${new URL(controllerUrl).hostname}`,
    "about:blank",
  ];
  const child = spawn("chromium", args, { stdio: ["ignore", "ignore", fs.openSync(path.join(outDir, "remote-chromium.log"), "w")] });
  const portFile = path.join(profile, "DevToolsActivePort");
  for (let i = 0; i < 300 && !fs.existsSync(portFile); i++) await sleep(100);
  const port = fs.readFileSync(portFile, "utf8").split("\n")[0];
  return { child, endpoint: `http://127.0.0.1:${port}` };
}

/** Waits until `test` (run in the page) answers truthy; the last value either way. */
async function waitInPage(page, test, arg, seconds) {
  const deadline = Date.now() + seconds * 1000;
  let value;
  while (Date.now() < deadline) {
    value = await page.evaluate(test, arg).catch(() => undefined);
    if (value) return value;
    await sleep(200);
  }
  return value;
}

const pill = (page) => page.evaluate(() => document.getElementById("status")?.textContent ?? null);
const toastText = (page) => page.evaluate(() => document.getElementById("toast")?.textContent ?? null);
/** Waits for a toast naming `text` (or matching it as a pattern); answers what it last read. */
async function toastSeen(page, pattern, seconds = 20) {
  return waitInPage(
    page,
    ([source, flags]) => {
      const toast = document.getElementById("toast");
      return toast && !toast.hidden && new RegExp(source, flags).test(toast.textContent) ? toast.textContent : null;
    },
    [pattern.source, pattern.flags],
    seconds,
  );
}

// Before the page's script: remember every data channel the page receives, so the test can put
// raw texts on it as a misbehaving phone would.
const CAPTURE_CHANNELS = () => {
  window.__remoteChannels = [];
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("datachannel", (event) => window.__remoteChannels.push(event.channel));
    }
  };
};

async function main() {
  const { child, endpoint } = await startChromium();
  let browser;
  try {
    browser = await chromium.connectOverCDP(endpoint);
    const context = browser.contexts()[0];
    const page = await context.newPage();
    await page.setViewportSize(VIEWPORT);
    await page.addInitScript(CAPTURE_CHANNELS);
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));

    for (const step of steps) {
      result.steps.push(step);
      if (step === "load") {
        const response = await page.goto(controllerUrl, { waitUntil: "load" });
        result.load = {
          status: response ? response.status() : 0,
          title: await page.title(),
          pill: await waitInPage(page, () => { const p = document.getElementById("status")?.textContent; return p && p !== "Connecting" ? p : null; }, null, 15),
          external: await page.evaluate(() => document.querySelectorAll("[src], [href], link").length),
        };
        await page.screenshot({ path: path.join(outDir, "remote-phone-loaded.png") });
      } else if (step === "pair") {
        const paired = await waitInPage(page, () => document.getElementById("status")?.textContent === "Connected", null, 60);
        result.pair = {
          pill: await pill(page),
          readyText: await page.evaluate(() => document.getElementById("readyText").textContent),
          toast: await toastText(page),
          channels: await page.evaluate(() => window.__remoteChannels.map((c) => `${c.label}:${c.readyState}`)),
          paired: Boolean(paired),
        };
        await page.fill("#prompt", "Generate 10 dark-theme hero variants for a premium AI product");
        await page.screenshot({ path: path.join(outDir, "remote-phone-paired.png") });
        await page.fill("#prompt", "");
        fs.writeFileSync(path.join(workDir, "phone-paired"), "1");
      } else if (step === "refused") {
        const url = new URL(controllerUrl);
        const other = await browser.newContext();
        const stranger = await other.newPage();
        // A refused navigation (403, empty body) ends in the browser's own error page, without
        // the page's markup; the answer itself is read with the same browser's fetch.
        const visit = async (target) => {
          const tab = await other.newPage();
          const answer = await tab.evaluate(async (address) => {
            const response = await fetch(address, { cache: "no-store" });
            return { status: response.status, size: (await response.text()).length };
          }, target);
          await tab.goto(target).catch(() => null);
          // The browser's error page may still be settling: ask again until it answers.
          let composer = null;
          for (let i = 0; i < 20 && composer === null; i++) {
            await sleep(250);
            composer = await tab.evaluate(() => document.getElementById("prompt") !== null).catch(() => null);
          }
          await tab.close();
          return { ...answer, composer };
        };
        const bare = await visit(`${url.origin}/controller`);
        const wrong = await visit(`${url.origin}/controller?token=${"0".repeat(64)}`);
        const socket = await stranger.evaluate(
          (wsUrl) =>
            new Promise((resolve) => {
              const ws = new WebSocket(wsUrl);
              ws.onopen = () => resolve("open");
              ws.onclose = (event) => resolve(`closed ${event.code}`);
              setTimeout(() => resolve("no answer"), 10000);
            }),
          `ws://${url.host}/ws`,
        );
        result.refused = {
          bare: bare.status,
          bareBody: bare.size,
          wrong: wrong.status,
          composer: bare.composer || wrong.composer,
          socket,
          phonePill: await pill(page),
        };
        await other.close();
      } else if (step === "bad") {
        const huge = "x".repeat(1024 * 1024);
        await page.fill("#prompt", huge);
        await page.click("#sendButton");
        const hugeToast = await toastSeen(page, /Too long to send/);
        await page.fill("#prompt", "");
        // An error toast other than `previous`: a late repeat of the last answer is not the next one.
        const errorToast = (previous = null) =>
          waitInPage(page, (before) => { const t = document.getElementById("toast"); return t && !t.hidden && t.classList.contains("err") && t.textContent !== before ? t.textContent : null; }, previous, 15);
        const hideToast = () => page.evaluate(() => { document.getElementById("toast").hidden = true; });
        // A prompt over what the desktop takes, within what the link carries: sent in chunks, refused there.
        await hideToast();
        await page.fill("#prompt", "z".repeat(100 * 1024));
        await page.click("#sendButton");
        const longPrompt = await errorToast();
        await page.fill("#prompt", "");
        // Raw texts on the channel, as a misbehaving phone would send them.
        const chunk = (index) => JSON.stringify({ type: "chunk", id: "junk", index, count: 33, data: "z".repeat(8192) });
        const junk = {};
        let previous = longPrompt;
        for (const [name, texts] of [
          ["malformed", ["{not json"]],
          ["unknown", [JSON.stringify({ type: "launch-rocket" })]],
          ["notText", [JSON.stringify({ type: "submit-prompt", prompt: 42 })]],
          ["oversized", Array.from({ length: 33 }, (_, index) => chunk(index))],
        ]) {
          await hideToast();
          await page.evaluate((all) => all.forEach((t) => window.__remoteChannels.at(-1).send(t)), texts);
          junk[name] = await errorToast(previous);
          previous = junk[name];
        }
        result.bad = { longPrompt };
        await page.screenshot({ path: path.join(outDir, "remote-phone-bad-input.png") });
        Object.assign(result.bad, { hugeToast, junk, pill: await pill(page) });
      } else if (step === "send") {
        // Every drawing of the run card, as the page makes it: a run that breeds on adds tasks right
        // after it reads complete, so a look now and then could miss that moment.
        await page.evaluate(() => {
          window.__runCards = [];
          const card = document.getElementById("runCard");
          new MutationObserver(() =>
            window.__runCards.push({
              headline: document.getElementById("runHeadline").textContent,
              output: !document.getElementById("viewOutput").hidden,
              phases: Array.from(document.querySelectorAll("#runPhases li"), (li) => li.textContent),
            }),
          ).observe(card, { subtree: true, childList: true, characterData: true, attributes: true });
        });
        await page.fill("#prompt", PROMPT);
        await page.click("#sendButton");
        const sent = await toastSeen(page, /^(Mission sent|Run started)$/, 10);
        const started = await waitInPage(page, () => !document.getElementById("runCard").hidden, null, 60);
        await page.screenshot({ path: path.join(outDir, "remote-phone-run.png") });
        const done = await waitInPage(page, () => window.__runCards.find((card) => card.output) ?? null, null, 300);
        const cards = await page.evaluate(() => window.__runCards);
        const headlines = [...new Set(cards.map((card) => card.headline))];
        const complete = Boolean(done);
        const phases = done ? done.phases : [];
        await page.screenshot({ path: path.join(outDir, "remote-phone-complete.png") });
        result.send = {
          sent,
          started: Boolean(started),
          complete,
          headlines,
          runId: await page.evaluate(() => document.getElementById("runIdSmall").textContent),
          phases,
          history: await page.evaluate(() => JSON.parse(localStorage.getItem("kestrivel-remote-history") || "[]").map((entry) => entry.prompt.slice(0, 60))),
          prompt: await page.evaluate(() => document.getElementById("prompt").value),
        };
      } else if (step === "off") {
        fs.writeFileSync(path.join(workDir, "phone-wants-off"), "1");
        const closed = await waitInPage(page, () => document.getElementById("status")?.textContent === "Channel closed", null, 60);
        await page.screenshot({ path: path.join(outDir, "remote-phone-off.png") });
        result.off = {
          closed: Boolean(closed),
          pill: await pill(page),
          send: await page.evaluate(() => document.getElementById("sendButton").disabled),
          channels: await page.evaluate(() => window.__remoteChannels.map((c) => c.readyState)),
        };
      }
      save();
    }
    result.pageErrors = errors;
    save();
  } finally {
    if (browser) await browser.close().catch(() => {});
    child.kill("SIGTERM");
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    result.error = String(error && error.stack ? error.stack : error);
    save();
    process.exit(1);
  },
);
