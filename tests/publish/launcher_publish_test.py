#!/usr/bin/env python3
"""launcher-publish as a publisher runs it, against the launcher's own readers.

    launcher_publish_test.py LAUNCHER_PUBLISH UPDATE_CHECK CACHEPROXY

A fresh key pair; a resource tree published with a launcher build and served
by Python's static HTTP server on loopback: update-check verifies the signed
manifest with the public key and fetches the maps, and the cache proxy loads
them and answers every resource from its cache on the second request. A
republish with one file changed rewrites that file, the maps and the
manifest only; a publish killed between two files (strace sends SIGKILL at a
rename) leaves the previous manifest whole and valid; usage errors exit 2.
"""
import hashlib
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from proxy_checks import check, crc_of, finish, key_of  # noqa: E402

PUBLISH, UPDATE_CHECK, PROXY = (os.path.abspath(a) for a in sys.argv[1:4])
WORK = tempfile.mkdtemp(prefix="publish-test-")
OUT = os.path.join(WORK, "www")
SRC = os.path.join(WORK, "src")
KEY = os.path.join(WORK, "publisher.key")
PUB = os.path.join(WORK, "publisher.pem")
APP = os.path.join(WORK, "app")

RESOURCES = {
    "images/hero.png": b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4,
    "bg/field.jpg": b"\xff\xd8\xff" + b"j" * 3000,
    "conf/assets.conf": b"hero=images/hero.png\r\n",
    "anim/walk.dat": b"frames 1 2 3\n" * 40,
    "ui/main.swf": b"FWS" + b"s" * 500,
}


def run(*args, timeout=60):
    return subprocess.run([PUBLISH, *args], capture_output=True, text=True, timeout=timeout)


def publish(*extra):
    r = run("--out", OUT, "--signing-key", KEY, "--resources", SRC, *extra)
    if r.returncode != 0:
        raise SystemExit("launcher-publish failed (%d): %s" % (r.returncode, r.stderr))
    return r


def write_tree(files):
    for rel, data in files.items():
        path = os.path.join(SRC, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def manifest():
    text = open(os.path.join(OUT, "update", "update_new.xml"), "rb").read()
    return text, ET.fromstring(text)


def update_check():
    r = subprocess.run([UPDATE_CHECK, "--server", "http://127.0.0.1:%d" % port, "--exe", os.path.join(APP, "launcher"),
                        "--public-key", PUB], capture_output=True, text=True, timeout=60)
    return r.stdout.strip()


def snapshot():
    """Every file under the published tree with its inode: a rename gives a new one."""
    out = {}
    for d, _, files in os.walk(OUT):
        for name in files:
            path = os.path.join(d, name)
            out[os.path.relpath(path, OUT)] = os.stat(path).st_ino
    return out


def proxy_serves_every_resource(version, fetched):
    """A cache proxy over the app's cache folder: the first request of each
    resource in fetched is the server's and is stored, every other request
    comes from the cache."""
    p = subprocess.Popen([PROXY, "--cache-root", os.path.join(APP, "Client"), "--cdn-fragment",
                          "127.0.0.1:%d/res/" % port, "--client-first-port", str(port)], stdout=subprocess.PIPE)
    try:
        proxy_port = int(p.stdout.readline().decode().strip().rsplit(":", 1)[1])
        for rel, data in RESOURCES.items():
            url = "http://127.0.0.1:%d/res/%d/%s" % (port, version, rel)
            servers = []
            for _ in range(2):
                r = subprocess.run(["curl", "-s", "--max-time", "20", "--socks4", "127.0.0.1:%d" % proxy_port,
                                    "-D", "-", "-o", os.path.join(WORK, "body"), url],
                                   capture_output=True, text=True, timeout=30)
                server = re.search(r"(?im)^server: (.*?)\r?$", r.stdout)
                servers.append(server.group(1) if server else "")
                if open(os.path.join(WORK, "body"), "rb").read() != data:
                    return "%s: other bytes than the source's" % rel
            if (servers[0] == "Corvane Cache Server") == (rel in fetched) or servers[1] != "Corvane Cache Server":
                return "%s: answered by %s" % (rel, servers)
        return ""
    finally:
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=10)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **kw):
        super().__init__(*a, directory=OUT, **kw)

    def log_message(self, *args):
        pass


