import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, expect, test, vi } from "vitest";
import { useTestRoot } from "../foundation/testing/testRoot";
import { BackgroundDownloadManager } from "./backgroundDownloadManager";
import { areLocalModelsEligible, getWebllmStoragePrefix, resetLocalModelMemory } from "./localModelStorage";
import { LocalModelsTab } from "./LocalModelsTab";
import { formatModelSize, recommendedLocalModel } from "./localModelsText";
import { hubFileUrl } from "./modelDownload";
import { holdModelFiles, MemoryCacheStorage } from "./testing/memoryCaches";
import { ScriptedEngines } from "./testing/scriptedEngine";
import { testCache, testEngineService } from "./testing/engineService";
import type { WebllmCache } from "./webllmCache";
import type { WebllmService } from "./webllmService";

const root = useTestRoot();
const HUB = "https://hub.test";
const QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";

let storage: MemoryCacheStorage;
let engines: ScriptedEngines;
let runtime: { service: WebllmService; manager: BackgroundDownloadManager; cache: WebllmCache };

beforeEach(() => {
  localStorage.clear();
  resetLocalModelMemory();
  storage = new MemoryCacheStorage();
  engines = new ScriptedEngines();
  const cache = testCache(storage, localStorage, () => HUB);
  const service = testEngineService(() => {
      const engine = engines.create();
      const load = engine.load.bind(engine);
      // Loading fetches the files: the cache then holds them whole.
      engine.load = async (target, onProgress) => {
        await load(target, onProgress);
        await holdModelFiles(storage, HUB, target.onnx.repo, true, target.onnx.dtype);
      };
      return engine;
    }, cache, () => HUB);
  const manager = new BackgroundDownloadManager({
    service,
    cache,
    kv: () => localStorage,
    now: () => Date.now(),
    setTimer: (work, ms) => setTimeout(work, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    notify: () => {},
  });
  runtime = { service, manager, cache };
});

const scope = { WebAssembly: {}, Worker: class {}, userAgent: "Mozilla/5.0 AppleWebKit Safari/605", cores: 8, memoryGB: null };

function card(name: string): HTMLElement {
  return root().querySelector(`article[aria-label="${name}"]`) as HTMLElement;
}

function button(container: ParentNode, text: string): HTMLButtonElement {
  const found = [...container.querySelectorAll("button")].find((element) => element.textContent === text);
  if (!found) throw new Error(`no button "${text}" in: ${(container as HTMLElement).textContent}`);
  return found as HTMLButtonElement;
}

async function show(confirm: (question: string) => boolean = () => true, reload = () => {}) {
  await act(async () => render(<LocalModelsTab runtime={runtime} confirm={confirm} reload={reload} scope={scope} />, root()));
}

test.each([
  [undefined, "0 MB"],
  [900, "900 MB"],
  [1600, "1.56 GB"],
  [5900, "5.76 GB"],
])("a size of %s MB shows as %s", (mb, text) => {
  expect(formatModelSize(mb)).toBe(text);
});

test("one card per model, with badges, chips and size; a model this machine cannot run says why", async () => {
  await show();
  expect(root().querySelectorAll("article")).toHaveLength(10);
  const qwen = card("Qwen 2.5 1.5B (Local)");
  expect(qwen.textContent).toContain("Fast General Workhorse");
  expect([...qwen.querySelectorAll("span")].map((span) => span.textContent)).toEqual(["Code", "Reasoning", "Tools"]);
  expect(qwen.textContent).toContain("Download about 1.56 GB");
  expect(button(qwen, "Download & Load Model (about 1600 MB)")).toBeTruthy();
  const vision = card("Phi 3.5 Vision (Local)");
  expect([...vision.querySelectorAll("span")].map((span) => span.textContent)).toEqual(["Vision", "Code", "Reasoning", "VLM"]);
  expect(vision.textContent).toContain("Not available on this machine");
  expect(vision.querySelector("button")).toBeNull();
  expect(root().textContent).toContain("Total local model cache 0.0 MB");
  const hardware = root().querySelector('[aria-label="Hardware Compatibility"]')!.textContent;
  expect(hardware).toContain("WebAssembly supportedYes");
  expect(hardware).toContain("CPU cores8");
  expect(hardware).toContain("Recommended modelQwen 2.5 Coder 3B (Local)");
  for (const text of ["WebGPU", "shader-f16", "IndexedDB", "Force-load", "in your browser"]) expect(root().textContent).not.toContain(text);
});

test.each([
  [{ cores: 16, memoryGB: 32 }, "Qwen2.5-Coder-3B-Instruct-q4f16_1-MLC"],
  [{ cores: 8, memoryGB: null }, "Qwen2.5-Coder-3B-Instruct-q4f16_1-MLC"],
  [{ cores: 8, memoryGB: 8 }, "Qwen2.5-1.5B-Instruct-q4f16_1-MLC"],
  [{ cores: 4, memoryGB: null }, "Qwen2.5-1.5B-Instruct-q4f16_1-MLC"],
  [{ cores: 4, memoryGB: 4 }, null],
  [{ cores: 2, memoryGB: 64 }, null],
])("a machine with %o is recommended %s", (machine, id) => {
  expect(recommendedLocalModel(machine)).toBe(id);
});

test("pieces left by unfinished downloads are counted with the cache and can be removed", async () => {
  const files = await storage.open("webllm/model");
  const weights = hubFileUrl(HUB, "onnx-community/Qwen2.5-1.5B-Instruct", "onnx/model_q4f16.onnx");
  for (const index of [0, 1]) await files.put(`${weights}?zornes-piece=${index}`, new Response(new Uint8Array(1_048_576)));
  await show();
  await vi.waitFor(() => expect(root().textContent).toContain("Pieces of unfinished downloads 2 (2.0 MB)"));
  expect(root().textContent).toContain("Total local model cache 2.0 MB");
  await act(async () => button(root(), "Remove unfinished pieces").click());
  await vi.waitFor(() => expect(root().textContent).toContain("Pieces of unfinished downloads 0 (0.0 MB)"));
  expect(await files.keys()).toEqual([]);
  expect(button(root(), "Remove unfinished pieces").disabled).toBe(true);
});

test("downloading asks in the card, shows progress, and ends loaded with the Loaded badge and Unload", async () => {
  await show();
  const qwen = () => card("Qwen 2.5 1.5B (Local)");
  await act(async () => button(qwen(), "Download & Load Model (about 1600 MB)").click());
  expect(qwen().textContent).toContain("Download Qwen 2.5 1.5B (Local)?");
  expect(qwen().textContent).toContain("This will download about 1600 MB to run the model locally.");
  await act(async () => button(qwen(), "Cancel").click());
  expect(qwen().textContent).not.toContain("Download Qwen 2.5 1.5B (Local)?");
  await act(async () => button(qwen(), "Download & Load Model (about 1600 MB)").click());
  await act(async () => button(qwen(), "Download & Load").click());
  await vi.waitFor(() => expect(qwen().querySelector("span")?.textContent).toBe("Loaded"));
  expect(button(qwen(), "Unload")).toBeTruthy();
  // The size of the files fetched, from the hub's listing: four files of 1 MB.
  expect(root().textContent).toContain("Total local model cache 4.0 MB");
  expect(qwen().textContent).toContain("Download 4 MB");
  await act(async () => button(qwen(), "Unload").click());
  await vi.waitFor(() => expect([...qwen().querySelectorAll("span")].map((span) => span.textContent)).toContain("Cached"));
  expect(button(qwen(), "Load Required Model")).toBeTruthy();
});

test("deleting asks first, only a yes acts, and it removes that model's files alone", async () => {
  await holdModelFiles(storage, HUB, "onnx-community/Qwen2.5-1.5B-Instruct");
  await holdModelFiles(storage, HUB, "onnx-community/Llama-3.2-3B-Instruct", true, "q4");
  const answers = [false, true];
  const asked: string[] = [];
  await show((question) => {
    asked.push(question);
    return answers.shift()!;
  });
  await vi.waitFor(() => expect(card("Llama 3.2 3B (Local)").textContent).toContain("Cached"));
  await act(async () => button(card("Qwen 2.5 1.5B (Local)"), "Delete").click());
  expect(card("Qwen 2.5 1.5B (Local)").textContent).toContain("Cached");
  await act(async () => button(card("Qwen 2.5 1.5B (Local)"), "Delete").click());
  expect(asked[0]).toBe(
    'Delete "Qwen 2.5 1.5B (Local)" from local storage?\n\nIts downloaded files are removed from this machine; other local models stay. It will need to be downloaded again before it can run.',
  );
  await vi.waitFor(() => expect(button(card("Qwen 2.5 1.5B (Local)"), "Download & Load Model (about 1600 MB)")).toBeTruthy());
  expect(card("Llama 3.2 3B (Local)").textContent).toContain("Cached");
  expect(storage.deleted).toEqual([]);
});

test("a failed download shows the error view; the switch stores its flag; a new prefix is previewed and applied with a reload", async () => {
  engines.loadFailures = ["weights are not a model"];
  const reload = vi.fn();
  await show(() => true, reload);
  const qwen = () => card("Qwen 2.5 1.5B (Local)");
  await act(async () => button(qwen(), "Download & Load Model (about 1600 MB)").click());
  await act(async () => button(qwen(), "Download & Load").click());
  await vi.waitFor(() => expect(qwen().textContent).toContain("Couldn't load Qwen 2.5 1.5B (Local)"));
  expect(qwen().textContent).toContain("weights are not a model");
  expect(button(qwen(), "Try again")).toBeTruthy();

  const allow = root().querySelector('[role="switch"][aria-label="Allow local models (WebLLM)"]') as HTMLButtonElement;
  await act(async () => allow.click());
  expect(areLocalModelsEligible()).toBe(false);
  expect(root().querySelectorAll('[role="switch"]')).toHaveLength(1);

  const input = root().querySelector('input[placeholder="webllm"]') as HTMLInputElement;
  expect(button(root(), "Apply & Reload").disabled).toBe(true);
  await act(async () => {
    input.value = "my profile!!";
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  const storageSection = root().querySelector('[aria-label="Storage location (cache prefix)"]')!;
  expect(storageSection.textContent).toContain("Sanitized to my_profile_");
  expect(storageSection.textContent).toContain("Preview cachesmy_profile_/configmy_profile_/wasmmy_profile_/model");
  await act(async () => button(root(), "Apply & Reload").click());
  expect(getWebllmStoragePrefix()).toBe("my_profile_");
  expect(reload).toHaveBeenCalledTimes(1);
});

test("a download cut off by a reload shows as paused, and downloading again resumes it", async () => {
  localStorage.setItem(
    "quelt_background_downloads",
    JSON.stringify({ downloads: [{ modelId: QWEN, status: "downloading", progress: 0.42, retryCount: 0, maxRetries: 5 }], queue: [] }),
  );
  runtime.manager = new BackgroundDownloadManager({
    service: runtime.service,
    cache: runtime.cache,
    kv: () => localStorage,
    now: () => Date.now(),
    setTimer: (work, ms) => setTimeout(work, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    notify: () => {},
  });
  await show();
  const qwen = () => card("Qwen 2.5 1.5B (Local)");
  expect(qwen().textContent).toContain("Paused at 42% — the fetched part is kept.");
  await act(async () => button(qwen(), "Download & Load Model (about 1600 MB)").click());
  await act(async () => button(qwen(), "Download & Load").click());
  await vi.waitFor(() => expect(button(qwen(), "Unload")).toBeTruthy());
  expect(engines.loads).toEqual([QWEN]);
});
