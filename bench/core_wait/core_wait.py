#!/usr/bin/env python3
"""How long the core thread keeps a trivial call waiting while heavy work runs.

Starts the application under Xvfb with its own home folder and the fake model
provider (as the end-to-end suites do), reads the agent bridge's discovery
file, and calls `app.info` through the bridge every 20 ms for the whole
session. The page script (page_ops.js) grooms a store of memories (sleep,
conflict scan, dream) and restores the sleep's backup, lists a history of
many large chunked runs and deletes and saves one of them, imports a workspace export that this driver wrote
(the driver answers the open dialog with its path, as a person would),
downloads two HTML artifacts as zip bundles of many includes through the save
dialog and the viewer's call (the includes served by this driver on loopback,
which the application reaches under its developers' loopback switch: 1 MiB
each, then near the bundle's 128 MiB limit; the driver answers the dialog and
checks each zip on disk), runs many variants with a text attachment through
the composer's call, opens the mention popup and lists the context files
after the import, saves the view state of a large run record, runs many
variants shown on screen (once plain, once with a 60 KB attachment block in
every brief), and seeds a run of many artifacts; this driver then polls
`run.get` on that run and starts a run of many variants through the bridge.
For each operation it prints the worst and the 99th-percentile wait of the
`app.info` calls made while it ran, and the peak resident memory during the
import and the bundles. Not part of CI.

    python3 bench/core_wait/core_wait.py [--build build] [--memories 2000] [--artifacts 256] [--variants 64]
                                         [--import-mb 200] [--bundle-includes 64] [--attachment-kb 1024]
                                         [--bridge-runs 500] [--bridge-artifacts 1000] [--artifact-mb 50]
                                         [--chunked-runs 100] [--chunks 12] [--chunk-kb 24]
                                         [--ui-state-kb 4096] [--live-variants 300]

The bridge's reads (bridge_read_rows) run on a store the page seeds last: the first run.list after
an import of 500 runs, the first run.get and run.report of a run of 1,000 artifacts, run.artifacts
with the content of 1,000 artifacts, and artifact.get paging a 50 MB artifact at 200,000 characters.
"""

import argparse
import http.server
import json
import multiprocessing
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROBE_EVERY_S = 0.020


def rpc(url, token, method, params=None, timeout=120):
    body = json.dumps({"method": method, "params": params or {}}).encode()
    request = urllib.request.Request(url + "/v1/rpc", data=body, headers={
        "Authorization": "Bearer " + token, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return json.loads(reply.read())


def wait_for(what, test, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    sys.exit(f"timed out waiting for {what}")


class Probe(threading.Thread):
    """Calls app.info every 20 ms; keeps (start, wait in ms) of each call."""

    def __init__(self, url, token):
        super().__init__(daemon=True)
        self.url, self.token = url, token
        self.samples = []
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            start = time.time()
            try:
                rpc(self.url, self.token, "app.info", timeout=30)
            except Exception:
                pass
            self.samples.append((start, (time.time() - start) * 1000))
            self.stopped.wait(max(0.0, PROBE_EVERY_S - (time.time() - start)))

    def within(self, start, end):
        return sorted(wait for at, wait in self.samples if start <= at <= end)


def percentile(values, share):
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(share * len(values)))]


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return float("nan")


def write_export(path, megabytes):
    """A workspace export of about `megabytes` MB: runs of 20 artifacts of 100 KB each."""
    body = ("Body text of an exported variant, kept for the benchmark. " * 1800)[:100_000]
    runs = max(1, megabytes * 1024 * 1024 // (20 * len(body)))
    now = int(time.time() * 1000)
    with open(path, "w") as out:
        out.write('{"version": "1.2", "exportId": "bench-export-%d", "runs": [' % now)
        for r in range(runs):
            out.write(("," if r else "") + json.dumps({
                "id": f"bench-import-run-{r}", "name": f"Imported run {r}", "prompt": "bench import",
                "status": "complete", "workflowMode": "create", "createdAt": now, "updatedAt": now,
                "tasks": [{"id": f"t{a}", "prompt": "bench", "status": "done"} for a in range(20)]}))
        out.write('], "artifacts": [')
        for r in range(runs):
            for a in range(20):
                out.write(("," if r or a else "") + json.dumps({
                    "id": f"bench-import-art-{r}-{a}", "name": f"Variant {a}", "type": "md", "content": body,
                    "createdAt": now, "updatedAt": now, "version": 1, "prompt": "bench import", "score": a % 10,
                    "metadata": {"runId": f"bench-import-run-{r}", "taskId": f"t{a}"}}))
        out.write("]}")
    return os.path.getsize(path)


class DialogAnswer(threading.Thread):
    """Waits for each file dialog of the title in turn and types the next path into it; `field_key`
    selects the field that takes the path (ctrl+l in the open dialog, ctrl+a in the save dialog's name)."""

    def __init__(self, env, title, field_key, paths):
        super().__init__(daemon=True)
        self.env, self.title, self.field_key, self.paths = env, title, field_key, list(paths)
        self.stopped = threading.Event()

    def visible(self):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{self.title}$"], env=self.env,
                              capture_output=True, text=True).stdout.split()

    def run(self):
        while self.paths and not self.stopped.wait(0.2):
            found = self.visible()
            if not found:
                continue
            dialog = found[0]
            time.sleep(1)
            subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=self.env, stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "key", "--window", dialog, self.field_key], env=self.env)
            subprocess.run(["xdotool", "type", "--window", dialog, "--delay", "20", self.paths.pop(0)], env=self.env)
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "--window", dialog, "Return"], env=self.env)
            # The next dialog is another one: wait until this one is gone.
            deadline = time.time() + 30
            while dialog in self.visible() and time.time() < deadline and not self.stopped.wait(0.2):
                pass


