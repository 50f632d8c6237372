// Runs `BM_EngineRun` and the LangGraph.js peer at each size, interleaved,
// `rounds` times, and prints the median CPU per task of each and their ratio.
// With --before, an older engine_bench runs in the same rounds, for a before
// and after in one sitting.
//
//   node compare.mjs [--before <older engine_bench>] <engine_bench> [rounds] [sizes...]

import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

function engine(bench, n) {
  const out = execFileSync(bench, [`--benchmark_filter=^BM_EngineRun/${n}/`, "--benchmark_format=json"], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
  });
  const run = JSON.parse(out).benchmarks.find((b) => b.run_type === "iteration");
  if (!run) throw new Error(`engine_bench ran no BM_EngineRun/${n}`);
  return { tasks: run.tasks, cpu: run.cpu_us_per_task };
}

function peer(n) {
  const out = execFileSync(process.execPath, [join(here, "engine_peer.mjs"), String(n)], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "inherit"],
  });
  const run = JSON.parse(out.trim().split("\n").pop());
  return { tasks: run.tasks, cpu: run.cpu_us_per_task };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const args = process.argv.slice(2);
let before = null;
if (args[0] === "--before") {
  before = args[1];
  args.splice(0, 2);
}
const [bench, roundsArg, ...sizesArg] = args;
if (!bench) throw new Error("usage: node compare.mjs [--before <older engine_bench>] <engine_bench> [rounds] [sizes...]");
const rounds = Number(roundsArg ?? 3);
const sizes = sizesArg.length ? sizesArg.map(Number) : [8, 64, 256];

const ours = new Map(sizes.map((n) => [n, []]));
const older = new Map(sizes.map((n) => [n, []]));
const theirs = new Map(sizes.map((n) => [n, []]));
const tasks = new Map();
for (let round = 0; round < rounds; ++round)
  for (const n of sizes) {
    if (before) older.get(n).push(engine(before, n).cpu);
    const e = engine(bench, n);
    const p = peer(n);
    ours.get(n).push(e.cpu);
    theirs.get(n).push(p.cpu);
    tasks.set(n, [e.tasks, p.tasks]);
  }

console.log("variants | engine tasks | engine CPU/task | peer tasks | peer CPU/task | peer / engine");
for (const n of sizes) {
  const e = median(ours.get(n));
  const p = median(theirs.get(n));
  const [et, pt] = tasks.get(n);
  console.log(
    `${String(n).padStart(8)} | ${String(et).padStart(12)} | ${(e / 1000).toFixed(3).padStart(12)} ms | ` +
      `${String(pt).padStart(10)} | ${(p / 1000).toFixed(3).padStart(10)} ms | ${(p / e).toFixed(1).padStart(6)}x`,
  );
}
if (before)
  for (const n of sizes) {
    const b = median(older.get(n));
    const p = median(theirs.get(n));
    console.log(`before, ${n} variants: engine ${(b / 1000).toFixed(3)} ms per task, peer / engine ${(p / b).toFixed(1)}x`);
  }
console.log(`medians of ${rounds} interleaved rounds; engine: core thread CPU, peer: process CPU (user + system)`);
