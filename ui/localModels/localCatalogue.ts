// The ten local models: what the pickers and the Local Models tab show, the
// engine record of each, and the ONNX export the CPU engine runs for it. A model
// whose export cannot run here carries the reason instead of an export.

export type LocalCapability = "vision" | "code" | "reasoning" | "tools";

/** Where the CPU engine finds a model's weights on the model hub, and which quantisation it loads. */
export interface OnnxExport {
  repo: string;
  dtype: "q4" | "q4f16" | "int8" | "fp32";
}

export interface LocalModelEntry {
  id: string;
  name: string;
  capabilities: LocalCapability[];
  tagline: string;
  description: string;
  needsShaderF16: boolean;
  isVLM: boolean;
  vramMB: number;
  /** Download size in MB. */
  downloadMB: number;
  contextWindow: number;
  /** The export this build runs, or null with `unavailableReason`. */
  onnx: OnnxExport | null;
  unavailableReason?: string;
}

export interface EngineModelRecord {
  model_id: string;
  model: string;
  model_lib: string;
  vram_required_MB: number;
  low_resource_required: boolean;
  required_features?: string[];
  overrides: { context_window_size: number; repetition_penalty: number };
}

const TOO_LARGE =
  "Not available on this machine: its ONNX export needs more memory than the 4 GB a WebAssembly engine can address.";
const NO_VISION = "Not available on this machine: the CPU engine of this build runs text-only ONNX exports, and this model needs its image pipeline.";

/** The catalogue, in its order. */
export const LOCAL_MODELS: readonly LocalModelEntry[] = [
  {
    id: "Qwen2.5-1.5B-Instruct-q4f16_1-MLC",
    name: "Qwen 2.5 1.5B (Local)",
    capabilities: ["code", "reasoning", "tools"],
    tagline: "Fast General Workhorse",
    description: "Small, fast general model on this machine's CPU — the fan-out workhorse.",
    needsShaderF16: true,
    isVLM: false,
    vramMB: 1630,
    downloadMB: 1600,
    contextWindow: 4096,
    onnx: { repo: "onnx-community/Qwen2.5-1.5B-Instruct", dtype: "q4f16" },
  },
  {
    id: "Qwen2.5-Coder-1.5B-Instruct-q4f16_1-MLC",
    name: "Qwen 2.5 Coder 1.5B (Local)",
    capabilities: ["code", "tools"],
    tagline: "Fast Code Variants",
    description: "Small, fast coder on this machine's CPU for code-gen fan-outs.",
    needsShaderF16: true,
    isVLM: false,
    vramMB: 1630,
    downloadMB: 1600,
    contextWindow: 4096,
    onnx: { repo: "onnx-community/Qwen2.5-Coder-1.5B-Instruct", dtype: "q4f16" },
  },
  {
    id: "Qwen2.5-Coder-3B-Instruct-q4f16_1-MLC",
    name: "Qwen 2.5 Coder 3B (Local)",
    capabilities: ["code", "tools"],
    tagline: "Fast Code Assistant",
    description: "Lightweight coder on this machine's CPU.",
    needsShaderF16: true,
    isVLM: false,
    vramMB: 2505,
    downloadMB: 2500,
    contextWindow: 4096,
    onnx: { repo: "onnx-community/Qwen2.5-Coder-3B-Instruct", dtype: "q4f16" },
  },
  {
    id: "Llama-3.2-3B-Instruct-q4f32_1-MLC",
    name: "Llama 3.2 3B (Local)",
    capabilities: ["code", "reasoning"],
    tagline: "Balanced General Purpose",
    description: "Balanced general model on this machine's CPU.",
    needsShaderF16: false,
    isVLM: false,
    vramMB: 2952,
    downloadMB: 2900,
    contextWindow: 4096,
    onnx: { repo: "onnx-community/Llama-3.2-3B-Instruct", dtype: "q4" },
  },
  {
    id: "Phi-3.5-vision-instruct-q4f16_1-MLC",
    name: "Phi 3.5 Vision (Local)",
    capabilities: ["vision", "code", "reasoning"],
    tagline: "Analyzes Images Locally",
    description: "Vision-language model; the CPU engine of this build runs text-only models, so it cannot run here.",
    needsShaderF16: true,
    isVLM: true,
    vramMB: 3952,
    downloadMB: 4000,
    contextWindow: 4096,
    onnx: null,
    unavailableReason: NO_VISION,
  },
  {
    id: "Hermes-3-Llama-3.1-8B-q4f16_1-MLC",
    name: "Hermes 3 Llama 3.1 8B (Local)",
    capabilities: ["code", "reasoning", "tools"],
    tagline: "Agent-Ready Chat",
    description: "Hermes 3 fine-tune with function-calling training; too large for the CPU engine of this build.",
    needsShaderF16: true,
    isVLM: false,
    vramMB: 4876,
    downloadMB: 4876,
    contextWindow: 4096,
    onnx: null,
    unavailableReason: TOO_LARGE,
  },
  {
    id: "DeepSeek-R1-Distill-Qwen-7B-q4f16_1-MLC",
    name: "DeepSeek R1 Qwen 7B (Local)",
    capabilities: ["code", "reasoning"],
    tagline: "High Performance Reasoning",
    description: "Reasoning distill; too large for the CPU engine of this build.",
    needsShaderF16: true,
    isVLM: false,
    vramMB: 5107,
    downloadMB: 5100,
    contextWindow: 4096,
    onnx: null,
    unavailableReason: TOO_LARGE,
  },
  {
    id: "Qwen2.5-Coder-7B-Instruct-q4f16_1-MLC",
    name: "Qwen 2.5 Coder 7B (Local)",
    capabilities: ["code", "reasoning", "tools"],
    tagline: "Best Code Quality",
    description: "Coding model; too large for the CPU engine of this build.",
    needsShaderF16: true,
    isVLM: false,
    vramMB: 5107,
    downloadMB: 5100,
    contextWindow: 4096,
    onnx: null,
    unavailableReason: TOO_LARGE,
  },
  {
    id: "Qwen2.5-7B-Instruct-q4f16_1-MLC",
    name: "Qwen 2.5 7B (Local)",
    capabilities: ["code", "reasoning", "tools"],
    tagline: "Strong General Reasoning",
    description: "Top general model for planning/research/writing; too large for the CPU engine of this build.",
    needsShaderF16: true,
    isVLM: false,
    vramMB: 5107,
    downloadMB: 5100,
    contextWindow: 4096,
    onnx: null,
    unavailableReason: TOO_LARGE,
  },
  {
    id: "Qwen2.5-7B-Instruct-q4f32_1-MLC",
    name: "Qwen 2.5 7B (Local, no-f16)",
    capabilities: ["code", "reasoning", "tools"],
    tagline: "Strong General · q4f32",
    description: "q4f32 Qwen 2.5 7B — a strong general model; too large for the CPU engine of this build.",
    needsShaderF16: false,
    isVLM: false,
    vramMB: 5900,
    downloadMB: 5900,
    contextWindow: 4096,
    onnx: null,
    unavailableReason: TOO_LARGE,
  },
];

