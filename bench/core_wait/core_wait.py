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
import random
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zipfile
import zlib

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


ROW_KEYS = ("memory", "chunked", "import", "mentions", "ui-state", "live", "live-attachments", "files", "tool-path",
            "bundles", "attachment-run", "run-get-poll", "bridge-list", "bridge-get", "bridge-report",
            "bridge-artifacts", "bridge-paging", "variant-run")


def wanted(rows, key):
    """Whether the row `key` runs: every row without --rows, else the rows named or their group
    (the word before the first dash: "bridge" names every bridge row)."""
    return rows is None or key in rows or key.split("-")[0] in rows


class SliceTail(threading.Thread):
    """Follows the slice watchdog's log (every slice over 50 ms of the core and main threads), keeping
    (thread, end, ms, what ran) with the time each line was read as its end (within 0.1 s)."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.slices = []
        self.stopped = threading.Event()

    def run(self):
        offset, rest = 0, ""
        while not self.stopped.wait(0.1):
            try:
                with open(self.path) as log:
                    log.seek(offset)
                    text = log.read()
                    offset = log.tell()
            except OSError:
                continue
            now = time.time()
            lines = (rest + text).split("\n")
            rest = lines.pop()
            for line in lines:
                parts = line.split("\t", 2)
                if len(parts) == 3:
                    self.slices.append((parts[0], now, float(parts[1]), parts[2]))

    def worst(self, thread, start, end):
        """The longest slice of `thread` that overlapped [start, end], as (ms, what ran), or None."""
        within = [(ms, label) for name, at, ms, label in self.slices
                  if name == thread and at >= start and at - ms / 1000 - 0.1 <= end]
        return max(within) if within else None


class Table:
    """Prints each row as soon as the probe calls made while it ran have all answered, and flushes, so a
    run cut short keeps the rows it printed."""

    def __init__(self, probe, slices):
        self.probe, self.slices = probe, slices
        self.rows = []
        self.lock = threading.Lock()
        print(f"{'operation':64} {'seconds':>8} {'calls':>6} {'worst ms':>9} {'p99 ms':>8} {'core slice':>10} "
              f"{'main slice':>10}  longest slice over 100 ms", flush=True)

    def add(self, name, begin, end, failure=None):
        # A probe call that began before the row ended may still be waiting on the core.
        deadline = time.time() + 60
        while time.time() < deadline and not any(at > end for at, _ in self.probe.samples[-50:]):
            time.sleep(0.05)
        waits = self.probe.within(begin, end)
        core = self.slices.worst("core", begin, end)
        main = self.slices.worst("main", begin, end)
        cause = "".join(f"  {thread}: {found[1][:100]}" for thread, found in (("core", core), ("main", main))
                        if found and found[0] > 100)
        with self.lock:
            self.rows.append((name, begin, end))
            print(f"{name:64} {end - begin:8.1f} {len(waits):6d} {percentile(waits, 1.0):9.1f} "
                  f"{percentile(waits, 0.99):8.1f} {core[0] if core else 0:10.0f} {main[0] if main else 0:10.0f}"
                  + cause + (f"  ({failure})" if failure else ""), flush=True)


class MarkReader(threading.Thread):
    """Reads the page script's marks from the store as it writes them (the setting "bench-marks") and
    puts each new one in the table."""

    def __init__(self, database, table):
        super().__init__(daemon=True)
        self.database, self.table = database, table
        self.seen = 0
        self.stopped = threading.Event()
        self.lock = threading.Lock()

    def stored(self):
        try:
            with sqlite3.connect(f"file:{self.database}?mode=ro", uri=True, timeout=5) as db:
                row = db.execute("SELECT v FROM kv WHERE k = 'bench-marks'").fetchone()
            return json.loads(row[0]) if row else []
        except (sqlite3.Error, ValueError):
            return []

    def take(self, marks):
        with self.lock:
            for mark in marks[self.seen:]:
                self.table.add(mark["name"], mark["start"] / 1000, mark["end"] / 1000, mark.get("error"))
            self.seen = max(self.seen, len(marks))

    def run(self):
        while not self.stopped.wait(0.5):
            self.take(self.stored())


def write_produced_file(data_dir, megabytes):
    """A produced image of about `megabytes` MB (as a tool stores one) in the data folder; answers its id.
    It is a 1x1 PNG whose private chunk before the pixels holds the bulk, so the viewer loads it whole."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    folder = os.path.join(data_dir, "files")
    os.makedirs(folder, exist_ok=True)
    file_id = os.urandom(16).hex()
    with open(os.path.join(folder, file_id), "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)))
        out.write(chunk(b"bnCh", os.urandom(megabytes << 20)))
        out.write(chunk(b"IDAT", zlib.compress(b"\x00\x10\x80\xf0\xff")) + chunk(b"IEND", b""))
    with open(os.path.join(folder, file_id + ".type"), "w") as out:
        out.write("image/png\n")
    return file_id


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


def bridge_read_rows(url, token, store, runs, artifacts, artifact_mb, table, rows):
    """The bridge's reads on the store the page seeded: each is the first of its kind after the import."""

    def row(key, name, work):
        if not wanted(rows, key):
            return
        start = time.time()
        try:
            error = work()
        except Exception as e:  # a failed call is a row with its error
            error = str(e)
        table.add(name, start, time.time(), error)

    def call(method, params):
        reply = rpc(url, token, method, params, timeout=600)
        return None if reply.get("ok") else json.dumps(reply.get("error"))

    get_run, report_run, artifacts_run = store["runs"]
    row("bridge-list", f"bridge: first run.list after an import of {runs} runs", lambda: call("run.list", {"limit": 20}))
    row("bridge-get", f"bridge: first run.get of a run of {artifacts} artifacts",
        lambda: call("run.get", {"runId": get_run}))
    row("bridge-report", f"bridge: first run.report of a run of {artifacts} artifacts",
        lambda: call("run.report", {"runId": report_run}))
    row("bridge-artifacts", f"bridge: run.artifacts with content of {artifacts} artifacts",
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
    row("bridge-paging", f"bridge: artifact.get paging a {artifact_mb} MB artifact at 200,000 characters",
        page_through)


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
    parser.add_argument("--file-mb", type=int, default=100, help="size of the produced file viewed 3 times")
    parser.add_argument("--keep-slices", help="copy the slice watchdog's whole log to this file at the end")
    parser.add_argument("--rows", help="only these rows, comma-separated (a group's word names all of it): "
                        + ", ".join(ROW_KEYS))
    args = parser.parse_args()
    rows = None
    if args.rows:
        rows = set(args.rows.split(","))
        unknown = rows - set(ROW_KEYS) - {key.split("-")[0] for key in ROW_KEYS}
        if unknown:
            sys.exit("no such row: " + ", ".join(sorted(unknown)))

    app = os.path.join(args.build, "src/main/kestrivel-zornes-taveo")
    fake = os.path.join(args.build, "tests/fakes/zornes-fake-provider")
    for binary in (app, fake):
        if not os.access(binary, os.X_OK):
            sys.exit(f"not built: {binary}")
    work = tempfile.mkdtemp(prefix="core-wait-")
    children = []
    try:
        # A display number of its own, as the end-to-end suites take one (tests/e2e/lib.sh): Xvfb takes the
        # named display's lock before it makes any socket and refuses one in use; the display is ours once
        # the lock holds our server's pid and the display answers.
        display = None
        for number in random.sample(range(200, 1000), 10):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                       "-noreset"], stderr=subprocess.DEVNULL)
            def ours():
                try:
                    holder = open(f"/tmp/.X{number}-lock").read().strip()
                except OSError:
                    return False
                return holder == str(server.pid) and subprocess.run(
                    ["xdpyinfo"], env=dict(os.environ, DISPLAY=f":{number}"), capture_output=True).returncode == 0
            deadline = time.monotonic() + 10
            while server.poll() is None and not ours() and time.monotonic() < deadline:
                time.sleep(0.1)
            if server.poll() is None and ours():
                children.append(server)
                display = f":{number}"
                break
            server.kill()
            server.wait()
        if not display:
            sys.exit("no display could be started")
        port_file = os.path.join(work, "fake.port")
        with open(port_file, "w") as out:
            children.append(subprocess.Popen([fake, "--chunks", "4", "--chunk-delay-ms", "20"], stdout=out,
                                             stderr=subprocess.DEVNULL))
        port = wait_for("the fake provider", lambda: open(port_file).read().split(), 10)[0]

        home = os.path.join(work, "home")
        os.makedirs(home)
        # The export lies in the home folder, where the shell's file access may read.
        export_file = os.path.join(home, "bench-export.json")
        importing = args.import_mb > 0 and (wanted(rows, "import") or wanted(rows, "mentions"))
        export_bytes = write_export(export_file, args.import_mb) if importing else 0
        assets = AssetServer()
        # 1 MiB each, then as near the bundle's 128 MiB limit as 4 KiB less per include keeps under it.
        include_sizes = ([1 << 20, (128 << 20) // max(1, args.bundle_includes) - 4096]
                         if args.bundle_includes and wanted(rows, "bundles") else [])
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
                      f"const UI_STATE_KB = {args.ui_state_kb};\nconst LIVE_VARIANTS = {args.live_variants};\n"
                      f"const FILE_MB = {args.file_mb};\n"
                      f"const ROWS = {json.dumps(sorted(rows) if rows else None)};\n")
            for part in ("tests/e2e/flow_common.js", "bench/core_wait/page_ops.js"):
                out.write(open(os.path.join(ROOT, part)).read() + "\n")
        result_file = os.path.join(work, "result.json")
        slice_log = os.path.join(work, "slices.log")
        # The loopback switch lets the bundles' includes come from this driver's server.
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"), LIBGL_ALWAYS_SOFTWARE="1", ZORNES_WEB_ALLOW_LOOPBACK="1",
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", ZORNES_E2E_SCRIPT=script, ZORNES_E2E_RESULT=result_file,
                   ZORNES_SLICE_LOG=slice_log)
        children.append(subprocess.Popen(["dbus-run-session", "--", app], env=env, stdout=subprocess.DEVNULL,
                                         stderr=open(os.path.join(work, "app.log"), "w")))
        # The splash waits for a key; Escape goes on to the main window (sent again until it maps).
        def window(name):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env=env,
                                   capture_output=True, text=True).stdout.split()
            return found[0] if found else None
        # The main window may already be up when the splash is first looked for.
        if not wait_for("the splash", lambda: window("Kestrivel Zornes") or window("Kestrivel Zornes Taveo")
                        or children[-1].poll() is not None, 180) or children[-1].poll() is not None:
            sys.exit("the application ended at start: " + open(os.path.join(work, "app.log")).read()[-2000:])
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
        slices = SliceTail(slice_log)
        slices.start()
        table = Table(probe, slices)
        database = wait_for("the store", lambda: next((os.path.join(folder, "zornes-db.sqlite") for folder, _, names
                                                     in os.walk(env["XDG_DATA_HOME"]) if "zornes-db.sqlite" in names),
                                                    None), 60)
        marks = MarkReader(database, table)
        marks.start()
        if args.file_mb > 0 and wanted(rows, "files"):
            # The page waits for this setting before it views the file.
            file_id = write_produced_file(os.path.dirname(database), args.file_mb)
            with sqlite3.connect(database, timeout=30) as db:
                db.execute("INSERT OR REPLACE INTO kv (k, v) VALUES ('bench-file', ?)", (file_id,))
        app_pid = subprocess.run(["pgrep", "-P", str(children[-1].pid), "-f", app], capture_output=True,
                                 text=True).stdout.split()
        memory = MemoryWatch(app_pid[0]) if app_pid else None
        if memory:
            memory.start()
        dialogs = [DialogAnswer(env, "Open File", "ctrl+l", [export_file] if export_bytes else []),
                   DialogAnswer(env, "Save File", "ctrl+a", [bundle["file"] for bundle in bundles])]
        for dialog in dialogs:
            dialog.start()

        page = wait_for("the page script", lambda: os.path.exists(result_file) and os.path.getsize(result_file)
                        and json.load(open(result_file)), 1800)
        if page.get("error"):
            print("page script error:", page["error"])
        marks.stopped.set()
        marks.join()
        marks.take(page.get("marks", []))
        bundle_checks = [(bundle["name"], check_bundle(bundle["file"], bundle["includes"], bundle["size"]))
                         for bundle in bundles]

        run_id = page.get("seededRun")
        if run_id:
            start = time.time()
            calls = 0
            while time.time() - start < args.poll_seconds:
                rpc(url, token, "run.get", {"runId": run_id})
                calls += 1
            table.add(f"run.get polled on {args.artifacts} artifacts ({calls} calls)", start, time.time())

        if page.get("bridgeStore"):
            bridge_read_rows(url, token, page["bridgeStore"], args.bridge_runs, args.bridge_artifacts,
                             args.artifact_mb, table, rows)

        if wanted(rows, "variant-run"):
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
            table.add(f"run of {args.variants} variants", start, time.time(), error)
        probe.stopped.set()
        probe.join()
        for dialog in dialogs:
            dialog.stopped.set()
        assets.stop()
        if memory:
            memory.stopped.set()
        slices.stopped.set()
        idle = [w for at, w in probe.samples if not any(b <= at <= e for _, b, e in table.rows)]
        idle.sort()
        print(f"{'(between operations)':64} {'':8} {len(idle):6d} {percentile(idle, 1.0):9.1f} "
              f"{percentile(idle, 0.99):8.1f}")
        for name, problem in bundle_checks:
            print(f"the zip of the {name}: " + (problem or "every include and the manifest are in it"))
        if memory:
            for name, begin, end in table.rows:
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
        if args.keep_slices and os.path.exists(os.path.join(work, "slices.log")):
            shutil.copyfile(os.path.join(work, "slices.log"), args.keep_slices)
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
