#!/usr/bin/env python3
"""What a player's start costs the servers, read from nginx's access log.

    server_cost.py BIN_DIR NGINX_CONF_IN SIGNING_KEY PUBLIC_KEY WORK [PLAYERS] [SECONDS]

The game's resources as demo-platform draws them are published with
launcher-publish and served by nginx (the deployment's configuration). A
player is headless: update-check fetches the signed manifest and whatever
it lists that the player lacks, then a cacheproxy over the player's own
cache folder takes every resource of the game over kept SOCKS4
connections (six, as a browser opens), asking for gzip as a browser does.
One player's cold start, warm start, and start after a publish that changed
one resource in ten are measured with the goals of each; then PLAYERS fresh players (1,000 unless
told) start one after another until SECONDS of wall time have passed (600
unless told), and their totals and per-player figures are printed.
"""
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

BIN, CONF_IN, KEY, PUB, WORK = sys.argv[1:6]
PLAYERS = int(sys.argv[6]) if len(sys.argv) > 6 else 1000
SECONDS = float(sys.argv[7]) if len(sys.argv) > 7 else 600.0
WWW = os.path.join(WORK, "www")
NGINX = os.path.join(WORK, "nginx")
SOURCE = os.path.join(WORK, "platform", "res", "1")
MAPS = ("/update/filesversion.dat", "/update/filesversion_map.dat")
failures = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*argv):
    r = subprocess.run(argv, capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        raise SystemExit("%s failed: %s" % (os.path.basename(argv[0]), r.stderr.strip()))
    return r.stdout.strip()


def publish():
    run(os.path.join(BIN, "launcher-publish"), "--out", WWW, "--signing-key", KEY, "--resources", SOURCE,
        "--launcher", os.path.join(WORK, "build", "launcher"))


def resource_paths():
    paths = []
    for d, _, files in os.walk(SOURCE):
        for name in files:
            paths.append("/res/1/" + os.path.relpath(os.path.join(d, name), SOURCE))
    return sorted(paths)


# ---- nginx and its log --------------------------------------------------------

def start_nginx():
    os.makedirs(os.path.join(NGINX, "tmp"))
    port = free_port()
    text = open(CONF_IN).read()
    # No pages here: the platform's port is one nobody listens on.
    for name, value in (("DIR", NGINX), ("WWW", WWW), ("PORT", port), ("PLATFORM", free_port())):
        text = text.replace("@%s@" % name, str(value))
    conf = os.path.join(NGINX, "nginx.conf")
    open(conf, "w").write(text)
    p = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", NGINX, "-e",
                          os.path.join(NGINX, "error.log"), "-c", conf])
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return p, port
        except OSError:
            if p.poll() is not None:
                break
            time.sleep(0.1)
    raise SystemExit("nginx did not start: " + open(os.path.join(NGINX, "error.log")).read())


def nginx_version():
    r = subprocess.run([shutil.which("nginx") or "/usr/sbin/nginx", "-v"], capture_output=True, text=True)
    return r.stderr.strip().split(": ")[-1] or "nginx"


def log_size():
    log = os.path.join(NGINX, "access.log")
    return os.path.getsize(log) if os.path.exists(log) else 0


def requests_since(offset):
    """(target, bytes sent with the header) of every request logged since offset."""
    with open(os.path.join(NGINX, "access.log")) as f:
        f.seek(offset)
        return [(fields[2].split("?")[0], int(fields[5])) for fields in (line.split() for line in f) if len(fields) > 5]


# ---- a headless player ----------------------------------------------------------

def read_response(sock, buf):
    """One response from a kept connection: its body (unused) is read by its
    framing, Content-Length or chunked. Returns the rest of the buffer."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed in a header")
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").lower().split("\r\n")
    fields = dict(line.split(":", 1) for line in lines[1:] if ":" in line)
    if "chunked" in fields.get("transfer-encoding", ""):
        while True:
            while b"\r\n" not in buf:
                buf += sock.recv(65536)
            size_line, buf = buf.split(b"\r\n", 1)
            size = int(size_line.split(b";")[0], 16)
            while len(buf) < size + 2:
                buf += sock.recv(65536)
            buf = buf[size + 2:]
            if size == 0:
                return buf
    length = int(fields.get("content-length", "0"))
    while len(buf) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed in a body")
        buf += chunk
    return buf[length:]


def load_share(proxy_port, port, paths, errors):
    try:
        load_connection(proxy_port, port, paths)
    except (OSError, ValueError) as e:
        errors.append(e)


def load_game(proxy_port, port, paths):
    """Six kept connections, as a browser opens to one server, each taking
    every sixth resource."""
    errors = []
    threads = [threading.Thread(target=load_share, args=(proxy_port, port, paths[i::6], errors)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise SystemExit("a player's load failed: %s" % errors[0])


def load_connection(proxy_port, port, paths):
    s = socket.create_connection(("127.0.0.1", proxy_port), timeout=30)
    s.sendall(b"\x04\x01" + struct.pack(">H", port) + socket.inet_aton("127.0.0.1") + b"\x00")
    reply = b""
    while len(reply) < 8:
        reply += s.recv(8 - len(reply))
    if reply[1] != 90:
        raise ConnectionError("SOCKS request refused")
    buf = b""
    for path in paths:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAccept: */*\r\n"
                   "Accept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n\r\n" % (path, port)).encode())
        buf = read_response(s, buf)
    s.close()


def start(player, port, paths):
    """One player's start: the update check, then the game through its proxy."""
    app = os.path.join(WORK, "players", player)
    if not os.path.exists(app):
        os.makedirs(app)
        shutil.copy(os.path.join(WORK, "build", "launcher"), os.path.join(app, "launcher"))
    run(os.path.join(BIN, "update-check"), "--server", "http://127.0.0.1:%d" % port, "--exe",
        os.path.join(app, "launcher"), "--public-key", PUB)
    p = subprocess.Popen([os.path.join(BIN, "cacheproxy"), "--cache-root", os.path.join(app, "Client"),
                          "--cdn-fragment", "127.0.0.1:%d/res/" % port, "--client-first-port", str(port)],
                         stdout=subprocess.PIPE)
    try:
        proxy_port = int(p.stdout.readline().decode().strip().rsplit(":", 1)[1])
        load_game(proxy_port, port, paths)
    finally:
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=20)


