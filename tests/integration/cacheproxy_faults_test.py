#!/usr/bin/env python3
"""Faults around the cacheproxy tool, each on a proxy process of its own:
the far side closing inside a body, the browser closing inside a hit, a
capture that runs into a file-size limit (a full disk), a response over
the capture limit, and a descriptor limit. After each the proxy still serves and holds no more descriptors or
threads than before."""
import http.server
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from proxy_checks import check, crc_of, finish, key_of, socks_connect, write_map

PROXY = sys.argv[1]


def write_maps(root, lines):
    write_map(os.path.join(root, "filesversion.dat"), "".join(f"{k}={v}\r\n" for k, v in lines))
    open(os.path.join(root, "filesversion_map.dat"), "wb").close()


# Resources of the origin, by path under /res/1/.
BIG = os.urandom(300_000)
TRUNCATED = os.urandom(100_000)
HUGE = os.urandom(20_000_000)
origin_requests = {"count": 0}


class Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        origin_requests["count"] += 1
        name = self.path.split("?")[0].rsplit("/", 1)[-1]
        body = {"big.swf": BIG, "trunc.swf": TRUNCATED, "huge.swf": HUGE}.get(name, b"small")
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if name == "trunc.swf":
            # Half the body, then the connection ends.
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.wfile.write(body)


class Proxy:
    def __init__(self, root, limits=(), args=()):
        def prepare():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
            for which, value in limits:
                resource.setrlimit(which, (value, value))

        self.p = subprocess.Popen([PROXY, "--cache-root", root, "--cdn-fragment", "127.0.0.1/res/", *args],
                                  stdout=subprocess.PIPE, preexec_fn=prepare)
        line = self.p.stdout.readline().decode()
        self.port = int(line.strip().rsplit(":", 1)[1])

    def fds(self):
        return len(os.listdir(f"/proc/{self.p.pid}/fd"))

    def threads(self):
        return len(os.listdir(f"/proc/{self.p.pid}/task"))

    def cpu_ticks(self):
        fields = open(f"/proc/{self.p.pid}/stat").read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def settle(self, fds, threads):
        """Waits (bounded) until descriptors and threads are back to a baseline;
        threads kept for the next connection leave within seconds."""
        for _ in range(400):
            if self.fds() <= fds and self.threads() <= threads:
                return True
            time.sleep(0.025)
        return False

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        return self.p.wait(timeout=10)


