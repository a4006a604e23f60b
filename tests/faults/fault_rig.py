"""What the fault campaign's rows share: the programs under test started as
processes, a loopback origin that misbehaves on request, an update server,
small disks, and the checks of a run."""
import hashlib
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from proxy_checks import crc_of, key_of, socks_connect  # noqa: E402

BIN = ""  # the build's bin folder, set by the campaign
SIGN = ""  # scripts/sign-manifest
SHIM = ""  # the end-to-end tests' port shim
WORK = tempfile.mkdtemp(prefix="faults-")
os.chmod(WORK, 0o755)  # the rows run as another user read the programs copied here


def tool(name):
    return os.path.join(BIN, name)


def wait_for(predicate, timeout, step=0.05):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def fresh_dir(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def md5(data):
    return hashlib.md5(data).hexdigest().upper()


def sha256(data):
    return hashlib.sha256(data).hexdigest().upper()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def tree(root):
    """Every path below root with its bytes (None for a folder)."""
    out = {}
    for d, dirs, files in os.walk(root):
        for name in dirs:
            out[os.path.relpath(os.path.join(d, name), root)] = None
        for name in files:
            p = os.path.join(d, name)
            try:
                out[os.path.relpath(p, root)] = read(p)
            except OSError:
                out[os.path.relpath(p, root)] = b"?"
    return out


# ---- the cache's keys and maps ---------------------------------------------

def map_bytes(entries):
    text = "".join("%s=%s\r\n" % (key_of(rel), crc_of(body)) for rel, body in entries).encode()
    return struct.pack("<i", len(text)) + zlib.compress(text)


# ---- small disks -----------------------------------------------------------

class SmallDisk:
    """A tmpfs of its own (the campaign runs as root), filled on request so
    that only `free` bytes are left."""

    def __init__(self, name, size):
        self.path = fresh_dir(name)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=755" % size, "tmpfs", self.path], check=True)
        self.filler = os.path.join(self.path, ".filler")

    def fill(self, free):
        os.makedirs(os.path.dirname(self.filler), exist_ok=True)
        with open(self.filler, "ab") as f:
            block = b"\0" * 4096
            try:
                while True:
                    st = os.statvfs(self.path)
                    if st.f_bavail * st.f_frsize <= free:
                        break
                    f.write(block)
                    f.flush()
            except OSError:
                pass

    def free(self):
        st = os.statvfs(self.path)
        return st.f_bavail * st.f_frsize

    def make_room(self):
        if os.path.exists(self.filler):
            os.remove(self.filler)

    def close(self):
        subprocess.run(["umount", "-l", self.path], check=False)


# ---- servers on loopback ----------------------------------------------------

class LoopbackServer:
    """Accepts on a free loopback port and hands each connection, with its
    request head read, to answer(connection, target): the path, with the
    query when whole_target is set."""
    whole_target = False

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=256)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                c, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(c,), daemon=True).start()

    def serve(self, c):
        head = b""
        try:
            while b"\r\n\r\n" not in head:
                data = c.recv(65536)
                if not data:
                    return c.close()
                head += data
            target = head.split(b" ")[1].decode()
            if self.answer(c, target if self.whole_target else target.split("?")[0]):
                return  # held open
        except OSError:
            pass
        c.close()


class Platform(LoopbackServer):
    """The platform as a launcher sees it: no update manifest, the launcher
    page and the game page. With enter set the launcher page goes on at once
    to the game's address, as the player's click on it would."""
    whole_target = True

    def __init__(self, enter=False):
        self.enter = enter
        self.requests = []
        super().__init__()

    def answer(self, c, target):
        self.requests.append(target)
        if target.startswith("/update/"):
            c.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return False
        if "wd_entergame=1" in target:
            title, content = "Thornvale game", "game"
        elif self.enter:
            title, content = "Thornvale", '<script>location.href = "/game/?server=1&wd_entergame=1";</script>'
        else:
            title, content = "Thornvale", "launcher"
        body = ("<html><head><title>%s</title></head><body>%s</body></html>" % (title, content)).encode()
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                  % len(body) + body)
        return False

    def entered(self):
        return any("wd_entergame=1" in r for r in self.requests)

    def stop(self):
        self.listener.close()


# ---- a misbehaving origin -----------------------------------------------

