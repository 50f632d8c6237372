// The loopback model hub as a program for the end-to-end tests: it serves the
// tiny bigram model (tiny_causal_model.py, whose path is the first argument,
// the chain's words after it) as the ONNX export of
// "Qwen2.5-1.5B-Instruct-q4f16_1-MLC", prints its address on the first line
// and serves until it is ended, writing each file request to stderr. Bundled with esbuild and run with node.

import { startFakeModelHub } from "./modelHub";
import { tinyModelFiles } from "./tinyModelFiles";

const [script, ...words] = process.argv.slice(2);
const hub = await startFakeModelHub((line) => process.stderr.write(`${line}\n`));
hub.repos.set("onnx-community/Qwen2.5-1.5B-Instruct", tinyModelFiles("q4f16", words, script!));
process.stdout.write(`${hub.address}\n`);
process.on("SIGTERM", () => void hub.close().then(() => process.exit(0)));
