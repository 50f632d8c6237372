// Times opening the viewer on the 1 MB HTML artifact (click to the preview
// frame's load, five times) and the graph's frame time at 300 cards while it
// is panned every frame for three seconds.
await waitFor("the tile", () => $('[data-artifact-id="bench-big-html"]'), 60);
const opens = [];
for (let round = 0; round < 5; round++) {
  const start = performance.now();
  $('[data-artifact-id="bench-big-html"]').click();
  const frame = await waitFor("the preview frame", () => $('iframe[title="Universal Preview"]'), 30);
  await new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
  opens.push(performance.now() - start);
  buttonNamed("Close").click();
  await waitFor("the viewer to close", () => !$('[data-testid="artifact-viewer"]'), 10);
  await sleep(300);
}
buttonNamed("DAG view").click();
await waitFor("the graph", () => $$("[data-task-id]").length === 300, 30);
await sleep(1000);
const svg = $('svg[aria-label="Zorne task DAG"]');
const box = svg.getBoundingClientRect();
const at = (x) => ({ bubbles: true, clientX: box.left + x, clientY: box.top + box.height / 2, buttons: 1, pointerId: 1 });
svg.dispatchEvent(new PointerEvent("pointerdown", at(200)));
const frames = [];
let last = performance.now();
let x = 200;
const end = last + 3000;
await new Promise((resolve) => {
  const tick = (time) => {
    frames.push(time - last);
    last = time;
    x += 3;
    svg.dispatchEvent(new PointerEvent("pointermove", at(x)));
    if (time < end) requestAnimationFrame(tick);
    else resolve();
  };
  requestAnimationFrame(tick);
});
svg.dispatchEvent(new PointerEvent("pointerup", at(x)));
const sorted = [...frames.slice(1)].sort((a, b) => a - b);
const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
result.viewerOpenMs = opens.map((ms) => Math.round(ms));
result.viewerOpenMedianMs = Math.round([...opens].sort((a, b) => a - b)[2]);
result.graphFrames = sorted.length;
result.graphFrameMeanMs = Math.round(mean(sorted) * 10) / 10;
result.graphFrameP95Ms = Math.round(sorted[Math.floor(sorted.length * 0.95)] * 10) / 10;
return result;
