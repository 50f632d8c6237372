// Times opening the viewer on the 1 MB HTML artifact (click to the preview
// frame's load, five times) and the graph's frame time at 300 cards while it
// is panned every frame for three seconds, and under it the floor: a plain
// canvas of the same size filled anew at every frame.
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
/** Frame times of `step` run at every display frame for three seconds, the first frame left out, sorted. */
const framesOf = (step) =>
  new Promise((resolve) => {
    const frames = [];
    let last = performance.now();
    const end = last + 3000;
    const tick = (time) => {
      frames.push(time - last);
      last = time;
      step();
      if (time < end) requestAnimationFrame(tick);
      else resolve(frames.slice(1).sort((a, b) => a - b));
    };
    requestAnimationFrame(tick);
  });
const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
const p95 = (list) => list[Math.floor(list.length * 0.95)];
let x = 200;
graph.dispatchEvent(new PointerEvent("pointerdown", at(x)));
const sorted = await framesOf(() => {
  x += 3;
  graph.dispatchEvent(new PointerEvent("pointermove", at(x)));
});
graph.dispatchEvent(new PointerEvent("pointerup", at(x)));
// The floor under it: an opaque canvas of the graph's size over it, filled anew at every frame.
const plain = document.createElement("canvas");
plain.width = Math.round(box.width * devicePixelRatio);
plain.height = Math.round(box.height * devicePixelRatio);
Object.assign(plain.style, { position: "fixed", left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px`, zIndex: 1000 });
document.body.append(plain);
const context = plain.getContext("2d", { alpha: false });
let shade = 0;
const floor = await framesOf(() => {
  shade = (shade + 1) % 64;
  context.fillStyle = `rgb(${shade}, ${shade}, 40)`;
  context.fillRect(0, 0, plain.width, plain.height);
});
plain.remove();
result.viewerOpenMs = opens.map((ms) => Math.round(ms));
result.viewerOpenMedianMs = Math.round([...opens].sort((a, b) => a - b)[2]);
result.graphFrames = sorted.length;
result.graphFrameMeanMs = Math.round(mean(sorted) * 10) / 10;
result.graphFrameP95Ms = Math.round(p95(sorted) * 10) / 10;
result.plainFrameMeanMs = Math.round(mean(floor) * 10) / 10;
result.plainFrameP95Ms = Math.round(p95(floor) * 10) / 10;
return result;
