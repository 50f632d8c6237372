// The engine benchmark's peer: the same run shape as `BM_EngineRun` in a
// LangGraph.js graph. A start edge fans N variant tasks out (one Send each),
// every variant asks a chat model, and one merge task asks it again over all
// the variants. The chat model answers at once in this process, so the
// figures are the graph runtime's own CPU cost.
//
//   node engine_peer.mjs <variants> [runs] [warmup]
// prints one JSON line: {"variants", "tasks", "runs", "cpu_us_per_task"}.

import { AIMessage, HumanMessage, SystemMessage } from "@langchain/core/messages";
import { BaseChatModel } from "@langchain/core/language_models/chat_models";
import { Annotation, END, Send, START, StateGraph } from "@langchain/langgraph";
import { setMaxListeners } from "node:events";

// The graph hangs one abort listener per task on the run's signal; the warning is not the runtime's cost.
setMaxListeners(0);

/** A chat model that answers at once, like the engine benchmark's scripted gateway. */
class InstantChatModel extends BaseChatModel {
  _llmType() {
    return "instant";
  }

  async _generate(messages) {
    const last = messages[messages.length - 1];
    const title = String(last.content).slice(0, 40);
    const text = `A paragraph of the answer for ${title}. It states one claim clearly. It gives one example of the claim.`;
    return { generations: [{ text, message: new AIMessage(text) }] };
  }
}

const RunState = Annotation.Root({
  request: Annotation(),
  variants: Annotation({ reducer: (a, b) => a.concat(b), default: () => [] }),
  synthesis: Annotation(),
});

function buildGraph(model, n) {
  const fanOut = (state) =>
    Array.from({ length: n }, (_, i) => new Send("variant", { request: state.request, index: i + 1 }));
  return new StateGraph(RunState)
    .addNode("variant", async (task) => {
      const id = `task-variant-${String(task.index).padStart(3, "0")}`;
      const reply = await model.invoke([
        new SystemMessage("You are a Researcher."),
        new HumanMessage(`${id}: Write variant ${task.index} of the answer from its own angle. Request: ${task.request}`),
      ]);
      return { variants: [{ id, content: String(reply.content) }] };
    })
    .addNode("merge", async (state) => {
      const merged = state.variants.map((v) => `## Content from ${v.id}\n\n${v.content}`).join("\n\n");
      const reply = await model.invoke([
        new SystemMessage("You are the merger. Synthesise the variants into one answer."),
        new HumanMessage(`Merge: ${merged}`),
      ]);
      return { synthesis: String(reply.content) };
    })
    .addConditionalEdges(START, fanOut, ["variant"])
    .addEdge("variant", "merge")
    .addEdge("merge", END)
    .compile();
}

function cpuMicros() {
  const usage = process.cpuUsage();
  return usage.user + usage.system;
}

async function main() {
  const n = Number(process.argv[2] ?? 8);
  const runs = Number(process.argv[3] ?? 5);
  const warmup = Number(process.argv[4] ?? 2);
  if (!Number.isInteger(n) || n < 1 || !Number.isInteger(runs) || runs < 1)
    throw new Error("usage: node engine_peer.mjs <variants> [runs] [warmup]");
  const graph = buildGraph(new InstantChatModel({}), n);
  const tasks = n + 1;
  const runOnce = async () => {
    const result = await graph.invoke({ request: "Explain suspension bridges" }, { recursionLimit: 100 });
    if (result.variants.length !== n || !result.synthesis) throw new Error("the run made no synthesis");
  };
  for (let i = 0; i < warmup; ++i) await runOnce();
  let cpu = 0;
  for (let i = 0; i < runs; ++i) {
    const start = cpuMicros();
    await runOnce();
    cpu += cpuMicros() - start;
  }
  console.log(JSON.stringify({ variants: n, tasks, runs, cpu_us_per_task: cpu / runs / tasks }));
}

await main();