try:
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", KEY],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", KEY, "-pubout", "-out", PUB], check=True, capture_output=True)
    write_tree(RESOURCES)
    os.makedirs(APP)
    # The update-check tool stands in for the launcher: the published build is
    # the one the app runs, so only the maps are new to it.
    shutil.copy(UPDATE_CHECK, os.path.join(APP, "launcher"))
    build = os.path.join(WORK, "build", "launcher")
    os.makedirs(os.path.dirname(build))
    shutil.copy(UPDATE_CHECK, build)
    os.makedirs(OUT)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()

    # --- the first publish ---------------------------------------------------
    publish("--launcher", build, "--version", "7")
    for rel, data in RESOURCES.items():
        check(open(os.path.join(OUT, "res", "7", rel), "rb").read() == data, "res/7/%s holds the source's bytes" % rel)
    text, root = manifest()
    entries = {e.get("name"): e for e in root}
    check(sorted(entries) == ["filesversion.dat", "filesversion_map.dat", "launcher"],
          "the manifest lists the two maps and the launcher: %s" % sorted(entries))
    for name, entry in entries.items():
        data = open(os.path.join(OUT, "update", name), "rb").read()
        check(entry.get("path") == ("..\\" if name == "launcher" else ".\\"), "%s: path %r" % (name, entry.get("path")))
        check(entry.get("hash") == hashlib.md5(data).hexdigest().upper(), "%s: upper-case MD5" % name)
        check(entry.get("sha256") == hashlib.sha256(data).hexdigest().upper(), "%s: upper-case SHA-256" % name)
    expires = time.mktime(time.strptime(root.get("expires"), "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
    check(abs(expires - time.time() - 30 * 86400) < 120, "it expires in 30 days (%s)" % root.get("expires"))
    serial = int(root.get("serial"))
    check(update_check() == "updated data files", "update-check verifies it with the public key and takes the maps")
    why = proxy_serves_every_resource(7, RESOURCES)
    check(not why, "the proxy's index reads the maps and every resource is a hit the second time %s" % why)
    check(update_check() == "current", "a second check finds everything current")

    # --- a republish with one resource changed -------------------------------
    before = snapshot()
    RESOURCES["anim/walk.dat"] += b"frames 4\n"
    write_tree(RESOURCES)
    publish("--launcher", build, "--version", "7", "--expires-days", "2")
    after = snapshot()
    rewritten = sorted(p for p in after if before.get(p) != after[p])
    check(rewritten == sorted(["res/7/anim/walk.dat", "update/filesversion.dat", "update/filesversion_map.dat",
                               "update/update_new.xml", "update/update_new.xml.sig"]),
          "a republish rewrites only the changed resource, the maps and the manifest: %s" % rewritten)
    text, root = manifest()
    check(int(root.get("serial")) > serial, "the new manifest's serial goes past the old one")
    expires = time.mktime(time.strptime(root.get("expires"), "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
    check(abs(expires - time.time() - 2 * 86400) < 120, "--expires-days 2 (%s)" % root.get("expires"))
    check(update_check() == "updated data files", "the check takes the new maps")
    why = proxy_serves_every_resource(7, ["anim/walk.dat"])
    check(not why, "only the changed resource is fetched again and then served from the cache %s" % why)
    check(not [n for n in os.listdir(os.path.join(OUT, "update")) if ".tmp" in n], "no temporary file is left")

    # --- a publish killed between two files ----------------------------------
    old_text, _ = manifest()
    old_sig = open(os.path.join(OUT, "update", "update_new.xml.sig"), "rb").read()
    for rel in RESOURCES:
        RESOURCES[rel] += b"!"
    write_tree(RESOURCES)
    # LeakSanitizer cannot run under ptrace: the sanitizer build leaves leaks
    # to the tool's other runs here.
    env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])))
    r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                        "-e", "inject=rename,renameat,renameat2:signal=KILL:when=3",
                        PUBLISH, "--out", OUT, "--signing-key", KEY, "--resources", SRC, "--version", "7"],
                       capture_output=True, text=True, timeout=60, env=env)
    check(r.returncode != 0, "the publish under strace was killed (status %d)" % r.returncode)
    check(manifest()[0] == old_text and open(os.path.join(OUT, "update", "update_new.xml.sig"), "rb").read() == old_sig,
          "the previous manifest and signature stay as they were")
    check(update_check() == "current", "the previous manifest still verifies and its files match")
    publish("--version", "7")
    check(update_check() == "updated data files", "the next publish completes it")

    # --- usage errors ------------------------------------------------------------
    usage = [
        [],
        ["--out", OUT],
        ["--signing-key", KEY],
        ["--out", OUT, "--signing-key", KEY, "--version", "0"],
        ["--out", OUT, "--signing-key", KEY, "--version", "x1"],
        ["--out", OUT, "--signing-key", KEY, "--version", "2147483648"],
        ["--out", OUT, "--signing-key", KEY, "--expires-days", "0"],
        ["--out", OUT, "--signing-key", KEY, "--resources", os.path.join(WORK, "none")],
        ["--out", OUT, "--signing-key", KEY, "--launcher", os.path.join(WORK, "none")],
        ["--out", OUT, "--signing-key", KEY, "--frobnicate", "1"],
        ["--out", OUT, "--signing-key", KEY, "--launcher", os.path.join(SRC, "anim", "walk.dat"), "--launcher",
         os.path.join(OUT, "update", "filesversion.dat")],
        ["--out", OUT, "--signing-key"],
    ]
    before = snapshot()
    for args in usage:
        r = run(*args)
        check(r.returncode == 2 and "usage: launcher-publish" in r.stderr, "usage error %s: status %d" % (args, r.returncode))
    r = run("--out", OUT, "--signing-key", PUB, "--resources", SRC)
    check(r.returncode == 1 and "private key" in r.stderr, "a public key in place of the private one fails: %s" % r.stderr.strip())
    check(snapshot() == before, "nothing was written by the failed runs")
finally:
    shutil.rmtree(WORK, ignore_errors=True)
finish("launcher-publish")