def serve_assets(ready):
    """Serves `/<bytes>/asset-<n>.png` on loopback: that many random bytes, allowed to any origin."""
    blocks = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            try:
                size = int(self.path.split("/")[1])
            except ValueError:
                self.send_error(404)
                return
            if size not in blocks:
                blocks[size] = os.urandom(size)
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(size))
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            self.wfile.write(blocks[size])

        def log_message(self, *args):
            pass

    class Server(http.server.ThreadingHTTPServer):
        # Every include is asked for at once; the default backlog of 5 would make most connects wait.
        request_queue_size = 128

    server = Server(("127.0.0.1", 0), Handler)
    ready.put(server.server_address[1])
    server.serve_forever()


class AssetServer:
    """The include server in a process of its own, so its threads never hold up the probe's."""

    def __init__(self):
        ready = multiprocessing.Queue()
        self.process = multiprocessing.Process(target=serve_assets, args=(ready,), daemon=True)
        self.process.start()
        self.base = f"http://127.0.0.1:{ready.get(timeout=30)}"

    def stop(self):
        self.process.terminate()
        self.process.join()


def check_bundle(path, includes, size):
    """What is wrong with the zip on disk, or None: the page, every include at its size, the manifest."""
    try:
        with zipfile.ZipFile(path) as bundle:
            entries = {info.filename: info.file_size for info in bundle.infolist()}
            manifest = bundle.read("MANIFEST.txt").decode() if "MANIFEST.txt" in entries else ""
    except (OSError, zipfile.BadZipFile) as e:
        return f"no readable zip: {e}"
    images = [name for name in entries if name.startswith("images/")]
    if "index.html" not in entries:
        return "no index.html"
    if len(images) != includes or any(entries[name] != size for name in images):
        skipped = manifest.split("Skipped", 1)[-1].splitlines()
        return (f"{len(images)} includes, sizes {sorted(set(entries[name] for name in images))}; skipped"
                + "".join(skipped[:3]))
    if f"Bundled assets ({includes}):" not in manifest or "Skipped (0)" not in manifest:
        return "the manifest does not list them all: " + manifest[:200]
    return None


