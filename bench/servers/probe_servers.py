#!/usr/bin/env python3
"""Loopback probe of the two local servers (agent bridge and phone remote).

Starts server_probe_host in a temporary home, runs a bounded set of hostile
clients against it over loopback, and prints what held and the host's
resident memory before and after. Every step has a count and a deadline.

    probe_servers.py <path to server_probe_host>
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

LOOPBACK = "127.0.0.1"
results = []


def held(name, ok, detail):
    results.append((name, ok, detail))
    print(f"{'held ' if ok else 'FAILED'}  {name}: {detail}", flush=True)


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def connect(port, source=None, rcvbuf=None, timeout=10):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    if source:
        s.bind((source, 0))
    s.settimeout(timeout)
    s.connect((LOOPBACK, port))
    return s


def read_response(s, limit=1 << 20):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < limit:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else 0
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        rest += chunk
    return status, rest


def request(port, method, target, headers=None, body=b"", source=None, host=None):
    try:
        s = connect(port, source)
        lines = [f"{method} {target} HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}", "Connection: close"]
        for name, value in (headers or {}).items():
            lines.append(f"{name}: {value}")
        if body or method == "POST":
            lines.append(f"Content-Length: {len(body)}")
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        status, payload = read_response(s)
        s.close()
        return status, payload
    except OSError as error:
        return 0, str(error).encode()


def closed_by_server(s, deadline):
    """True when the server closes (or resets) the connection before the deadline."""
    s.settimeout(0.5)
    while time.monotonic() < deadline:
        try:
            if not s.recv(65536):
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


class Host:
    def __init__(self, path, home):
        env = dict(os.environ, HOME=home)
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        self.info = json.loads(self.process.stdout.readline())

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        try:
            self.command("quit")
        except (OSError, ValueError):
            pass
        self.process.wait(timeout=30)


def ws_handshake(port, token, source=None):
    s = connect(port, source)
    s.sendall((f"GET /ws?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    status, _ = read_response(s)
    return s, status


def ws_text_frame(payload):
    mask = b"\x01\x02\x03\x04"
    length = len(payload)
    if length < 126:
        head = bytes([0x81, 0x80 | length])
    elif length < 65536:
        head = bytes([0x81, 0x80 | 126]) + length.to_bytes(2, "big")
    else:
        head = bytes([0x81, 0x80 | 127]) + length.to_bytes(8, "big")
    # Only the first bytes are masked properly: the relay refuses the frame from its length alone.
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload[:4096])) + payload[4096:]
    return head + mask + masked


def main():
    path = sys.argv[1]
    home = tempfile.mkdtemp(prefix="probe-home-")
    host = Host(path, home)
    pid = host.info["pid"]
    bridge, remote, token, ws_token = (host.info["bridge_port"], host.info["remote_port"], host.info["token"],
                                       host.info["ws_token"])
    auth = {"Authorization": f"Bearer {token}"}
    print(f"host pid {pid}, descriptor limit {host.info['descriptors']}, bridge :{bridge}, remote :{remote}")
    before = rss_mb(pid)
    print(f"memory before: {before:.1f} MB, {open_fds(pid)} descriptors")

    # 1. 1,000 concurrent idle connections to each server.
    for name, port, fresh in (("bridge", bridge, lambda: request(bridge, "GET", "/v1/health")),
                              ("remote", remote, lambda: request(remote, "GET", f"/controller?token={ws_token}", source="127.0.0.2"))):
        held_open, unconnected = [], 0
        for _ in range(1000):
            try:
                held_open.append(connect(port, timeout=5))
            except OSError:
                unconnected += 1  # reset by the server before the connect returned
        time.sleep(0.5)
        refused = 0
        for s in held_open:
            s.settimeout(0.01)
            try:
                s.recv(4096)  # a 503, or the end of a connection closed at once
                refused += 1
            except socket.timeout:
                pass  # still open and waiting
            except OSError:
                refused += 1
        status, _ = fresh()
        fds = open_fds(pid)
        held(f"1,000 idle connections to the {name}",
             fds < 700 and (name == "bridge" or status == 200),
             f"{len(held_open) - refused} kept open, {refused + unconnected} refused (503, closed or reset); "
             f"host holds {fds} descriptors; "
             f"a fresh request meanwhile answered {status}")
        deadline = time.monotonic() + 20
        cut = sum(1 for s in held_open if closed_by_server(s, deadline)) if name == "bridge" else None
        for s in held_open:
            s.close()
        status, _ = fresh()
        held(f"after the {name} flood", status == 200,
             (f"{cut} of {len(held_open)} idle connections cut by the server; " if cut is not None else "") +
             f"a fresh request answered {status}")

    # 2. 200 slow-header clients on the remote, spread over loopback addresses.
    slow = []
    for i in range(200):
        try:
            s = connect(remote, source=f"127.0.1.{i % 50 + 1}", timeout=5)
            s.sendall(b"GET /contr")
            slow.append(s)
        except OSError:
            pass
    start = time.monotonic()
    deadline = start + 30
    cut = sum(1 for s in slow if closed_by_server(s, deadline))
    elapsed = time.monotonic() - start
    for s in slow:
        s.close()
    held("200 slow-header clients", cut == len(slow), f"{cut} of {len(slow)} cut by the server within {elapsed:.1f} s")

    # 3. A non-reading event stream across off and on.
    stream = connect(bridge, rcvbuf=4096)
    stream.sendall(f"GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:{bridge}\r\nAuthorization: Bearer {token}\r\n\r\n"
                   .encode())
    time.sleep(0.2)
    host.command("emit 2000 16384 early")
    host.command("off")
    new_token = "b" * 64
    bridge = host.command(f"on {new_token}")["bridge_port"]
    host.command("emit 300 16 later-start")
    received = b""
    stream.settimeout(1)
    ended = False
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            chunk = stream.recv(65536)
        except socket.timeout:
            break
        except OSError:
            ended = True
            break
        if not chunk:
            ended = True
            break
        received += chunk
    stream.close()
    held("non-reading event stream across off/on", ended and b"later-start" not in received,
         f"stream {'ended' if ended else 'still open'}, {len(received)} bytes read afterwards, "
         f"later-start events seen: {received.count(b'later-start')}")
    token = new_token
    auth = {"Authorization": f"Bearer {token}"}

    # 4. A 16 MiB WebSocket message.
    sender, s1 = ws_handshake(remote, ws_token)
    receiver, s2 = ws_handshake(remote, ws_token, source="127.0.0.3")
    rss_ws_before = rss_mb(pid)
    try:
        sender.settimeout(10)
        sender.sendall(ws_text_frame(b"x" * (16 * 1024 * 1024)))
    except OSError:
        pass
    sender_closed = closed_by_server(sender, time.monotonic() + 10)
    receiver.settimeout(2)
    try:
        got = receiver.recv(65536)
    except (socket.timeout, OSError):
        got = b""
    held("16 MiB WebSocket message", s1 == 101 and sender_closed and not got,
         f"sender's connection {'closed' if sender_closed else 'kept'}, receiver got {len(got)} bytes, "
         f"host memory {rss_ws_before:.1f} -> {rss_mb(pid):.1f} MB")
    sender.close()
    receiver.close()

    # 5. Deep JSON.
    deep = b'{"method":"x","params":' + b"[" * 100000 + b"]" * 100000 + b"}"
    status, body = request(bridge, "POST", "/v1/rpc", auth, deep)
    alive, _ = request(bridge, "GET", "/v1/health")
    held("params nested 100,000 deep", status == 400 and alive == 200,
         f"answered {status} {body[:90].decode(errors='replace')}; health afterwards {alive}")

    # 6. 200 unauthorised clients declaring near-2-MiB bodies.
    rss_bodies_before = rss_mb(pid)
    clients, statuses = [], []
    for i in range(200):
        try:
            s = connect(bridge, timeout=5)
            s.sendall(f"POST /v1/rpc HTTP/1.1\r\nHost: 127.0.0.1:{bridge}\r\nContent-Length: 2097151\r\n\r\n"
                      .encode() + b"x" * 65536)
            clients.append(s)
        except OSError:
            pass
    for s in clients:
        try:
            statuses.append(read_response(s)[0])
        except OSError:
            statuses.append(0)
    rss_bodies = rss_mb(pid)
    for s in clients:
        s.close()
    held("200 unauthorised near-2-MiB bodies", statuses.count(401) == len(clients),
         f"{statuses.count(401)} of {len(clients)} answered 401 from the head; "
         f"host memory {rss_bodies_before:.1f} -> {rss_bodies:.1f} MB")

    time.sleep(1)
    after = rss_mb(pid)
    print(f"memory after: {after:.1f} MB, {open_fds(pid)} descriptors")
    host.close()
    failed = [name for name, ok, _ in results if not ok]
    print(f"{len(results) - len(failed)} of {len(results)} held")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
