// The remote run's page script: points every provider at the fake provider
// (FAKE_BASE comes first) and enters a key, turns the phone remote on, and
// leaves the controller address under "e2e-remote-status". At the phase
// "remote-on" the shell plays the phone; once it acknowledges, the remote is
// turned off, and at "remote-off" the shell checks the phone saw it end.
async function invoke(cmd, args = {}) {
  const reply = JSON.parse(await window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ secret, cmd, args })));
  if (!reply.ok) throw new Error(cmd + " failed: " + JSON.stringify(reply.error));
  return reply.value;
}

async function remoteOn() {
  return invoke("remote_server_start");
}

async function remoteOff() {
  await invoke("remote_server_stop");
}

try {
  await pointProvidersAtFake();
  await call("keys.set", { provider: "google", key: "fake-google-key-0123456789" });
  step("settings");
  const status = await remoteOn();
  await call("kv.set", { key: "e2e-remote-status", value: JSON.stringify(status) });
  step("remote on");
  await phase("remote-on");
  await remoteOff();
  step("remote off");
  await phase("remote-off");
} catch (error) {
  result.error = String(error && error.message ? error.message : error);
}
return result;
