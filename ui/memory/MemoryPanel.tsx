import { useEffect, useState } from "preact/hooks";
import { Button } from "../app/Button";
import { ThumbDownIcon, ThumbUpIcon } from "../foundation/icons";
import { messageOf } from "../app/screen";
import * as api from "./memoryClient";
import {
  countLine, deleteQuestion, derivedText, dreamStatus, EMPTY_FILTER_TEXT, EMPTY_STORE_TEXT, filterMemories, ledgerLine,
  MEMORY_TYPES, memoryMeta, promoteTarget, prunedText, restoredText, sleepDoneText,
} from "./memoryText";
import type { DreamResult, FeedbackKind, LedgerPage, MemoryConflict, MemoryRecord, Resolution, SleepPlan } from "./types";

type View = "list" | "dream" | "conflicts" | "ledger" | "sleep";

/** The questions the panel asks; tests answer them. */
export interface PanelAsk {
  prompt(question: string, proposal?: string): string | null;
  confirm(question: string): boolean;
  tell(text: string): void;
}

const browserAsk: PanelAsk = {
  prompt: (question, proposal) => window.prompt(question, proposal),
  confirm: (question) => window.confirm(question),
  tell: (text) => window.alert(text),
};

const TABS: [View, string][] = [["list", "Browse"], ["dream", "dream"], ["conflicts", "conflicts"], ["ledger", "ledger"], ["sleep", "Sleep Plan"]];
const RESOLUTIONS: Resolution[] = ["keep_a", "keep_b", "keep_both", "merge", "delete_both"];
const LAYERS = ["long_term", "working", "short_term"] as const;
const EMPTY_LEDGER: LedgerPage = { entries: [], actions: [], total: 0 };

interface Props {
  memories: MemoryRecord[];
  onRefresh: () => void;
  onInsert: (text: string) => void;
  ask?: PanelAsk;
}