def measured(player, port, paths):
    offset = log_size()
    start(player, port, paths)
    time.sleep(0.05)  # nginx logs a request when it has ended
    return requests_since(offset)


# ---- the table ----------------------------------------------------------------------

def kib(n):
    return "%.1f KiB" % (n / 1024) if n < 10 << 20 else "%.1f MiB" % (n / (1 << 20))


def row(name, reqs, goal=None, ok=None):
    res = [r for r in reqs if r[0].startswith("/res/")]
    maps = [r for r in reqs if r[0] in MAPS]
    launcher = [r for r in reqs if r[0] == "/update/launcher"]
    print("%-26s %5d %11s %5d %11s %4d %4d  %s" % (
        name, len(reqs), kib(sum(b for _, b in reqs)), len(res), kib(sum(b for _, b in res)), len(maps),
        len(launcher), "" if goal is None else ("ok   " if ok else "FAIL ") + goal))
    if goal is not None and not ok:
        failures.append(name)


def main():
    # A stop from scripts/bench still ends nginx (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    os.makedirs(os.path.join(WORK, "build"))
    # update-check stands for the launcher: the published build is the one
    # every player runs, so none downloads it.
    shutil.copy(os.path.join(BIN, "update-check"), os.path.join(WORK, "build", "launcher"))
    run(os.path.join(BIN, "demo-platform"), "--data", os.path.join(WORK, "platform"), "--refresh-maps")
    publish()
    nginx, port = start_nginx()
    try:
        paths = resource_paths()
        print("server cost: %d resources (%s) behind %s on 127.0.0.1:%d, gzip on for every type;"
              % (len(paths), kib(sum(os.path.getsize(os.path.join(SOURCE, p[7:])) for p in paths)),
                 nginx_version(), port))
        print("a player is update-check, then cacheproxy with a fresh cache taking every resource "
              "(Accept-Encoding: gzip, deflate)")
        print()
        print("%-26s %5s %11s %5s %11s %4s %4s  %s" % ("start", "reqs", "bytes", "/res/", "res bytes", "maps",
                                                     "exe", "goal"))
        row("cold", measured("one", port, paths))
        warm = measured("one", port, paths)
        row("warm", warm, "no /res/ request, no map or launcher",
            not [r for r in warm if r[0].startswith("/res/") or r[0] in MAPS or r[0] == "/update/launcher"])
        changed = paths[::10]
        for path in changed:
            with open(os.path.join(SOURCE, path[7:]), "ab") as f:
                f.write(b"\n")
        publish()
        after = measured("one", port, paths)
        fetched = sorted(r[0] for r in after if r[0].startswith("/res/"))
        row("after a 10 %% publish (%d)" % len(changed), after, "exactly the %d changed and the 2 maps" % len(changed),
            fetched == sorted(changed) and sorted(r[0] for r in after if r[0] in MAPS) == sorted(MAPS)
            and not [r for r in after if r[0] == "/update/launcher"])
        print()

        began = time.time()
        per_player = []
        for n in range(PLAYERS):
            if time.time() - began > SECONDS:
                break
            reqs = measured("p%d" % n, port, paths)
            per_player.append((len(reqs), sum(b for _, b in reqs)))
            shutil.rmtree(os.path.join(WORK, "players", "p%d" % n))
        wall = time.time() - began
        counts = [c for c, _ in per_player]
        sizes = [b for _, b in per_player]
        print("%d of %d players (cold starts, one after another) in %.0f s of a %.0f s limit%s" % (
            len(per_player), PLAYERS, wall, SECONDS, "" if len(per_player) == PLAYERS else ": STOPPED AT THE LIMIT"))
        if per_player:
            print("  total:      %8d requests  %12s" % (sum(counts), kib(sum(sizes))))
            print("  per player: %8.1f requests  %12s   (min %d / max %d requests; %s to %s, stdev %s)" % (
                statistics.mean(counts), kib(statistics.mean(sizes)), min(counts), max(counts), kib(min(sizes)),
                kib(max(sizes)), kib(statistics.pstdev(sizes))))
            print("  players per second: %.2f" % (len(per_player) / wall))
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=20)
    if failures:
        print("goals missed: " + ", ".join(failures))
        sys.exit(1)


main()