const LIBRARIES: Record<string, [string, number, boolean]> = {
  "Qwen2.5-1.5B-Instruct-q4f16_1-MLC": ["Qwen2-1.5B-Instruct-q4f16_1-ctx4k_cs1k-webgpu.wasm", 1629.75, true],
  "Qwen2.5-Coder-1.5B-Instruct-q4f16_1-MLC": ["Qwen2-1.5B-Instruct-q4f16_1-ctx4k_cs1k-webgpu.wasm", 1629.75, true],
  "Qwen2.5-Coder-3B-Instruct-q4f16_1-MLC": ["Qwen2.5-3B-Instruct-q4f16_1-ctx4k_cs1k-webgpu.wasm", 2504.76, true],
  "Llama-3.2-3B-Instruct-q4f32_1-MLC": ["Llama-3.2-3B-Instruct-q4f32_1-ctx4k_cs1k-webgpu.wasm", 2951.51, true],
  "Phi-3.5-vision-instruct-q4f16_1-MLC": ["Phi-3.5-vision-instruct-q4f16_1-ctx4k_cs2k-webgpu.wasm", 3952.18, true],
  "Hermes-3-Llama-3.1-8B-q4f16_1-MLC": ["Llama-3_1-8B-Instruct-q4f16_1-ctx4k_cs1k-webgpu.wasm", 4876, false],
  "DeepSeek-R1-Distill-Qwen-7B-q4f16_1-MLC": ["Qwen2-7B-Instruct-q4f16_1-ctx4k_cs1k-webgpu.wasm", 5106.67, false],
  "Qwen2.5-Coder-7B-Instruct-q4f16_1-MLC": ["Qwen2-7B-Instruct-q4f16_1-ctx4k_cs1k-webgpu.wasm", 5106.67, false],
  "Qwen2.5-7B-Instruct-q4f16_1-MLC": ["Qwen2-7B-Instruct-q4f16_1-ctx4k_cs1k-webgpu.wasm", 5106.67, false],
  "Qwen2.5-7B-Instruct-q4f32_1-MLC": ["Qwen2-7B-Instruct-q4f32_1-ctx4k_cs1k-webgpu.wasm", 5900.09, false],
};

/** The engine's model list: one record per local model, same ids and order. `model` is the weights' folder on `hub`. */
export function engineModelRecords(hub: string): EngineModelRecord[] {
  return LOCAL_MODELS.map((entry) => {
    const [lib, vram, low] = LIBRARIES[entry.id]!;
    return {
      model_id: entry.id,
      model: `${hub.replace(/\/+$/, "")}/${entry.onnx?.repo ?? entry.id}/resolve/main/`,
      model_lib: lib,
      vram_required_MB: vram,
      low_resource_required: low,
      ...(entry.needsShaderF16 ? { required_features: ["shader-f16"] } : {}),
      overrides: { context_window_size: 4096, repetition_penalty: 1.1 },
    };
  });
}

export function localModelEntry(id: string): LocalModelEntry | undefined {
  return LOCAL_MODELS.find((entry) => entry.id === id);
}

/** The catalogue name of `id`, else the id. */
export function localModelName(id: string): string {
  return localModelEntry(id)?.name ?? id;
}

/** Ids of the models whose export this build can run. */
export function runnableLocalModelIds(): string[] {
  return LOCAL_MODELS.filter((entry) => entry.onnx !== null).map((entry) => entry.id);
}

export const MB = 1_048_576;
export const DEFAULT_DOWNLOAD_MB = 2000;

/** The download size in bytes: the catalogue's MB (else 2,000) × 1,048,576. */
export function totalBytesOf(id: string): number {
  return (localModelEntry(id)?.downloadMB ?? DEFAULT_DOWNLOAD_MB) * MB;
}
