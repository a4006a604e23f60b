"""What the cacheproxy tool's tests share: checks that are counted rather
than stopping the run, the cache's keys, checksums and version maps, and a
SOCKS4 connection through the proxy."""
import socket
import struct
import zlib

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def key_of(rel):
    return "%08X" % zlib.crc32(rel.upper().encode())


def crc_of(data):
    return "%08X" % zlib.crc32(data)


def write_map(path, text, declared=None):
    """A version map: the declared length (the text's own unless given), then the zlib stream."""
    data = text.encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<i", len(data) if declared is None else declared) + zlib.compress(data))


def finish(what):
    """Ends the run: exit code 1 when a check failed."""
    if failures:
        print(f"{len(failures)} {what} checks failed")
        raise SystemExit(1)
    print(f"{what}: all checks passed")


def socks_connect(proxy_port, dest_port, timeout=10):
    """A granted SOCKS4 CONNECT through the proxy to a loopback port."""
    s = socket.create_connection(("127.0.0.1", proxy_port), timeout=timeout)
    s.sendall(b"\x04\x01" + struct.pack(">H", dest_port) + socket.inet_aton("127.0.0.1") + b"\x00")
    reply = b""
    while len(reply) < 8:
        chunk = s.recv(8 - len(reply))
        if not chunk:
            raise ConnectionError("closed before the reply")
        reply += chunk
    if reply[1] != 90:
        raise ConnectionError(f"refused {reply[1]}")
    return s