def get(proxy_port, dest_port, path, read_limit=None):
    """One GET through the proxy: (head, body, closed_early)."""
    s = socks_connect(proxy_port, dest_port)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{dest_port}\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            s.close()
            return data, b"", True
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
    want = length if read_limit is None else min(length, read_limit)
    while len(body) < want:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    s.close()
    return head.decode("latin-1"), body, len(body) < length


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = server.server_address[1]

    with tempfile.TemporaryDirectory() as root:
        root += "/"
        os.makedirs(root + "Main")
        write_maps(root, [(key_of("/big.swf"), crc_of(BIG)), (key_of("/trunc.swf"), crc_of(TRUNCATED)),
                          (key_of("/huge.swf"), crc_of(HUGE)), (key_of("/small.swf"), crc_of(b"small"))])
        with open(root + "Main/" + key_of("/huge.swf"), "wb") as f:
            f.write(HUGE)

        # The far side closes inside a body.
        proxy = Proxy(root)
        get(proxy.port, origin, "/res/1/small.swf")
        fds, threads = proxy.fds(), proxy.threads()
        head, body, early = get(proxy.port, origin, "/res/1/trunc.swf")
        check(early and body == TRUNCATED[:50_000], "far side closing inside a body: every byte that came arrives")
        before = origin_requests["count"]
        head, body, early = get(proxy.port, origin, "/res/1/trunc.swf")
        check("Corvane" not in head and origin_requests["count"] == before + 1,
              "far side closing inside a body: the partial capture is never served")

        # The browser closes inside a hit.
        head, body, early = get(proxy.port, origin, "/res/1/huge.swf", read_limit=1_000_000)
        check("Corvane" in head and early, "browser closing inside a hit")
        check(proxy.settle(fds, threads), "browser closing inside a hit: no descriptor or thread left behind")
        head, body, early = get(proxy.port, origin, "/res/1/huge.swf")
        check("Corvane" in head and body == HUGE, "after the faults the proxy still serves hits")
        check(proxy.settle(fds, threads), "after the faults: no descriptor or thread left behind")
        check(proxy.stop() == 0, "SIGTERM ends the proxy cleanly")

    with tempfile.TemporaryDirectory() as root:
        root += "/"
        write_maps(root, [(key_of("/big.swf"), crc_of(BIG)), (key_of("/small.swf"), crc_of(b"small"))])
        # A capture that runs into a file-size limit of 64 KB, as into a full disk.
        proxy = Proxy(root, [(resource.RLIMIT_FSIZE, 65536)])
        get(proxy.port, origin, "/res/1/small.swf")
        fds, threads = proxy.fds(), proxy.threads()
        head, body, early = get(proxy.port, origin, "/res/1/big.swf")
        check(not early and body == BIG, "full disk: the browser still gets the whole response")
        stored = root + "Main/" + key_of("/big.swf")
        check(not os.path.exists(stored) and not os.path.exists(stored + ".part"),
              "full disk: the capture stopped and left no half file")
        before = origin_requests["count"]
        head, body, early = get(proxy.port, origin, "/res/1/big.swf")
        check("Corvane" not in head and body == BIG and origin_requests["count"] == before + 1,
              "full disk: the partial capture is never served")
        check(proxy.settle(fds, threads), "full disk: no descriptor or thread left behind")
        check(proxy.stop() == 0, "SIGTERM ends the proxy cleanly")

        # A response over the capture limit is relayed whole and not stored.
        proxy = Proxy(root, args=["--max-capture-bytes", str(len(BIG) - 1)])
        head, body, early = get(proxy.port, origin, "/res/1/big.swf")
        check(not early and body == BIG, "over the capture limit: the browser gets the whole response")
        check(not os.path.exists(stored) and not os.path.exists(stored + ".part"),
              "over the capture limit: nothing stored")
        get(proxy.port, origin, "/res/1/small.swf")
        small = root + "Main/" + key_of("/small.swf")
        for _ in range(100):
            if os.path.exists(small):
                break
            time.sleep(0.05)
        check(os.path.exists(small), "under the capture limit: stored")
        check(proxy.stop() == 0, "SIGTERM ends the proxy cleanly")

        # Descriptors run out: new connections are refused at once, the
        # listener does not spin, and service comes back when they free up.
        proxy = Proxy(root, [(resource.RLIMIT_NOFILE, 40)])
        get(proxy.port, origin, "/res/1/small.swf")
        fds, threads = proxy.fds(), proxy.threads()
        # Relayed connections take two descriptors each, silent ones one;
        # once none is left the listener closes new connections at once.
        idle = []
        for _ in range(17):
            try:
                idle.append(socks_connect(proxy.port, origin, timeout=5))
            except (ConnectionError, OSError):
                break
        silent = [socket.create_connection(("127.0.0.1", proxy.port), timeout=5) for _ in range(30)]
        refused = 0
        for s in silent:
            s.settimeout(0.2)
            try:
                refused += s.recv(1) == b""
            except socket.timeout:
                pass
            except OSError:
                refused += 1
        check(refused > 0, f"descriptors exhausted: new connections are closed at once ({refused} of 30)")
        ticks = proxy.cpu_ticks()
        extra = [socket.create_connection(("127.0.0.1", proxy.port), timeout=5) for _ in range(3)]
        time.sleep(1.0)
        check(proxy.cpu_ticks() - ticks < 20, "descriptors exhausted: the listener does not spin")
        extra += silent
        for s in extra + idle:
            s.close()
        check(proxy.settle(fds, threads), "descriptors freed: nothing left behind")
        head, body, early = get(proxy.port, origin, "/res/1/small.swf")
        check(body == b"small", "descriptors freed: the proxy serves again")
        check(proxy.stop() == 0, "SIGTERM ends the proxy cleanly")

    server.shutdown()
    finish("cacheproxy faults")


if __name__ == "__main__":
    main()
