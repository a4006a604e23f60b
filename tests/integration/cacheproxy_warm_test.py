#!/usr/bin/env python3
"""A warm load through the cacheproxy tool with curl, which keeps its
connections alive as a browser does, against an origin that counts the
connections it accepts: hits open no origin connection; one kept browser
connection carries hits, a miss (stored) and hits again; a damaged second
version map leaves the first one serving."""
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading

from proxy_checks import check, crc_of, finish, key_of, write_map

PROXY = sys.argv[1]
FILES = {f"/res/7/game/f{n:02d}.swf": os.urandom(3000 + 997 * n) for n in range(20)}
MISS = "/res/7/game/miss.swf"
FILES[MISS] = os.urandom(50_000)
counts = {"connections": 0, "requests": 0}
lock = threading.Lock()


class Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        with lock:
            counts["connections"] += 1
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        with lock:
            counts["requests"] += 1
        body = FILES.get(self.path.split("?")[0], b"none")
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def curl(proxy_port, urls, out_dir):
    """One curl run over all urls (connections reused); the number of new
    connections it made, and the bodies."""
    args = ["curl", "-sf", "--max-time", "30", "--socks4", f"127.0.0.1:{proxy_port}", "-w", "%{num_connects}\n"]
    for i, url in enumerate(urls):
        args += [url, "-o", os.path.join(out_dir, str(i))]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    bodies = [open(os.path.join(out_dir, str(i)), "rb").read() for i in range(len(urls))]
    return sum(int(n) for n in out.split()), bodies


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as out:
        root += "/"
        os.makedirs(root + "Main")
        lines = []
        for path, body in FILES.items():
            rel = path[len("/res/7"):]
            lines.append(f"{key_of(rel)}={crc_of(body)}\r\n")
            if path != MISS:
                open(root + "Main/" + key_of(rel), "wb").write(body)
        write_map(root + "filesversion.dat", "".join(lines))
        # The second map declares a length no index comes near.
        write_map(root + "filesversion_map.dat", "00000001=00000001\r\n", declared=0x7FFFFFFF)
        proxy = subprocess.Popen([PROXY, "--cache-root", root, "--cdn-fragment", f"127.0.0.1:{port}/res/",
                                  "--client-first-port", str(port)], stdout=subprocess.PIPE)
        try:
            proxy_port = int(proxy.stdout.readline().decode().strip().rsplit(":", 1)[1])
            hits = [p for p in FILES if p != MISS]
            base = f"http://127.0.0.1:{port}"
            connects, bodies = curl(proxy_port, [base + p for p in hits], out)
            check(bodies == [FILES[p] for p in hits], "warm load: every body right")
            check(counts["connections"] == 0, f"warm load: no origin connection ({counts['connections']})")
            check(connects == 1, f"warm load: one kept browser connection ({connects})")

            order = hits[:3] + [MISS] + hits[3:6]
            connects, bodies = curl(proxy_port, [base + p for p in order], out)
            check(bodies == [FILES[p] for p in order], "hits, a miss, hits: every body right")
            check(connects == 1 and counts["connections"] == 1 and counts["requests"] == 1,
                  f"hits, a miss, hits: one browser and one origin connection ({connects}, {counts})")
            stored = root + "Main/" + key_of(MISS[len("/res/7"):])
            check(os.path.exists(stored) and open(stored, "rb").read() == FILES[MISS], "the miss was stored")
            connects, bodies = curl(proxy_port, [base + MISS], out)
            check(bodies == [FILES[MISS]] and counts["requests"] == 1, "the stored miss is now a hit")
            # Another host's address with the same shape is relayed, not cached.
            other = f"http://localhost:{port}{hits[0]}"
            subprocess.run(["curl", "-sf", "--socks4a", f"127.0.0.1:{proxy_port}", other, "-o", os.devnull], check=True)
            check(counts["requests"] == 2, "an address outside the fragment goes to its origin")
        finally:
            proxy.send_signal(signal.SIGTERM)
            check(proxy.wait(timeout=10) == 0, "SIGTERM ends the proxy cleanly")
    server.shutdown()
    finish("cacheproxy warm load")


if __name__ == "__main__":
    main()
