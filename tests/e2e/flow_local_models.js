// The Local Models tab in the real window: with the model hub pointed at the
// loopback hub (HUB_BASE comes first), the first model is downloaded and
// loaded from the tab, so the worker, the ONNX WebAssembly runtime shipped
// with the page and the web view's cache storage do the real work; then it
// runs a zorne through the core's local dispatch, then is unloaded and shows
// as cached.
const QWEN = "Qwen 2.5 1.5B (Local)";
const cardOf = (name) => $(`article[aria-label="${name}"]`);
const buttonIn = (element, label) => element && [...element.querySelectorAll("button")].find((b) => b.textContent.trim() === label);
try {
  await waitFor("the composer", () => $('textarea[data-guidance="prompt-box"]'));
  await passTheTour();
  result.pageHas = { caches: typeof caches !== "undefined", worker: typeof Worker !== "undefined", wasm: typeof WebAssembly !== "undefined" };
  localStorage.setItem("kestrivel_local_model_hub", HUB_BASE);
  // The engine worker starts in this web view and answers.
  result.workerAnswer = await new Promise((resolve) => {
    const worker = new Worker(new URL("assets/embedding/local-engine-worker.js", document.baseURI), { type: "module" });
    const timer = setTimeout(() => resolve("no answer"), 20000);
    worker.onmessage = ({ data }) => (clearTimeout(timer), worker.terminate(), resolve(data.error ?? JSON.stringify(data)));
    worker.onerror = (event) => (clearTimeout(timer), resolve("worker error: " + (event.message || "unknown")));
    worker.postMessage({ id: 1, op: "chat", request: { messages: [] }, stream: false });
  });
  await openSettingsTab("Local Models");
  const card = await waitFor("the first model's card", () => cardOf(QWEN), 20);
  result.cards = $$("article").length;
  await phase("tab");
  buttonIn(card, "Download & Load Model (about 1600 MB)").click();
  result.question = await waitFor("the download question", () => (cardOf(QWEN).textContent.includes("Download " + QWEN + "?") ? cardOf(QWEN).textContent : null), 10);
  buttonIn(cardOf(QWEN), "Download & Load").click();
  result.outcome = await waitFor("the download to end", () => {
    const shown = cardOf(QWEN).textContent;
    // Once resident the card trades its load control for Unload.
    if (shown.includes("Model downloaded and loaded!") || buttonIn(cardOf(QWEN), "Unload")) return "loaded";
    if (shown.includes("Couldn't load")) return "failed: " + shown;
    return null;
  }, 120);
  result.badges = [...cardOf(QWEN).querySelectorAll("span")].map((span) => span.textContent);
  await waitFor("the Loaded badge", () => buttonIn(cardOf(QWEN), "Unload"), 20);
  result.journal = JSON.parse(localStorage.getItem("webllm_cache_info") || "[]");
  result.coreJournal = await waitFor("the journal in the core", () => call("kv.get", { key: "webllm_cache_info" }), 10);
  result.cacheNames = await caches.keys();
  await phase("loaded");

  // A run on the resident local model: the core's dispatch reaches the page's engine.
  buttonNamed("Done").click();
  await waitFor("the settings to close", () => !$('[aria-label="Settings"][role="dialog"]'));
  await call("routing.setAll", { modelId: "Qwen2.5-1.5B-Instruct-q4f16_1-MLC" });
  result.localAvailable = (await call("models.available")).some((model) => model.id === "Qwen2.5-1.5B-Instruct-q4f16_1-MLC");
  result.runId = (await call("runs.send", { prompt: "Say one sentence about this machine" })).runId;
  await waitFor("the run to start", () => $$("footer span").some((span) => span.textContent === "RUNNING"), 60);
  await waitFor("the run to finish", () => $$("footer span").some((span) => span.textContent === "READY") && !$('[data-testid="tile-running"]'), 240);
  const run = await call("runs.get", { runId: result.runId });
  result.runStatus = run && run.run && run.run.status;
  result.tiles = JSON.stringify(run);
  await phase("run");
  await openSettingsTab("Local Models");
  (await waitFor("the Unload button", () => buttonIn(cardOf(QWEN), "Unload"), 20)).click();
  result.afterUnload = await waitFor("the cached badge", () => {
    const badges = [...cardOf(QWEN).querySelectorAll("span")].map((span) => span.textContent);
    return badges.includes("Cached") ? badges : null;
  }, 30);
  await phase("unloaded");
  step("local-models");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
  result.cardAtError = cardOf(QWEN)?.textContent ?? null;
  result.pageAtError = document.body.innerText.slice(0, 2000);
}
return result;