/** Browse, rate, promote and delete memories; dream, sleep, conflicts and the trust ledger. Memory text is shown as text. */
export function MemoryPanel({ memories, onRefresh, onInsert, ask = browserAsk }: Props) {
  const [view, setView] = useState<View>("list");
  const [filter, setFilter] = useState("");
  const [layer, setLayer] = useState("all");
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dream, setDream] = useState<DreamResult | null>(null);
  const [slept, setSlept] = useState<string | null>(null);
  const [plan, setPlan] = useState<SleepPlan | null>(null);
  const [conflicts, setConflicts] = useState<MemoryConflict[]>([]);
  const [ledger, setLedger] = useState<LedgerPage>(EMPTY_LEDGER);
  const [action, setAction] = useState("all");
  const [backup, setBackup] = useState(false);

  useEffect(() => {
    api.hasSleepBackup().then(setBackup, () => setBackup(false));
  }, []);

  const act = async (key: string, work: () => Promise<void>) => {
    setBusy(key);
    try {
      await work();
    } catch (failure) {
      setError(messageOf(failure, "unknown error"));
    } finally {
      setBusy(null);
    }
  };
  const locked = busy !== null;

  const add = () => act("add", async () => {
    const content = ask.prompt("Memory content?");
    if (content === null || content.trim().length < 4) return;
    const answer = ask.prompt("Type? (general / preference / factual / personal)", "general");
    const type = (MEMORY_TYPES as readonly string[]).includes(answer ?? "") ? (answer as string) : "general";
    await api.addMemory(content.trim(), type);
    onRefresh();
  });
  const feedback = (m: MemoryRecord, kind: FeedbackKind) => act(m.id, async () => { await api.giveFeedback(m.id, kind); onRefresh(); });
  const promote = (m: MemoryRecord) => act(m.id, async () => { await api.promoteMemory(m.id); onRefresh(); });
  const remove = (m: MemoryRecord) => act(m.id, async () => {
    if (!ask.confirm(deleteQuestion(m.content))) return;
    await api.deleteMemory(m.id);
    onRefresh();
  });
  const runDream = () => act("dream", async () => { setDream(await api.runDream()); setView("dream"); });
  const decide = (approve: boolean, index: number) => act("dream", async () => {
    if (!dream) return;
    const proposal = dream.proposals[index];
    if (!proposal) return;
    await (approve ? api.approveProposal(proposal) : api.rejectProposal(proposal));
    setDream({ ...dream, proposals: dream.proposals.filter((_, i) => i !== index) });
    if (approve) onRefresh();
  });
  const previewSleep = () => act("sleep", async () => { setPlan(await api.previewSleep()); setView("sleep"); });
  const runSleep = () => act("sleep-run", async () => {
    const result = await api.runSleep();
    setSlept(sleepDoneText(result));
    setPlan(null);
    // A sleep with nothing to change writes no backup; an empty id says none is kept.
    setBackup(result.backupId !== "");
    setView("list");
    onRefresh();
    api.scanConflicts().catch((failure) => console.warn("[MemoryPanel] conflict scan after sleep failed", failure));
  });
  const restore = () => act("restore", async () => {
    if (!ask.confirm("Restore the most recent sleep backup? This may overwrite recent edits.")) return;
    ask.tell(restoredText((await api.restoreSleep()).restored));
    onRefresh();
  });
  const scan = () => act("conflicts", async () => {
    const { found, unresolved } = await api.scanConflicts();
    setConflicts(unresolved);
    setView("conflicts");
    if (found.length === 0 && unresolved.length === 0) ask.tell("No conflicts detected.");
  });
  const resolve = (c: MemoryConflict, resolution: Resolution) => act("conflicts", async () => {
    await api.resolveConflict(c.id, resolution);
    setConflicts(await api.unresolvedConflicts());
    onRefresh();
  });
  // The core sends only the entries shown: choosing an action reads its newest ones.
  const readLedger = (chosen: string) => api.readLedger(chosen === "all" ? undefined : chosen);
  const loadLedger = () => act("ledger", async () => { setLedger(await readLedger(action)); setView("ledger"); });
  const chooseAction = (chosen: string) => act("ledger", async () => { setAction(chosen); setLedger(await readLedger(chosen)); });
  const prune = () => act("prune", async () => {
    if (!ask.confirm("Prune older audit entries to keep the most recent 5,000?")) return;
    ask.tell(prunedText(await api.pruneLedger()));
    setLedger(await readLedger(action));
  });

  const byId = (id: string) => memories.find((m) => m.id === id);
  const shown = filterMemories(memories, filter, layer);

  return (
    <div class="flex min-h-0 flex-col gap-3 text-sm" data-testid="memory-panel">
      <nav class="flex gap-1">
        {TABS.map(([key, label]) => (
          <Button key={key} tone={view === key ? "primary" : "ghost"} onClick={() => setView(key)}>{label}</Button>
        ))}
      </nav>
      {error && (
        <div class="flex items-center gap-2 rounded-md border border-red-500/40 px-3 py-2 text-red-600" role="alert" data-testid="memory-error">
          <span class="flex-1">{error}</span>
          <Button tone="ghost" onClick={() => setError(null)}>Dismiss</Button>
        </div>
      )}
      {view === "list" && (
        <section class="flex min-h-0 flex-col gap-2">
          <div class="flex flex-wrap items-center gap-2">
            <input class="h-7 flex-1 rounded-md border border-rule bg-card px-2 text-xs" placeholder="Filter by content, domain, tag, or entity…"
              value={filter} onInput={(e) => setFilter(e.currentTarget.value)} data-testid="memory-filter" />
            <select class="h-7 rounded-md border border-rule bg-card text-xs" value={layer} onChange={(e) => setLayer(e.currentTarget.value)} data-testid="memory-layer">
              <option value="all">all tiers</option>
              {LAYERS.map((l) => <option key={l} value={l}>{l + " (" + memories.filter((m) => m.layer === l).length + ")"}</option>)}
            </select>
            <Button disabled={locked} onClick={add}>+ Add</Button>
            <Button disabled={locked} title="Cluster memories into insight / domain / invariant proposals" onClick={runDream}>Dream</Button>
            <Button disabled={locked} title="Preview consolidate / archive / synthesize before running" onClick={previewSleep}>Sleep</Button>
            <Button disabled={locked} title="Scan memory pairs for contradictions" onClick={scan}>Conflicts</Button>
            <Button disabled={locked} title="View the R-UDU trust ledger (audit log)" onClick={loadLedger}>Ledger</Button>
            {backup && <Button disabled={locked} title="Restore the latest sleep backup" onClick={restore}>Restore</Button>}
          </div>
          {slept && <p class="text-xs text-product" data-testid="sleep-done">{slept}</p>}
          <p class="font-mono text-[11px] text-text-mute" data-testid="memory-count">{countLine(shown.length, filter.trim() !== "")}</p>
          {shown.length === 0 && <p class="text-text-soft" data-testid="memory-empty">{memories.length === 0 ? EMPTY_STORE_TEXT : EMPTY_FILTER_TEXT}</p>}
          <ul class="flex min-h-0 flex-col gap-2 overflow-y-auto">
            {shown.map((m) => {
              const target = promoteTarget(m.layer);
              const rowLocked = busy === m.id;
              return (
                <li key={m.id} class="rounded-md border border-rule-soft px-3 py-2" data-testid="memory-row">
                  <p class="whitespace-pre-wrap break-words text-text-strong">{m.content}</p>
                  <p class="font-mono text-[10px] text-text-mute">{memoryMeta(m)}</p>
                  <div class="mt-1 flex gap-1">
                    <Button tone="ghost" disabled={rowLocked} title="Mark helpful (+access, +confidence)" aria-label="Mark helpful" onClick={() => feedback(m, "helpful")}><ThumbUpIcon /></Button>
                    <Button tone="ghost" disabled={rowLocked} title="Mark unhelpful (small confidence dec)" aria-label="Mark unhelpful" onClick={() => feedback(m, "unhelpful")}><ThumbDownIcon /></Button>
                    <Button tone="ghost" disabled={rowLocked} title="Mark wrong (-0.2 confidence + review tag)" onClick={() => feedback(m, "wrong")}>✗!</Button>
                    <Button tone="ghost" title="Insert this memory token into the prompt" onClick={() => onInsert("@memory:" + m.id + " ")}>INSERT</Button>
                    {target && <Button tone="ghost" disabled={rowLocked} title={"Promote → " + target} onClick={() => promote(m)}>↑</Button>}
                    <Button tone="ghost" disabled={rowLocked} title="Delete" onClick={() => remove(m)}>×</Button>
                  </div>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {view === "dream" && (
        <section class="flex flex-col gap-2" data-testid="dream-view">
          <div class="flex items-center gap-2">
            <p class="flex-1 text-xs text-text-mute">{dream ? dreamStatus(dream.proposals.length, dream.clusterCount) : "Run Dream from the Browse view to populate proposals."}</p>
            <Button disabled={locked} onClick={runDream}>Re-run</Button>
          </div>
          {dream && dream.proposals.length === 0 && <p class="text-text-soft">No dream proposals to review.</p>}
          {dream?.proposals.map((p, i) => (
            <article key={p.id} class="rounded-md border border-rule-soft px-3 py-2">
              <p class="font-mono text-[10px] text-text-mute">{p.type + " · score " + p.score.toFixed(2)}</p>
              <p class="font-semibold text-text-strong">{p.title}</p>
              <div class="flex gap-1">
                <Button disabled={locked} onClick={() => decide(true, i)}>Approve</Button>
                <Button tone="ghost" disabled={locked} onClick={() => decide(false, i)}>Reject</Button>
              </div>
              <p class="whitespace-pre-wrap break-words">{p.body}</p>
              <p class="text-[10px] text-text-soft">{derivedText(p.sourceIds.length)}</p>
            </article>
          ))}
        </section>
      )}
      {view === "conflicts" && (
        <section class="flex flex-col gap-2" data-testid="conflicts-view">
          <div class="flex items-center gap-2">
            <p class="flex-1 text-xs text-text-mute">{conflicts.length + " unresolved"}</p>
            <Button disabled={locked} onClick={scan}>Re-scan</Button>
          </div>
          {conflicts.length === 0 && <p class="text-text-soft">No conflicts on file. Re-scan after Sleep to surface new contradictions.</p>}
          {conflicts.map((c) => (
            <article key={c.id} class="rounded-md border border-rule-soft px-3 py-2" data-testid="conflict">
              <p class="text-xs">{c.reason + " · confidence " + Math.round(c.confidence * 100) + "%"}</p>
              {([["A", c.memoryAId], ["B", c.memoryBId]] as const).map(([side, id]) => {
                const m = byId(id);
                return (
                  <div key={side} class="mt-1 rounded border border-rule-soft px-2 py-1">
                    <p class="font-mono text-[10px] text-text-mute">{side + " · " + (m ? m.layer : "missing")}</p>
                    <p class="whitespace-pre-wrap break-words">{m ? m.content : "(memory " + id + " missing)"}</p>
                  </div>
                );
              })}
              <div class="mt-1 flex flex-wrap gap-1">
                {RESOLUTIONS.map((r) => <Button key={r} tone="ghost" disabled={locked} onClick={() => resolve(c, r)}>{r.replace("_", " ")}</Button>)}
              </div>
            </article>
          ))}
        </section>
      )}
      {view === "ledger" && (
        <section class="flex flex-col gap-2" data-testid="ledger-view">
          <div class="flex items-center gap-2">
            <select class="h-7 rounded-md border border-rule bg-card text-xs" value={action} onChange={(e) => chooseAction(e.currentTarget.value)} data-testid="ledger-action">
              <option value="all">{"all actions (" + ledger.total + ")"}</option>
              {ledger.actions.map((a) => <option key={a} value={a}>{a}</option>)}
            </select>
            <Button disabled={locked} onClick={loadLedger}>Refresh</Button>
            <Button disabled={locked} onClick={prune}>Prune</Button>
          </div>
          {ledger.total === 0 && <p class="text-text-soft">No audit entries. The ledger fills as memories are mutated.</p>}
          <ul class="flex flex-col gap-0.5 font-mono text-[10px]">
            {ledger.entries.map((e) => <li key={e.id} data-testid="ledger-entry">{ledgerLine(e)}</li>)}
          </ul>
        </section>
      )}
      {view === "sleep" && (
        <section class="flex flex-col gap-2" data-testid="sleep-view">
          {!plan ? (
            <>
              <p class="text-text-soft">Sleep cycle preview lists every memory the executor would touch — preview-first per §8.1.</p>
              <Button disabled={locked} onClick={previewSleep}>Compute preview</Button>
            </>
          ) : (
            <SleepPreview plan={plan} running={busy === "sleep-run"} locked={locked} onRun={runSleep} onCancel={() => { setPlan(null); setView("list"); }} />
          )}
        </section>
      )}
    </div>
  );
}

function MemoryList({ title, memories }: { title: string; memories: MemoryRecord[] }) {
  return (
    <div>
      <p class="font-semibold">{title + " (" + memories.length + ")"}</p>
      {memories.slice(0, 6).map((m) => (
        <p key={m.id} class="break-words text-xs">{m.content + " — " + m.layer + ", " + m.accessCount + "×, " + (m.domain ?? "general")}</p>
      ))}
      {memories.length > 6 && <p class="text-xs text-text-soft">{"…+" + (memories.length - 6) + " more"}</p>}
    </div>
  );
}

function SleepPreview({ plan, running, locked, onRun, onCancel }: { plan: SleepPlan; running: boolean; locked: boolean; onRun: () => void; onCancel: () => void }) {
  const empty = plan.toConsolidate.length + plan.toArchive.length + plan.toSynthesize.length === 0;
  const counters: [string, string, number][] = [
    ["Consolidate", "short_term → long_term", plan.toConsolidate.length],
    ["Archive", "low-access old records", plan.toArchive.length],
    ["Synthesize", "groups merged into 1", plan.toSynthesize.length],
  ];
  return (
    <>
      <div class="grid grid-cols-3 gap-2">
        {counters.map(([name, hint, n]) => (
          <div key={name} class="rounded-md border border-rule-soft px-2 py-1"><p class="text-lg">{n}</p><p>{name}</p><p class="text-[10px] text-text-soft">{hint}</p></div>
        ))}
      </div>
      {empty ? (
        <p class="text-text-soft">Nothing to do — every memory is already in its right place.</p>
      ) : (
        <>
          <MemoryList title="Consolidate" memories={plan.toConsolidate} />
          <MemoryList title="Archive" memories={plan.toArchive} />
          <div>
            <p class="font-semibold">Synthesize groups</p>
            {plan.toSynthesize.map((group, i) => (
              <div key={i} class="text-xs">
                <p>{"Group " + (i + 1) + " · " + group.length + " memories"}</p>
                {group.slice(0, 3).map((m) => <p key={m.id} class="break-words">{"• " + m.content}</p>)}
                {group.length > 3 && <p class="text-text-soft">{"…+" + (group.length - 3) + " more"}</p>}
              </div>
            ))}
          </div>
        </>
      )}
      <div class="flex items-center gap-2">
        <Button disabled={locked} onClick={onRun}>{running ? "Running…" : "Run sleep cycle"}</Button>
        <Button tone="ghost" disabled={locked} onClick={onCancel}>Cancel</Button>
        <span class="text-[10px] text-text-soft">A backup snapshot is taken before any deletes.</span>
      </div>
    </>
  );
}
