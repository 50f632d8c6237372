// The bridge run's page script: points every provider at the fake provider
// (FAKE_BASE comes first) and enters a key, so that runs an outside agent
// starts through the bridge reach the fake. The rest is driven over the bridge.
try {
  await pointProvidersAtFake();
  await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  step("settings");
  result.bridge = await call("bridge.getState");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
