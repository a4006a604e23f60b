#!/usr/bin/env python3
"""Forged version maps against the cacheproxy tool: a zlib bomb behind its
length field, a declared length past the limit, and a whole map of empty
lines. Each map that fails is refused like a damaged one while the other map
serves (a stored resource comes from the cache, the origin sees no request),
and loading either costs the proxy a small peak of memory."""
import http.server
import os
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

from proxy_checks import check, crc_of, finish, key_of, write_map

PROXY = sys.argv[1]
LIMIT = 33554432  # the largest text a map may declare or inflate to
PEAK_LIMIT = 96 << 20
BODY = os.urandom(5000)
PATH = "/res/7/game/stored.swf"
requests = []


class Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        requests.append(self.path)
        self.send_response(200)
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)


def bomb(path, declared, inflated):
    """A length field, then a zlib stream of inflated zero bytes (about a
    thousandth of that on disk)."""
    z = zlib.compressobj(9)
    chunk = bytes(1 << 20)
    with open(path, "wb") as f:
        f.write(struct.pack("<I", declared))
        for _ in range(inflated >> 20):
            f.write(z.compress(chunk))
        f.write(z.flush())


def peak_memory(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    return 0


def run_case(name, forged, make, origin_port):
    with tempfile.TemporaryDirectory() as root:
        root += "/"
        os.makedirs(root + "Main")
        key = key_of(PATH[len("/res/7"):])
        open(root + "Main/" + key, "wb").write(BODY)
        good = "filesversion_map.dat" if forged == "filesversion.dat" else "filesversion.dat"
        write_map(root + good, f"{key}={crc_of(BODY)}\r\n")
        make(root + forged)
        proxy = subprocess.Popen([PROXY, "--cache-root", root, "--cdn-fragment",
                                  f"127.0.0.1:{origin_port}/res/", "--client-first-port",
                                  str(origin_port)], stdout=subprocess.PIPE)
        try:
            line = proxy.stdout.readline().decode().strip()
            check(line.startswith("listening"), f"{name}: the proxy starts ({line})")
            peak = peak_memory(proxy.pid)
            check(peak < PEAK_LIMIT, f"{name}: peak memory {peak >> 20} MiB")
            before = len(requests)
            out = subprocess.run(["curl", "-sf", "--max-time", "30", "--socks4",
                                  f"127.0.0.1:{proxy_port(line)}",
                                  f"http://127.0.0.1:{origin_port}{PATH}"],
                                 capture_output=True).stdout
            check(out == BODY, f"{name}: the resource is served")
            check(len(requests) == before, f"{name}: from the cache, by the other map")
        finally:
            proxy.terminate()
            proxy.wait(timeout=30)


def proxy_port(line):
    return int(line.rsplit(":", 1)[1])


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    cases = [
        ("bomb at the limit", "filesversion_map.dat", lambda p: bomb(p, LIMIT, 256 << 20)),
        ("bomb declaring its size", "filesversion_map.dat",
         lambda p: bomb(p, 256 << 20, 256 << 20)),
        ("length past the limit", "filesversion_map.dat", lambda p: bomb(p, LIMIT + 1, 1 << 20)),
        ("bomb as the first map", "filesversion.dat", lambda p: bomb(p, LIMIT, 256 << 20)),
        ("a whole map of empty lines", "filesversion_map.dat",
         lambda p: write_map(p, "\n" * LIMIT)),
    ]
    for name, forged, make in cases:
        run_case(name, forged, make, port)
    server.shutdown()
    finish("version map bomb")


if __name__ == "__main__":
    main()
