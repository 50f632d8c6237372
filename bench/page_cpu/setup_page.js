// The bench's page script (run in the main page as the body of an async
// function; FAKE_BASE comes first; the shell hands it the launch's page
// secret as `secret`): points the providers at the fake, stores
// a key and ends, so that nothing of the
// script runs while the CPU is measured.
async function call(method, params = {}) {
  const reply = JSON.parse(
    await window.webkit.messageHandlers.core.postMessage(JSON.stringify({ secret, method, params })),
  );
  if (!reply.ok) throw new Error(method + " failed: " + JSON.stringify(reply.error));
  return reply.value;
}
const result = {};
try {
  for (let i = 0; i < 600 && !document.querySelector('textarea[data-guidance="prompt-box"]'); i++)
    await new Promise((resolve) => setTimeout(resolve, 100));
  // A fresh profile opens the welcome tour over the composer; skip it as a person would.
  for (let i = 0; i < 100 && !document.querySelector('[role="dialog"][aria-label="Welcome tour"]'); i++)
    await new Promise((resolve) => setTimeout(resolve, 100));
  const skip = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Skip tour (Esc)");
  if (skip) skip.click();
  const endpoints = Object.fromEntries(
    ["google", "openai", "anthropic", "openrouter", "opencode-go"].map((p) => [p, FAKE_BASE + (p === "google" ? "/v1beta" : "/v1")]),
  );
  await call("kv.set", { key: "kestrivel_provider_endpoints_v1", value: JSON.stringify(endpoints) });
  result.key = await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  result.ready = true;
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
