// Times opening the viewer on the 1 MB HTML artifact (click to the preview
// frame's load, five times) and the graph's frame time at 300 cards while it
// is panned every frame for three seconds.
await waitFor("the tile", () => $('[data-artifact-id="bench-big-html"]'), 60);
const opens = [];
for (let round = 0; round < 5; round++) {
  // The frame's load is caught from the moment the frame is inserted.
  const loaded = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      const frame = $('iframe[title="Universal Preview"]');
      if (!frame) return;
      observer.disconnect();
      frame.addEventListener("load", () => resolve(performance.now()), { once: true });
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
  const start = performance.now();
  $('[data-artifact-id="bench-big-html"]').click();
  const timeout = sleep(30000).then(() => { throw new Error("the preview frame did not load"); });
  opens.push((await Promise.race([loaded, timeout])) - start);
  buttonNamed("Close").click();
  await waitFor("the viewer to close", () => !$('[data-testid="artifact-viewer"]'), 10);
  await sleep(300);
}
buttonNamed("DAG view").click();
await waitFor("the graph", () => $$("[data-task-id]").length === 300, 30);
await sleep(1000);
const graph = $('[data-testid="dag-view"]');
const box = graph.getBoundingClientRect();
const at = (x) => ({ bubbles: true, clientX: box.left + x, clientY: box.top + box.height / 2, buttons: 1, pointerId: 1 });
graph.dispatchEvent(new PointerEvent("pointerdown", at(200)));
const frames = [];
let last = performance.now();
let x = 200;
const end = last + 3000;
await new Promise((resolve) => {
  const tick = (time) => {
    frames.push(time - last);
    last = time;
    x += 3;
    graph.dispatchEvent(new PointerEvent("pointermove", at(x)));
    if (time < end) requestAnimationFrame(tick);
    else resolve();
  };
  requestAnimationFrame(tick);
});
graph.dispatchEvent(new PointerEvent("pointerup", at(x)));
const sorted = [...frames.slice(1)].sort((a, b) => a - b);
const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
result.viewerOpenMs = opens.map((ms) => Math.round(ms));
result.viewerOpenMedianMs = Math.round([...opens].sort((a, b) => a - b)[2]);
result.graphFrames = sorted.length;
result.graphFrameMeanMs = Math.round(mean(sorted) * 10) / 10;
result.graphFrameP95Ms = Math.round(sorted[Math.floor(sorted.length * 0.95)] * 10) / 10;
return result;