class Origin(LoopbackServer):
    """An HTTP origin on loopback. What a request gets depends on the first
    word of its file name: "reset" (half the body, then a reset), "stallhead"
    (no answer), "stallbody" (the head and half the body, then silence),
    "long" (more bytes than its Content-Length), "slow" (the body in small
    pieces); anything else its body whole. Every response closes."""

    def __init__(self, bodies):
        self.bodies = bodies  # file name -> bytes
        self.requests = []
        self.held = []
        super().__init__()

    def answer(self, c, target):
        """True when the connection is held open."""
        name = target.rsplit("/", 1)[-1]
        self.requests.append(name)
        body = self.bodies.get(name, b"small")
        kind = name.split("_")[0].split(".")[0]
        declared = len(body) - 4096 if kind == "long" else len(body)
        response = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % declared
        if kind == "stallhead":
            self.held.append(c)
            return True
        if kind in ("reset", "stallbody"):
            c.sendall(response + body[: len(body) // 2])
            if kind == "reset":
                c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return False
            self.held.append(c)
            return True
        if kind == "slow":
            c.sendall(response)
            for i in range(0, len(body), 32768):
                c.sendall(body[i:i + 32768])
                time.sleep(0.01)
        else:
            c.sendall(response + body)
        c.shutdown(socket.SHUT_WR)
        c.recv(1)
        return False

    def count(self, name):
        return self.requests.count(name)

    def stop(self):
        self.listener.close()
        for c in self.held:
            c.close()


# ---- the proxy ---------------------------------------------------------------

class Proxy:
    def __init__(self, root, user=None, args=()):
        argv = [tool("cacheproxy"), "--cache-root", root, "--cdn-fragment", "127.0.0.1/res/", *args]
        if user:
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        self.p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.p.stdout.readline().decode()
        if "listening" not in line:
            self.p.wait(timeout=10)
            raise RuntimeError("the proxy did not start (exit %s)" % self.p.returncode)
        self.port = int(line.strip().rsplit(":", 1)[1])

    def alive(self):
        return self.p.poll() is None

    def status(self, field):
        with open("/proc/%d/status" % self.p.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def kill(self):
        self.p.kill()
        self.p.wait()

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill()


def get(proxy_port, dest_port, name, timeout=20):
    """One GET of /res/1/name through the proxy: (head, body, whole), where
    whole says the body reached its Content-Length and the connection then
    ended without another byte."""
    s = socks_connect(proxy_port, dest_port, timeout)
    s.sendall(b"GET /res/1/%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (name.encode(), dest_port))
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    s.close()
    if b"\r\n\r\n" not in data:
        return data.decode("latin-1"), b"", False
    head, body = data.split(b"\r\n\r\n", 1)
    head = head.decode("latin-1")
    length = None
    for line in head.split("\r\n"):
        if line.lower().startswith("content-length:"):
            length = int(line.split(":", 1)[1])
    return head, body, length is not None and len(body) == length


def from_cache(head):
    return "Corvane Cache Server" in head


# ---- the update server ----------------------------------------------------

class UpdateServer(LoopbackServer):
    """Serves /update/NAME from a dict; a name in `slow` is sent at about
    `rate` bytes a second."""

    def __init__(self):
        self.files = {}
        self.slow = set()
        self.rate = 1 << 20
        super().__init__()

    def answer(self, c, target):
        name = target.rsplit("/", 1)[-1]
        body = self.files.get(name)
        if body is None:
            c.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return False
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body))
        step = max(self.rate // 20, 1) if name in self.slow else len(body) or 1
        for i in range(0, len(body), step):
            c.sendall(body[i:i + step])
            if name in self.slow:
                time.sleep(0.05)
        return False

    def publish(self, key, entries, serial=10):
        """entries: (name, path, bytes); the manifest is signed with key."""
        lines = ['<?xml version="1.0" encoding="utf-8"?>',
                 '<update serial="%d" expires="2099-01-01T00:00:00Z">' % serial]
        for name, path, data in entries:
            self.files[name] = data
            lines.append('  <file name="%s" path="%s" hash="%s" sha256="%s"/>' % (name, path, md5(data), sha256(data)))
        lines.append("</update>")
        manifest = ("\n".join(lines) + "\n").encode()
        self.files["update_new.xml"] = manifest
        path = os.path.join(WORK, "update_new.xml")
        write(path, manifest)
        self.files["update_new.xml.sig"] = subprocess.run(["python3", SIGN, key, path], capture_output=True,
                                                          check=True).stdout


def make_key():
    key, pem = os.path.join(WORK, "publisher.key"), os.path.join(WORK, "publisher.pem")
    if not os.path.exists(pem):
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pem], check=True, capture_output=True)
    return key, pem


def update_check(server, exe, pem, answer="no", user=None, timeout=60):
    """Runs one check: (outcome line, exit code)."""
    argv = [tool("update-check"), "--server", "127.0.0.1:%d" % server.port, "--exe", exe, "--answer", answer,
            "--public-key", pem]
    if user:
        argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
    r = subprocess.run(argv, capture_output=True, timeout=timeout)
    return r.stdout.decode().strip(), r.returncode


def pids_where(test):
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if test(pid):
                pids.append(int(pid))
        except OSError:
            pass  # ended meanwhile
    return pids


def processes_running(path):
    """Pids whose command line names path (a script run by sh, a program),
    however its folders are joined ("Client" is composed as "//Client/")."""
    path = os.path.normpath(path).encode()
    return pids_where(lambda pid: path in map(os.path.normpath, read("/proc/%s/cmdline" % pid).split(b"\0")[:2]))


def processes_of(path):
    """Pids whose executable is path (also after it was replaced)."""
    return pids_where(lambda pid: os.readlink("/proc/%s/exe" % pid) in (path, path + " (deleted)"))


def kill_all(path):
    for pid in processes_running(path):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def random_delay(low, high):
    time.sleep(random.uniform(low, high))