class MemoryWatch(threading.Thread):
    """Samples the resident memory of a process every 50 ms; keeps (time, MB)."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.wait(0.05):
            self.samples.append((time.time(), rss_mb(self.pid)))

    def before(self, start):
        earlier = [mb for at, mb in self.samples if at < start]
        return earlier[-1] if earlier else float("nan")

    def peak(self, start, end):
        within = [mb for at, mb in self.samples if start <= at <= end]
        return max(within) if within else float("nan")


def bridge_read_rows(url, token, store, runs, artifacts, artifact_mb):
    """The bridge's reads on the store the page seeded: each is the first of its kind after the import."""
    rows = []

    def row(name, work):
        start = time.time()
        try:
            error = work()
        except Exception as e:  # a failed call is a row with its error
            error = str(e)
        rows.append((name, start, time.time(), error))

    def call(method, params):
        reply = rpc(url, token, method, params, timeout=600)
        return None if reply.get("ok") else json.dumps(reply.get("error"))

    get_run, report_run, artifacts_run = store["runs"]
    row(f"bridge: first run.list after an import of {runs} runs", lambda: call("run.list", {"limit": 20}))
    row(f"bridge: first run.get of a run of {artifacts} artifacts", lambda: call("run.get", {"runId": get_run}))
    row(f"bridge: first run.report of a run of {artifacts} artifacts",
        lambda: call("run.report", {"runId": report_run}))
    row(f"bridge: run.artifacts with content of {artifacts} artifacts",
        lambda: call("run.artifacts", {"runId": artifacts_run, "includeContent": True, "limit": 1000}))

    def page_through():
        offset, calls = 0, 0
        while True:
            reply = rpc(url, token, "artifact.get", {"artifactId": store["largeArtifact"], "offset": offset,
                                                     "maxChars": 200_000}, timeout=600)
            if not reply.get("ok"):
                return json.dumps(reply.get("error"))
            calls += 1
            result = reply["result"]
            offset += len(result["content"].encode("utf-16-le")) // 2
            if not result["truncated"]:
                return None if calls > 1 else "one window only"
    row(f"bridge: artifact.get paging a {artifact_mb} MB artifact at 200,000 characters", page_through)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--memories", type=int, default=2000)
    parser.add_argument("--artifacts", type=int, default=256)
    parser.add_argument("--variants", type=int, default=64)
    parser.add_argument("--poll-seconds", type=float, default=5)
    parser.add_argument("--import-mb", type=int, default=200, help="size of the export to import; 0 skips it")
    parser.add_argument("--bundle-includes", type=int, default=64, help="includes of each bundle; 0 skips them")
    parser.add_argument("--attachment-kb", type=int, default=1024)
    parser.add_argument("--bridge-runs", type=int, default=500, help="stored runs for the bridge's reads; 0 skips them")
    parser.add_argument("--bridge-artifacts", type=int, default=1000)
    parser.add_argument("--artifact-mb", type=int, default=50)
    parser.add_argument("--chunked-runs", type=int, default=100, help="chunked runs in the history; 0 skips them")
    parser.add_argument("--chunks", type=int, default=12, help="chunks of each chunked run")
    parser.add_argument("--chunk-kb", type=int, default=24, help="text of each chunk (8,000 tokens is about 32 KB)")
    parser.add_argument("--ui-state-kb", type=int, default=4096,
                        help="size of the run record whose view state is saved; 0 skips it")
    parser.add_argument("--live-variants", type=int, default=300,
                        help="variants of the two runs shown on screen while they run; 0 skips them")
    args = parser.parse_args()

    app = os.path.join(args.build, "src/main/kestrivel-zornes-taveo")
    fake = os.path.join(args.build, "tests/fakes/zornes-fake-provider")
    for binary in (app, fake):
        if not os.access(binary, os.X_OK):
            sys.exit(f"not built: {binary}")
    work = tempfile.mkdtemp(prefix="core-wait-")
    children = []
    try:
        # Xvfb picks a free display itself and writes its number.
        read_end, write_end = os.pipe()
        children.append(subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                                          "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                         stderr=subprocess.DEVNULL))
        os.close(write_end)
        display = ":" + os.read(read_end, 16).decode().strip()
        os.close(read_end)
        port_file = os.path.join(work, "fake.port")
        with open(port_file, "w") as out:
            children.append(subprocess.Popen([fake, "--chunks", "4", "--chunk-delay-ms", "20"], stdout=out,
                                             stderr=subprocess.DEVNULL))
        port = wait_for("the fake provider", lambda: open(port_file).read().split(), 10)[0]

        home = os.path.join(work, "home")
        os.makedirs(home)
        # The export lies in the home folder, where the shell's file access may read.
        export_file = os.path.join(home, "bench-export.json")
        export_bytes = write_export(export_file, args.import_mb) if args.import_mb > 0 else 0
        assets = AssetServer()
        # 1 MiB each, then as near the bundle's 128 MiB limit as 4 KiB less per include keeps under it.
        include_sizes = [1 << 20, (128 << 20) // max(1, args.bundle_includes) - 4096] if args.bundle_includes else []
        bundles = [{"name": f"bundle of {args.bundle_includes} includes of {size / 1048576:.2f} MiB",
                    "base": f"{assets.base}/{size}", "includes": args.bundle_includes, "size": size,
                    "file": os.path.join(home, f"bench-bundle-{size}.zip")} for size in include_sizes]
        script = os.path.join(work, "page_ops.js")
        with open(script, "w") as out:
            out.write(f'const FAKE_BASE = "http://127.0.0.1:{port}";\n'
                      f"const MEMORIES = {args.memories};\nconst ARTIFACTS = {args.artifacts};\n"
                      f"const VARIANTS = {args.variants};\nconst ATTACHMENT_BYTES = {args.attachment_kb * 1024};\n"
                      f"const IMPORT_FILE = {json.dumps(bool(export_bytes))};\n"
                      f"const IMPORT_MB = {round(export_bytes / 1048576)};\n"
                      f"const BUNDLES = {json.dumps(bundles)};\n"
                      f"const BRIDGE = {json.dumps({'runs': args.bridge_runs, 'artifacts': args.bridge_artifacts, 'artifactMb': args.artifact_mb})};\n"
                      f"const CHUNKED_RUNS = {args.chunked_runs};\nconst CHUNKS = {args.chunks};\n"
                      f"const CHUNK_KB = {args.chunk_kb};\n"
                      f"const UI_STATE_KB = {args.ui_state_kb};\nconst LIVE_VARIANTS = {args.live_variants};\n")
            for part in ("tests/e2e/flow_common.js", "bench/core_wait/page_ops.js"):
                out.write(open(os.path.join(ROOT, part)).read() + "\n")
        result_file = os.path.join(work, "result.json")
        # The loopback switch lets the bundles' includes come from this driver's server.
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"), LIBGL_ALWAYS_SOFTWARE="1", ZORNES_WEB_ALLOW_LOOPBACK="1",
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", ZORNES_E2E_SCRIPT=script, ZORNES_E2E_RESULT=result_file)
        children.append(subprocess.Popen(["dbus-run-session", "--", app], env=env, stdout=subprocess.DEVNULL,
                                         stderr=open(os.path.join(work, "app.log"), "w")))
        # The splash waits for a key; Escape goes on to the main window (sent again until it maps).
        def window(name):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env=env,
                                   capture_output=True, text=True).stdout.split()
            return found[0] if found else None
        wait_for("the splash", lambda: window("Kestrivel Zornes"), 180)
        def past_splash():
            splash = window("Kestrivel Zornes")
            if splash:
                subprocess.run(["xdotool", "key", "--window", splash, "Escape"], env=env, stderr=subprocess.DEVNULL)
            time.sleep(1)
            return window("Kestrivel Zornes Taveo")
        wait_for("the main window", past_splash, 60)

        discovery = os.path.join(home, ".kestrivel-zornes", "agent-bridge.json")
        info = wait_for("the bridge's discovery file",
                        lambda: os.path.exists(discovery) and os.path.getsize(discovery) and json.load(open(discovery)),
                        60)
        url, token = info["url"], info["token"]
        probe = Probe(url, token)
        probe.start()
        app_pid = subprocess.run(["pgrep", "-P", str(children[-1].pid), "-f", app], capture_output=True,
                                 text=True).stdout.split()
        memory = MemoryWatch(app_pid[0]) if app_pid else None
        if memory:
            memory.start()
        dialogs = [DialogAnswer(env, "Open File", "ctrl+l", [export_file] if export_bytes else []),
                   DialogAnswer(env, "Save File", "ctrl+a", [bundle["file"] for bundle in bundles])]
        for dialog in dialogs:
            dialog.start()

        rows = []
        page = wait_for("the page script", lambda: os.path.exists(result_file) and os.path.getsize(result_file)
                        and json.load(open(result_file)), 1800)
        if page.get("error"):
            print("page script error:", page["error"])
        for mark in page.get("marks", []):
            rows.append((mark["name"], mark["start"] / 1000, mark["end"] / 1000, mark.get("error")))
        bundle_checks = [(bundle["name"], check_bundle(bundle["file"], bundle["includes"], bundle["size"]))
                         for bundle in bundles]

        run_id = page.get("seededRun")
        if run_id:
            start = time.time()
            calls = 0
            while time.time() - start < args.poll_seconds:
                rpc(url, token, "run.get", {"runId": run_id})
                calls += 1
            rows.append((f"run.get polled on {args.artifacts} artifacts ({calls} calls)", start, time.time(), None))

        if page.get("bridgeStore"):
            rows += bridge_read_rows(url, token, page["bridgeStore"], args.bridge_runs, args.bridge_artifacts,
                                     args.artifact_mb)

        # The run's start is part of the operation: it answers once the run is planned.
        start = time.time()
        started = rpc(url, token, "run.start", {"prompt": "Write a tagline for a corner bakery",
                                                "variants": args.variants, "focus": False})
        error = None
        if not started.get("ok"):
            error = json.dumps(started.get("error"))
        else:
            variant_run = started["result"]["runId"]
            def finished():
                reply = rpc(url, token, "run.get", {"runId": variant_run})
                status = reply.get("result", {}).get("status")
                return status in ("complete", "error", "cancelled") and status
            error_status = wait_for("the variant run", finished, 1800)
            error = None if error_status == "complete" else "ended " + error_status
        rows.append((f"run of {args.variants} variants", start, time.time(), error))
        probe.stopped.set()
        probe.join()
        for dialog in dialogs:
            dialog.stopped.set()
        assets.stop()
        if memory:
            memory.stopped.set()
        print(f"{'operation':52} {'seconds':>8} {'calls':>6} {'worst ms':>9} {'p99 ms':>8}")
        for name, begin, end, failure in rows:
            waits = probe.within(begin, end)
            print(f"{name:52} {end - begin:8.1f} {len(waits):6d} {percentile(waits, 1.0):9.1f} "
                  f"{percentile(waits, 0.99):8.1f}" + (f"  ({failure})" if failure else ""))
        idle = [w for at, w in probe.samples if not any(b <= at <= e for _, b, e, _ in rows)]
        idle.sort()
        print(f"{'(between operations)':52} {'':8} {len(idle):6d} {percentile(idle, 1.0):9.1f} "
              f"{percentile(idle, 0.99):8.1f}")
        for name, problem in bundle_checks:
            print(f"the zip of the {name}: " + (problem or "every include and the manifest are in it"))
        if memory:
            for name, begin, end, _ in rows:
                if name.startswith("import of"):
                    peak = memory.peak(begin, end)
                    print(f"resident memory during the import: peak {peak:.0f} MB, "
                          f"{peak / (export_bytes / 1048576):.2f}x the file's {export_bytes / 1048576:.0f} MB "
                          f"(before it: {memory.before(begin):.0f} MB)")
                if name.startswith("bundle of"):
                    print(f"resident memory during the {name}: peak {memory.peak(begin, end):.0f} MB "
                          f"(before it: {memory.before(begin):.0f} MB)")
            print(f"resident memory at the end: {rss_mb(app_pid[0]):.0f} MB")
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
                try:
                    child.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    child.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
