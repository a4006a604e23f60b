#!/usr/bin/env python3
"""The fault campaign: each fault injected into the real programs, each run
checked against its row's expectation, and a table at the end.

    fault_campaign.py BIN_DIR PORT_SHIM SIGN_MANIFEST [--runs N] [--only GROUP,...]
                      [--win64 WIN64_BIN_DIR] [--wine-prefix PREFIX]

BIN_DIR holds cacheproxy, update-check and launcher; PORT_SHIM moves the
launcher's platform port to one where nothing listens, or to the row's
stand-in platform. The launcher's rows use the display in DISPLAY. The
wine64 rows run the x86_64 Windows build of WIN64_BIN_DIR in copies of the
Wine prefix PREFIX; without that build or wine64 they say NOT RUN. Runs as
root: it mounts small tmpfs disks and runs some rows as the user nobody."""
import argparse
import os
import random
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import fault_rig as rig
from fault_rig import (Origin, Proxy, SmallDisk, UpdateServer, crc_of, fresh_dir, from_cache, get, key_of,
                       map_bytes, read, tree, update_check, wait_for, write)

# The Wine prefix and the windows of the whole Launcher.exe, as its own test makes and reads them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win32"))
import launcher_exe_test as wine  # noqa: E402

HIT = os.urandom(20_000)


class Table:
    def __init__(self):
        self.rows = []
        self.skipped = []

    def add(self, fault, runs, survived, lost):
        self.rows.append((fault, runs, survived, lost))
        mark = "ok  " if survived == runs and not lost else "FAIL"
        print("%s %s: %d/%d survived%s" % (mark, fault, survived, runs, "; lost: " + "; ".join(lost[:3]) if lost else ""),
              flush=True)

    def not_run(self, fault, why):
        self.skipped.append("NOT RUN %s: %s" % (fault, why))
        print(self.skipped[-1], flush=True)

    def failed(self):
        return any(s != r or lost for _, r, s, lost in self.rows)

    def print(self, figures):
        width = max([len(r[0]) for r in self.rows] + [len("fault")])
        print()
        print("%-*s  %5s  %8s  %s" % (width, "fault", "runs", "survived", "anything lost"))
        for fault, runs, survived, lost in self.rows:
            print("%-*s  %5d  %8d  %s" % (width, fault, runs, survived, "; ".join(sorted(set(lost)))[:200] or "nothing"))
        for line in self.skipped + figures:
            print(line)


TABLE = Table()
FIGURES = []


def row(fault, runs, one_run):
    """Runs one_run(i) runs times; a run survives when it returns no problem
    and raises nothing."""
    survived, lost = 0, []
    for i in range(runs):
        try:
            problems = one_run(i)
        except Exception as e:  # the run's own failure counts against it
            problems = ["%s: %s" % (type(e).__name__, e)]
            if os.environ.get("FAULTS_VERBOSE"):
                traceback.print_exc()
        if problems:
            lost.extend(problems)
            if os.environ.get("FAULTS_VERBOSE"):
                print("   run %d: %s" % (i, problems), flush=True)
        else:
            survived += 1
    TABLE.add(fault, runs, survived, lost)


# ---- the cache ---------------------------------------------------------------

def cache_root(path, entries, other=()):
    """A cache folder with both maps (entries in the first, other in the
    second) and HIT stored under hit.swf."""
    os.makedirs(os.path.join(path, "Main"), exist_ok=True)
    write(os.path.join(path, "filesversion.dat"), map_bytes([("/hit.swf", HIT)] + list(entries)))
    write(os.path.join(path, "filesversion_map.dat"), map_bytes(list(other)))
    write(os.path.join(path, "Main", key_of("/hit.swf")), HIT)
    return path + "/"


def stored(root, name):
    return os.path.join(root, "Main", key_of("/" + name))


def leftovers(root):
    return [p for p in tree(root) if p.endswith(".part")]


def hit_still_served(proxy, origin):
    head, body, whole = get(proxy.port, origin.port, "hit.swf")
    return [] if from_cache(head) and whole and body == HIT else ["a hit on another file was not served"]


def disk_full_capture(runs):
    bodies = {"big%d.swf" % i: os.urandom(300_000) for i in range(runs)}
    disk = SmallDisk("full-cache", 1 << 20)
    origin = Origin(dict(bodies, **{"hit.swf": HIT}))
    try:
        root = cache_root(disk.path, [("/" + n, b) for n, b in bodies.items()])
        disk.fill(64 * 1024)
        proxy = Proxy(root)

        def one(i):
            name = "big%d.swf" % i
            head, body, whole = get(proxy.port, origin.port, name)
            problems = [] if whole and body == bodies[name] else ["the relay did not complete"]
            if os.path.exists(stored(root, name)) or leftovers(root):
                problems.append("a file under the key or a half capture")
            return problems + hit_still_served(proxy, origin)

        row("disk full: a capture that does not fit", runs, one)
        proxy.stop()
    finally:
        origin.stop()
        disk.close()


def killed_during_capture(runs):
    bodies = {"slow%d.swf" % i: os.urandom(1 << 20) for i in range(runs)}
    origin = Origin(dict(bodies, **{"hit.swf": HIT}))
    root = cache_root(fresh_dir("killed-capture"), [("/" + n, b) for n, b in bodies.items()])

    def one(i):
        name = "slow%d.swf" % i
        proxy = Proxy(root)
        threading.Thread(target=lambda: get(proxy.port, origin.port, name), daemon=True).start()
        rig.random_delay(0, 0.45)
        proxy.kill()
        proxy = Proxy(root)
        try:
            problems = []
            if not wait_for(lambda: not leftovers(root), 10):
                problems.append("a half capture was not swept")
            f = stored(root, name)
            if os.path.exists(f) and crc_of(read(f)) != crc_of(bodies[name]):
                # Left under the key it is never served; still, say so.
                head, body, _ = get(proxy.port, origin.port, name)
                if from_cache(head):
                    problems.append("a half file was served")
            for _ in range(2):
                head, body, whole = get(proxy.port, origin.port, name)
                if not whole or body != bodies[name]:
                    problems.append("the resource did not arrive whole after the restart")
            return problems + hit_still_served(proxy, origin)
        finally:
            proxy.stop()

    try:
        row("killed: during a capture", runs, one)
    finally:
        origin.stop()


def damaged_maps(runs):
    a, b = os.urandom(30_000), os.urandom(30_000)
    origin = Origin({"a.swf": a, "b.swf": b})
    damages = {
        "truncated": lambda data: data[: len(data) // 2],
        "zero-length": lambda data: b"",
        "random bytes": lambda data: os.urandom(len(data)),
    }

    def case(which):
        def one(i):
            damage = list(damages)[i % len(damages)]
            root = fresh_dir("damaged-maps")
            # a.swf is named by the first map, b.swf by the second.
            os.makedirs(os.path.join(root, "Main"))
            write(os.path.join(root, "filesversion.dat"), map_bytes([("/a.swf", a)]))
            write(os.path.join(root, "filesversion_map.dat"), map_bytes([("/b.swf", b)]))
            write(stored(root, "a.swf"), a)
            write(stored(root, "b.swf"), b)
            damaged = {"first": ["filesversion.dat"], "second": ["filesversion_map.dat"],
                       "both": ["filesversion.dat", "filesversion_map.dat"]}[which]
            for name in damaged:
                path = os.path.join(root, name)
                write(path, damages[damage](read(path)))
            before = tree(root)
            try:
                proxy = Proxy(root + "/")
            except RuntimeError as e:
                # With neither map the proxy cannot be built, and the
                # launcher then loads the game without it.
                if which != "both" or damage == "zero-length":
                    return ["%s: %s" % (damage, e)]
                return [] if tree(root) == before else ["%s: the cache folder changed" % damage]
            problems = []
            for name, body, served_map in (("a.swf", a, "filesversion.dat"), ("b.swf", b, "filesversion_map.dat")):
                head, got, whole = get(proxy.port, origin.port, name)
                if not whole or got != body:
                    problems.append("%s: %s did not arrive whole" % (damage, name))
                if from_cache(head) == (served_map in damaged):
                    problems.append("%s: %s %s from the cache" % (damage, name, "served" if from_cache(head) else "not served"))
            if not proxy.alive():
                problems.append("%s: the proxy ended" % damage)
            proxy.stop()
            # An empty map is a map without lines: the sweep may then remove
            # the files that only it named. Nothing else changes.
            after = tree(root)
            if damage == "zero-length":
                for name in damaged:
                    before.pop(os.path.relpath(stored(root, "a.swf" if name == "filesversion.dat" else "b.swf"), root))
                    after.pop(os.path.relpath(stored(root, "a.swf" if name == "filesversion.dat" else "b.swf"), root), None)
            if after != before:
                problems.append("%s: the cache folder changed" % damage)
            return problems
        return one

    try:
        row("damaged: filesversion.dat (truncated, empty, random)", runs, case("first"))
        row("damaged: filesversion_map.dat (truncated, empty, random)", runs, case("second"))
        row("damaged: both maps (no cache, every file relayed)", runs, case("both"))
    finally:
        origin.stop()


def damaged_cache_file(runs):
    body = os.urandom(50_000)
    origin = Origin({"r.swf": body, "hit.swf": HIT})
    root = cache_root(fresh_dir("damaged-file"), [("/r.swf", body)])
    proxy = Proxy(root)
    damages = ["truncated", "an empty folder", "random bytes"]

    def one(i):
        damage = damages[i % len(damages)]
        f = stored(root, "r.swf")
        if os.path.isdir(f):
            shutil.rmtree(f)
        write(f, body)
        if damage == "truncated":
            write(f, body[:1000])
        elif damage == "random bytes":
            write(f, os.urandom(len(body)))
        else:
            os.remove(f)
            os.makedirs(f)
        before = origin.count("r.swf")
        head, got, whole = get(proxy.port, origin.port, "r.swf")
        problems = []
        if from_cache(head) or not whole or got != body or origin.count("r.swf") != before + 1:
            problems.append("%s: not a miss relayed whole" % damage)
        wait_for(lambda: os.path.isfile(f) and read(f) == body, 5)
        head, got, whole = get(proxy.port, origin.port, "r.swf")
        if not from_cache(head) or got != body:
            problems.append("%s: not replaced by the next response" % damage)
        return problems + hit_still_served(proxy, origin)

    try:
        row("damaged: a cache file (truncated, an empty folder, random)", runs, one)
    finally:
        proxy.stop()
        origin.stop()


# ---- network faults ------------------------------------------------------

def network_faults(runs):
    names = {}
    for kind in ("reset", "long", "stallhead", "stallbody"):
        for i in range(runs):
            names["%s_%d.swf" % (kind, i)] = os.urandom(200_000)
    origin = Origin(dict(names, **{"hit.swf": HIT}))
    root = cache_root(fresh_dir("network"), [("/" + n, b) for n, b in names.items()])
    proxy = Proxy(root)

    def reset(i):
        name = "reset_%d.swf" % i
        head, body, whole = get(proxy.port, origin.port, name)
        problems = []
        if whole or not names[name].startswith(body):
            problems.append("the browser did not see the connection end")
        time.sleep(0.2)
        if os.path.exists(stored(root, name)) or leftovers(root):
            problems.append("something stored")
        return problems + hit_still_served(proxy, origin)

    def longer(i):
        name = "long_%d.swf" % i
        head, body, whole = get(proxy.port, origin.port, name)
        declared = names[name][:-4096]
        problems = [] if whole and body == declared else ["the excess reached the browser"]
        time.sleep(0.2)
        head, body, whole = get(proxy.port, origin.port, name)
        if from_cache(head):
            problems.append("a response that is not the resource was served from the cache")
        if os.path.exists(stored(root, name)) or leftovers(root):
            problems.append("something stored")
        return problems

    try:
        row("network: origin resets mid-body", runs, reset)
        row("network: body longer than its Content-Length", runs, longer)
        stalls(proxy, origin, root, runs)
        proxy.stop()
        idle_connections(origin, root, runs)
    finally:
        proxy.stop()
        origin.stop()


def stalls(proxy, origin, root, runs):
    """Stalled origins and a client that sends a byte a second, all at once:
    each connection ends at the idle limit while others are served."""
    limit = 60
    n = min(runs, 20)
    ended = {}

    def stalled(kind, i):
        name = "%s_%d.swf" % (kind, i)
        t = time.time()
        head, body, whole = get(proxy.port, origin.port, name, timeout=limit + 30)
        ended[(kind, i)] = (time.time() - t, whole)

    def trickle(i):
        s = rig.socks_connect(proxy.port, origin.port)
        t = time.time()
        # The request line at once, as a browser sends it; then the header
        # lines a byte a second.
        s.sendall(b"GET /res/1/hit.swf HTTP/1.1\r\n")
        request = b"Host: 127.0.0.1:%d\r\n" % origin.port + b"X: " + b"y" * 200
        s.settimeout(1.0)
        try:
            for byte in request:
                s.send(bytes([byte]))
                try:
                    if s.recv(1) == b"":
                        break
                except socket.timeout:
                    pass
                if time.time() - t > limit + 30:
                    break
        except OSError:
            pass
        ended[("trickle", i)] = (time.time() - t, False)
        s.close()

    threads = [threading.Thread(target=stalled, args=(k, i), daemon=True) for k in ("stallhead", "stallbody") for i in range(n)]
    threads += [threading.Thread(target=trickle, args=(i,), daemon=True) for i in range(n)]
    for t in threads:
        t.start()
    others = []
    t0 = time.time()
    while any(t.is_alive() for t in threads) and time.time() - t0 < limit + 40:
        t = time.time()
        head, body, whole = get(proxy.port, origin.port, "hit.swf")
        others.append(from_cache(head) and body == HIT and time.time() - t < 2)
        time.sleep(1)
    served = all(others)

    def judge(kind, fault):
        lost = []
        survived = 0
        for i in range(n):
            took, whole = ended.get((kind, i), (None, None))
            problems = []
            if took is None:
                problems.append("still open after %d s" % (limit + 40))
            elif not limit - 5 <= took <= limit + 15:
                problems.append("ended after %.0f s" % took)
            if kind != "trickle" and (os.path.exists(stored(root, "%s_%d.swf" % (kind, i))) or leftovers(root)):
                problems.append("something stored")
            if not served:
                problems.append("other clients were not served meanwhile")
            lost += problems
            survived += not problems
        TABLE.add(fault, n, survived, lost)

    judge("stallhead", "network: origin silent past the idle limit")
    judge("stallbody", "network: a response that never ends")
    judge("trickle", "network: a client sending a byte a second")


def rss(proxy):
    return proxy.status("VmRSS") / 1024.0


def idle_connections(origin, root, runs):
    """1,000 connections opened and left silent: the next one is refused at
    once, memory stays bounded, and all are served again once they go."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))

    def round_of_1000(proxy, rest, problems):
        """1,000 silent connections, the 1,001st, then all closed: the
        figures at 1,000 and after."""
        silent = [socket.create_connection(("127.0.0.1", proxy.port), timeout=10) for _ in range(1000)]
        wait_for(lambda: proxy.status("Threads") >= 1000, 20, 0.2)
        loaded = (rss(proxy), proxy.status("Threads"))
        t = time.time()
        extra = socket.create_connection(("127.0.0.1", proxy.port), timeout=10)
        extra.settimeout(5)
        try:
            extra.sendall(b"\x04\x01\x00\x50\x7f\x00\x00\x01\x00")
            refused = extra.recv(8) == b""
        except OSError:
            refused = True
        if not refused or time.time() - t > 2:
            problems.append("the 1,001st was not refused at once")
        extra.close()
        for s in silent:
            s.close()
        wait_for(lambda: proxy.status("Threads") <= rest[1] + 2, 30, 0.2)
        head, body, whole = get(proxy.port, origin.port, "hit.swf")
        if not (from_cache(head) and body == HIT):
            problems.append("not served after they went")
        if loaded[0] > rest[0] + 256:
            problems.append("%.0f MiB at 1,000 idle connections" % loaded[0])
        return loaded, (rss(proxy), proxy.status("Threads"))

    def one(i):
        proxy = Proxy(root)
        try:
            for _ in range(3):
                get(proxy.port, origin.port, "hit.swf")
            rest = (rss(proxy), proxy.status("Threads"))
            problems = []
            loaded, after = round_of_1000(proxy, rest, problems)
            # A second round on the same proxy: what stayed is reused, not added to.
            _, again = round_of_1000(proxy, rest, problems)
            if after[0] > rest[0] + 8:
                problems.append("%.1f MiB after, %.1f at rest" % (after[0], rest[0]))
            if again[0] > after[0] + 2:
                problems.append("%.1f MiB after a second round, %.1f after the first" % (again[0], after[0]))
            FIGURES.append("proxy memory and threads, run %d: at rest %.1f MiB, %d threads; at 1,000 idle connections "
                           "%.1f MiB, %d threads; after they close %.1f MiB, %d threads; after a second round "
                           "%.1f MiB" % (i + 1, rest[0], rest[1], loaded[0], loaded[1], after[0], after[1], again[0]))
            return problems
        finally:
            proxy.stop()

    row("network: 1,000 silent connections, the 1,001st", min(runs, 3), one)


# ---- the updater -----------------------------------------------------------

OLD_MAP, NEW_MAP = os.urandom(100_000), os.urandom(600_000)


def update_app(folder, exe=b"#!/bin/sh\n"):
    """An install: the executable and Client/ with the old map."""
    app = fresh_dir(folder)
    write(os.path.join(app, "launcher"), exe)
    os.chmod(os.path.join(app, "launcher"), 0o755)
    os.makedirs(os.path.join(app, "Client"))
    write(os.path.join(app, "Client", "filesversion.dat"), OLD_MAP)
    return app


def temp_leftovers(client):
    return [n for n in os.listdir(client) if n.endswith(".download")]


def disk_full_update(runs):
    key, pem = rig.make_key()
    server = UpdateServer()
    server.publish(key, [("filesversion.dat", ".\\", NEW_MAP)])
    disk = SmallDisk("full-update", 2 << 20)
    try:
        def one(i):
            app = os.path.join(disk.path, "app")
            shutil.rmtree(app, ignore_errors=True)
            disk.make_room()
            os.makedirs(os.path.join(app, "Client"))
            write(os.path.join(app, "launcher"), b"#!/bin/sh\n")
            client = os.path.join(app, "Client")
            write(os.path.join(client, "filesversion.dat"), OLD_MAP)
            disk.fill(200_000)
            outcome, code = update_check(server, os.path.join(app, "launcher"), pem)
            problems = []
            if code != 0 or not outcome:
                problems.append("the check ended with %s %r" % (code, outcome))
            if read(os.path.join(client, "filesversion.dat")) != OLD_MAP:
                problems.append("the old file changed")
            if temp_leftovers(client):
                problems.append("a half download left")
            disk.make_room()
            outcome, code = update_check(server, os.path.join(app, "launcher"), pem)
            if outcome != "updated data files" or read(os.path.join(client, "filesversion.dat")) != NEW_MAP:
                problems.append("the next check with space: %r" % outcome)
            return problems

        row("disk full: an update download that does not fit", runs, one)

        def log_and_serial(i):
            app = os.path.join(disk.path, "app")
            shutil.rmtree(app, ignore_errors=True)
            disk.make_room()
            client = os.path.join(app, "Client")
            os.makedirs(client)
            write(os.path.join(app, "launcher"), b"#!/bin/sh\n")
            write(os.path.join(client, "filesversion.dat"), OLD_MAP)
            write(os.path.join(client, "update_serial"), b"5\n")
            write(os.path.join(client, "launcher.log"), b"x" * 1000 + b"\n")
            disk.fill(0)
            outcome, code = update_check(server, os.path.join(app, "launcher"), pem)
            problems = []
            if code != 0 or not outcome:
                problems.append("the check ended with %s %r" % (code, outcome))
            serial = read(os.path.join(client, "update_serial")).strip()
            if serial not in (b"5", b"10"):
                problems.append("the serial file holds %r" % serial)
            if read(os.path.join(client, "filesversion.dat")) not in (OLD_MAP, NEW_MAP):
                problems.append("the map is neither old nor new")
            if not read(os.path.join(client, "launcher.log")).startswith(b"x" * 1000):
                problems.append("the log lost its lines")
            return problems

        row("disk full: the log and the serial file (update check)", runs, log_and_serial)
    finally:
        disk.close()


def killed_update_download(runs):
    key, pem = rig.make_key()
    server = UpdateServer()
    server.publish(key, [("filesversion.dat", ".\\", NEW_MAP)])
    server.slow = {"filesversion.dat"}
    server.rate = 800_000

    def one(i):
        app = update_app("killed-download")
        client = os.path.join(app, "Client")
        p = subprocess.Popen([rig.tool("update-check"), "--server", "127.0.0.1:%d" % server.port, "--exe",
                              os.path.join(app, "launcher"), "--public-key", pem], stdout=subprocess.DEVNULL)
        rig.random_delay(0, 1.2)
        p.kill()
        p.wait()
        problems = []
        if read(os.path.join(client, "filesversion.dat")) not in (OLD_MAP, NEW_MAP):
            problems.append("the map is neither old nor new")
        outcome, code = update_check(server, os.path.join(app, "launcher"), pem)
        if outcome not in ("updated data files", "current") or read(os.path.join(client, "filesversion.dat")) != NEW_MAP:
            problems.append("the next check: %r" % outcome)
        if temp_leftovers(client):
            problems.append("a half download left after the next check")
        return problems

    row("killed: during an update download", runs, one)


def exe_update_rows(runs):
    """The executable's update: killed anywhere in the check (the download,
    its verification, the script's writing), and killed inside the script's
    swap. The update-check tool stands in for the launcher."""
    key, pem = rig.make_key()
    old = read(rig.tool("update-check"))
    new = old + b"new build"
    server = UpdateServer()
    server.publish(key, [("launcher", "..\\", new)])
    server.rate = 20 << 20
    server.slow = {"launcher"}

    def whole_and_starts(app):
        exe = os.path.join(app, "launcher")
        if read(exe) not in (old, new):
            return ["the installed program is neither the old nor the new one"]
        r = subprocess.run([exe, "--server", "127.0.0.1:1", "--exe", exe, "--public-key", pem], capture_output=True,
                           timeout=30)
        return [] if r.stdout.decode().strip() == "no manifest" else ["the installed program does not start"]

    def script_done(app):
        return not rig.processes_running(os.path.join(app, "Client", "update.sh"))

    found = {}

    def note_state(row_name, app):
        state = {old: "old", new: "new"}.get(read(os.path.join(app, "launcher")), "neither")
        if os.path.exists(os.path.join(app, "launcher.new")):
            state += " (a copy begun beside it)"
        found.setdefault(row_name, {}).setdefault(state, 0)
        found[row_name][state] += 1

    def next_check_completes(app):
        outcome, code = update_check(server, os.path.join(app, "launcher"), pem, answer="yes")
        if outcome not in ("handed over", "current"):
            return ["the next check: %r" % outcome]
        if not wait_for(lambda: read(os.path.join(app, "launcher")) == new and script_done(app), 20):
            return ["the next check did not put the new build in place"]
        return whole_and_starts(app)

    t = time.time()
    app = update_app("exe-update", old)
    update_check(server, os.path.join(app, "launcher"), pem, answer="yes")
    wait_for(lambda: script_done(app), 20)
    took = time.time() - t

    def killed_check(i):
        app = update_app("exe-update", old)
        p = subprocess.Popen([rig.tool("update-check"), "--server", "127.0.0.1:%d" % server.port, "--exe",
                              os.path.join(app, "launcher"), "--answer", "yes", "--public-key", pem],
                             stdout=subprocess.DEVNULL)
        rig.random_delay(0, took)
        p.kill()
        p.wait()
        wait_for(lambda: script_done(app), 20)
        note_state("the check", app)
        return whole_and_starts(app) + next_check_completes(app)

    def killed_script(i):
        app = update_app("exe-update", old)
        script = os.path.join(app, "Client", "update.sh")
        outcome, code = update_check(server, os.path.join(app, "launcher"), pem, answer="yes")
        if outcome != "handed over":
            return ["the check: %r" % outcome]
        # The script first waits a second for the check to end: every other
        # kill lands anywhere, the others once the copy has begun.
        if i % 2:
            wait_for(lambda: os.path.exists(os.path.join(app, "launcher.new")) or script_done(app), 5, 0.002)
            rig.random_delay(0, 0.15)
        else:
            rig.random_delay(0, 1.5)
        for pid in rig.processes_running(script):
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass
        wait_for(lambda: script_done(app), 10)
        note_state("the swap script", app)
        return whole_and_starts(app) + next_check_completes(app)

    row("killed: the executable's update, anywhere up to the swap", runs, killed_check)
    row("killed: during the swap script", runs, killed_script)
    for name, states in found.items():
        FIGURES.append("killed in %s, the installed program then: %s" % (
            name, ", ".join("%s %d" % (s, n) for s, n in sorted(states.items()))))


def power_cut(runs):
    """Every file the updater publishes is flushed before the rename that
    names it, and its folder after; the swap script the same."""
    key, pem = rig.make_key()
    old = read(rig.tool("update-check"))
    new = old + b"power cut"
    server = UpdateServer()
    server.publish(key, [("filesversion.dat", ".\\", NEW_MAP), ("launcher", "..\\", new)], serial=12)

    def one(i):
        app = update_app("power-cut", old)
        trace = os.path.join(rig.WORK, "trace")
        r = subprocess.run(["strace", "-f", "-y", "-qq", "-o", trace, "-e",
                            "trace=fsync,fdatasync,rename,renameat,renameat2",
                            rig.tool("update-check"), "--server", "127.0.0.1:%d" % server.port, "--exe",
                            os.path.join(app, "launcher"), "--answer", "yes", "--public-key", pem],
                           capture_output=True, timeout=60)
        if r.stdout.decode().strip() != "handed over":
            return ["the check: %r" % r.stdout.decode().strip()]
        wait_for(lambda: read(os.path.join(app, "launcher")) == new, 20)
        time.sleep(0.5)
        return flush_order(open(trace).read().splitlines(), [os.path.join(app, "Client"), app],
                           {"update_new.xml", "filesversion.dat", "update_serial", "launcher"})

    row("power cut: each file flushed before its rename", min(runs, 3), one)


def flush_order(trace, folders, expected):
    import re
    synced, published, problems = [], [], []
    for i, line in enumerate(trace):
        m = re.search(r"(?:fsync|fdatasync)\(\d+<([^>]*)>\) = 0", line)
        if m:
            synced.append((os.path.normpath(m.group(1)), i))
        m = re.search(r'rename(?:at2?)?\((?:[^,]*, )?"([^"]+)", (?:[^,]*, )?"([^"]+)"', line)
        if m and os.path.dirname(os.path.normpath(m.group(2))) in folders and " = 0" in line:
            published.append((os.path.normpath(m.group(1)), os.path.normpath(m.group(2)), i))
    names = {os.path.basename(to) for _, to, _ in published}
    if expected - names:
        problems.append("not published by a rename: %s" % sorted(expected - names))
    for temp, to, at in published:
        if not any(path == temp and i < at for path, i in synced):
            problems.append("%s renamed before it was flushed" % os.path.basename(to))
        if not any(path == os.path.dirname(to) and i > at for path, i in synced):
            problems.append("the folder of %s not flushed after it" % os.path.basename(to))
    return problems


# ---- files nobody else controls --------------------------------------------

def client_damaged(runs):
    key, pem = rig.make_key()
    server = UpdateServer()
    server.publish(key, [("filesversion.dat", ".\\", NEW_MAP)])
    body = os.urandom(40_000)
    origin = Origin({"r.swf": body, "hit.swf": HIT})
    for name in ("cacheproxy", "update-check"):
        shutil.copy(rig.tool(name), os.path.join(rig.WORK, name))

    def check_both(app, user, problems):
        before = tree(app)
        outcome, code = update_check(server, os.path.join(app, "launcher"), pem, user=user)
        if code != 0 or not outcome:
            problems.append("the check ended with %s %r" % (code, outcome))
        try:
            proxy = Proxy(os.path.join(app, "Client") + "/", user=user)
        except RuntimeError as e:
            problems.append(str(e))
            return
        for name, data in (("r.swf", body), ("hit.swf", HIT)):
            head, got, whole = get(proxy.port, origin.port, name)
            if not whole or got != data:
                problems.append("%s did not arrive whole" % name)
        if not proxy.alive():
            problems.append("the proxy ended")
        proxy.stop()
        after = tree(app)
        # Only the log may be added (where it can be written).
        changed = {p for p in set(before) | set(after) if before.get(p) != after.get(p)} - {"Client/launcher.log"}
        if changed:
            problems.append("written outside its place: %s" % sorted(changed)[:3])

    def as_file(i):
        app = fresh_dir("client-file")
        write(os.path.join(app, "launcher"), b"#!/bin/sh\n")
        write(os.path.join(app, "Client"), b"not a folder")
        problems = []
        check_both(app, None, problems)
        return problems

    def read_only(i):
        app = fresh_dir("client-read-only")
        write(os.path.join(app, "launcher"), b"#!/bin/sh\n")
        client = cache_root(os.path.join(app, "Client"), [("/r.swf", body)])
        write(os.path.join(client, "launcher.log"), b"")
        for d, dirs, files in os.walk(app):
            for n in dirs + files:
                os.chown(os.path.join(d, n), 65534, 65534)
        os.chown(app, 65534, 65534)
        for d, dirs, files in os.walk(client):
            os.chmod(d, 0o555)
        problems = []
        build, rig.BIN = rig.BIN, rig.WORK  # the copies nobody may run
        try:
            check_both(app, "nobody", problems)
        finally:
            rig.BIN = build
        return problems

    try:
        row("damaged: Client/ replaced by a file", runs, as_file)
        row("damaged: Client/ read-only (as nobody)", runs, read_only)
    finally:
        origin.stop()


# ---- the launcher under Xvfb -------------------------------------------------

def launcher_env(home):
    runtime = os.path.join(home, ".runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "GDK_BACKEND": "x11",
                "XDG_CONFIG_HOME": home + "/.config", "XDG_CACHE_HOME": home + "/.cache",
                "XDG_DATA_HOME": home + "/.local/share",
                "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
                "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
                # Its platform and update server: a port where nothing listens.
                "LD_PRELOAD": rig.SHIM, "LAUNCHER_E2E_FROM_PORT": "8680",
                "LAUNCHER_E2E_TO_PORT": "9"})
    return env


def window_shown(pid, name="."):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", name],
                       capture_output=True, text=True, timeout=20)
    return bool(r.stdout.split())


def launcher_rows(runs):
    launcher = rig.tool("launcher")
    size = os.path.getsize(launcher)

    def full_disk(i):
        disk = SmallDisk("full-launcher", size + (1 << 20))
        try:
            app = os.path.join(disk.path, "app")
            client = os.path.join(app, "Client")
            os.makedirs(client)
            shutil.copy(launcher, os.path.join(app, "launcher"))
            write(os.path.join(client, "update_serial"), b"5\n")
            write(os.path.join(client, "launcher.log"), b"x" * 1000 + b"\n")
            home = fresh_dir("full-launcher-home")
            disk.fill(0)
            p = subprocess.Popen([os.path.join(app, "launcher")], env=launcher_env(home),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            problems = []
            if not wait_for(lambda: p.poll() is None and window_shown(p.pid), 60, 0.5):
                problems.append("the launcher did not start on a full disk (exit %s)" % p.poll())
            p.kill()
            p.wait()
            if read(os.path.join(client, "update_serial")) != b"5\n":
                problems.append("the serial file changed")
            return problems
        finally:
            for pid in rig.processes_of(os.path.join(disk.path, "app", "launcher")):
                os.kill(pid, signal.SIGKILL)
            time.sleep(0.3)
            disk.close()

    row("disk full: the log and the serial file (the launcher starts)", min(runs, 3), full_disk)

    original = read(launcher)
    earlier = original + b"an earlier build"
    found = {}

    def note_state(downloaded, installed):
        copy = "none" if not os.path.exists(installed) else {original: "new", earlier: "earlier"}.get(
            read(installed), "partial")
        state = "download %s, installed copy %s" % ("kept" if os.path.exists(downloaded) else "gone", copy)
        found[state] = found.get(state, 0) + 1

    def first_run(i):
        home = fresh_dir("first-run-home")
        os.makedirs(os.path.join(home, "Downloads"))
        downloaded = os.path.join(home, "Downloads", "thornvale-setup")
        shutil.copy(launcher, downloaded)
        installed = os.path.join(home, "QuessaThornvale", "launcher")
        if i % 2:  # installed before: the player runs the download again
            os.makedirs(os.path.dirname(installed))
            write(installed, earlier)
            os.chmod(installed, 0o755)
        env = launcher_env(home)
        p = subprocess.Popen([downloaded], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The copy begins once the program has loaded: the kill lands before,
        # during or after it.
        def copy_begun():
            if os.path.exists(installed + ".new") or p.poll() is not None:
                return True
            return os.path.exists(installed) and os.path.getsize(installed) != (len(earlier) if i % 2 else -1)

        wait_for(copy_begun, 10, 0.001)
        rig.random_delay(0, 0.05)
        p.kill()
        p.wait()
        time.sleep(0.3)
        for pid in rig.processes_of(installed):
            os.kill(pid, signal.SIGKILL)
        time.sleep(1.5)  # the clean-up script's next try
        note_state(downloaded, installed)
        problems = []
        if os.path.exists(installed) and read(installed) not in (original, earlier):
            problems.append("a half copy under the installed name")
        if os.path.exists(downloaded):
            if read(downloaded) != original:
                problems.append("the download changed")
            q = subprocess.Popen([downloaded], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_for(lambda: rig.processes_of(installed), 30, 0.1):
                problems.append("the next start did not install")
            q.wait(timeout=30)
        elif not os.path.exists(installed) or read(installed) != original:
            problems.append("the download went without a whole installed copy")
        for pid in rig.processes_of(installed):
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not os.path.exists(downloaded), 10)
        if not os.path.exists(installed) or read(installed) != original:
            problems.append("no whole installed copy in the end")
        return problems

    row("killed: during the first-run copy (half over an earlier installation)", runs, first_run)
    FIGURES.append("killed around the first-run copy, then: " + ", ".join(
        "%s %d" % (s, n) for s, n in sorted(found.items())))

    def neither_map(i):
        damage = ("truncated", "random bytes")[i % 2]
        app = fresh_dir("neither-map")
        shutil.copy(launcher, os.path.join(app, "launcher"))
        client = cache_root(os.path.join(app, "Client"), [])
        for name in ("filesversion.dat", "filesversion_map.dat"):
            data = read(os.path.join(client, name))
            write(os.path.join(client, name), data[: len(data) // 2] if damage == "truncated" else os.urandom(len(data)))
        before = tree(client)
        platform = rig.Platform(enter=True)
        env = dict(launcher_env(fresh_dir("neither-map-home")), LAUNCHER_E2E_TO_PORT=str(platform.port))
        p = subprocess.Popen([os.path.join(app, "launcher")], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        problems = []
        try:
            if not wait_for(lambda: p.poll() is not None or (platform.entered() and window_shown(p.pid, "^Game$")),
                            60, 0.5) or p.poll() is not None:
                problems.append("%s: the game window did not load its page (exit %s)" % (damage, p.poll()))
            log = read(os.path.join(client, "launcher.log")).decode(errors="replace")
            if "cache proxy: not started" not in log:
                problems.append("%s: the proxy started on the damaged maps" % damage)
        finally:
            p.kill()
            p.wait()
            platform.stop()
        after = tree(client)
        after.pop("launcher.log", None)
        if after != before:
            problems.append("%s: the cache folder changed" % damage)
        return problems

    row("damaged: both maps (the launcher loads the game without the cache)", runs, neither_map)


# ---- the installed executable held by another program, under wine64 ----------

WIN64 = ""  # the x86_64 Windows build's bin folder, set by the campaign
WINE_PREFIX = ""  # the project's Wine prefix, copied for each run
WINE_TOOLS = ("Launcher.exe", "update-check.exe", "updater_marker.exe", "hold_file.exe")


def wine_missing():
    """Why the Windows rows cannot run here, or None."""
    if not WIN64:
        return "no x86_64 Windows build given (--win64)"
    for name in WINE_TOOLS:
        if not os.path.isfile(os.path.join(WIN64, name)):
            return "no %s (scripts/build win64 builds it)" % os.path.join(WIN64, name)
    try:
        subprocess.run([wine.WINE64, "--version"], capture_output=True, timeout=60, check=True)
    except (OSError, subprocess.SubprocessError):
        return "wine64 does not run here"
    return None


class WinePrefix:
    """A Wine prefix of the run's own, a copy of the project's whose only
    drive is C:, with the Windows build's programs in C:\\tools. Wine's
    sockets are its server's, which is started with the port shim: the
    launcher's platform is then the run's stand-in on platform_port."""

    def __init__(self, name, platform_port):
        if not os.path.isfile(os.path.join(WINE_PREFIX, "system.reg")):
            os.makedirs(WINE_PREFIX, exist_ok=True)
            # As scripts/wine-env makes it: no Mono or Gecko install prompts.
            subprocess.run([wine.WINE64, "wineboot", "--init"], capture_output=True, timeout=600,
                           env=dict(os.environ, WINEPREFIX=WINE_PREFIX, WINEDEBUG="-all",
                                    WINEDLLOVERRIDES="mscoree,mshtml="))
        self.path = wine.make_prefix(WINE_PREFIX, fresh_dir(name))
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        LD_PRELOAD=rig.SHIM, LAUNCHER_E2E_FROM_PORT="8680", LAUNCHER_E2E_TO_PORT=str(platform_port))
        self.started = []
        os.makedirs(self.file("C:\\tools"))
        for tool_name in WINE_TOOLS:
            shutil.copy(os.path.join(WIN64, tool_name), self.file("C:\\tools"))
        # No window manager on the display: Wine places the windows itself.
        self.run("reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f")

    def file(self, windows_path):
        """The host's path of a C:\\ path."""
        return os.path.join(self.path, "drive_c", *windows_path[3:].split("\\"))

    def run(self, *argv):
        """What the program printed, once it has ended. Its output goes to a
        file: a script it leaves running may hold a pipe open."""
        with tempfile.TemporaryFile() as out:
            subprocess.run([wine.WINE64] + list(argv), env=self.env, stdout=out, stderr=subprocess.DEVNULL,
                           timeout=120)
            out.seek(0)
            return out.read().decode(errors="replace").strip()

    def start(self, *argv, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        p = subprocess.Popen([wine.WINE64] + list(argv), env=self.env, stderr=subprocess.DEVNULL, **kw)
        self.started.append(p)
        return p

    def hold(self, windows_path):
        """hold_file on windows_path, once it holds it: the file can then be
        neither deleted nor written."""
        p = self.start("C:\\tools\\hold_file.exe", windows_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        said = p.stdout.readline() if select.select([p.stdout], [], [], 60)[0] else b""
        if said.strip() != b"held":
            raise RuntimeError("hold_file did not hold %s" % windows_path)
        self.run("cmd", "/c", "del", windows_path)
        self.run("cmd", "/c", "echo x>>" + windows_path)
        if not os.path.exists(self.file(windows_path)) or read(self.file(windows_path)).endswith(b"x\r\n"):
            raise RuntimeError("the held %s was deleted or written" % windows_path)
        return p

    def release(self, holder):
        holder.stdin.close()
        holder.wait(timeout=30)

    def end(self):
        """Ends every process of the prefix (its server with them)."""
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.env, timeout=60)
        for p in self.started:
            p.wait(timeout=30)
        self.started.clear()


def launcher_shown():
    return wine.visible("background") and wine.visible("url")


def asked_page(platform, since):
    return any("game_id=1" in r for r in platform.requests[since:])


def locked_executable_rows(runs):
    why = wine_missing()
    if why:
        for fault in ("locked: the installed Launcher.exe at the first run (wine64)",
                      "locked: the installed Launcher.exe at an update's swap (wine64)",
                      "locked: both the installed and the staged Launcher.exe at the swap (wine64)"):
            TABLE.not_run(fault, why)
        return
    platform = rig.Platform()
    original = read(os.path.join(WIN64, "Launcher.exe"))
    earlier = original + b"an earlier build"

    def first_run(i):
        """The installed copy held while the player runs a download: the
        download runs as it is, both files stay as they were; the next start
        installs."""
        prefix = WinePrefix("wine-first-run", platform.port)
        folder = prefix.file("C:\\QuessaThornvale")
        installed = os.path.join(folder, "Launcher.exe")
        download = prefix.file("C:\\Downloads\\Launcher (1).exe")
        os.makedirs(folder)
        os.makedirs(os.path.dirname(download))
        write(installed, earlier)
        write(download, original)
        problems = []

        def strays():
            return [n for n in os.listdir(folder) if n not in ("Launcher.exe", "Client") or n.endswith(".new")]
        try:
            prefix.hold("C:\\QuessaThornvale\\Launcher.exe")
            asked = len(platform.requests)
            p = prefix.start("C:\\Downloads\\Launcher (1).exe")
            # Its page comes from the stand-in: the shim moved its platform.
            wait_for(lambda: p.poll() is not None or (launcher_shown() and asked_page(platform, asked)), 90, 0.5)
            if p.poll() is not None or not launcher_shown() or not asked_page(platform, asked):
                problems.append("the download did not go on as the launcher (exit %s)" % p.poll())
            if read(download) != original:
                problems.append("the download changed")
            if read(installed) != earlier:
                problems.append("the held installed copy changed")
            if strays():
                problems.append("left in the install folder: %s" % strays())
            if os.environ.get("FAULTS_VERBOSE"):
                print("   first start: %s" % platform.requests[asked:], flush=True)
            prefix.end()  # the launcher and the holder: the lock goes
            asked = len(platform.requests)
            prefix.start("C:\\Downloads\\Launcher (1).exe")
            if not wait_for(lambda: read(installed) == original, 90, 0.5):
                problems.append("the next start did not install")
            if not wait_for(lambda: not os.path.exists(download) and launcher_shown() and asked_page(platform, asked), 90, 0.5):
                problems.append("the installed copy did not take over from the download")
            if strays():
                problems.append("left in the install folder after installing: %s" % strays())
            return problems
        finally:
            prefix.end()

    old = read(os.path.join(WIN64, "updater_marker.exe"))
    new_path = os.path.join(fresh_dir("next-build"), "Launcher.exe")
    wine.next_build(os.path.join(WIN64, "updater_marker.exe"), new_path)
    new = read(new_path) + b"\0" * 64 + b"the next build"  # another size: started.txt tells them apart
    key, pem = rig.make_key()
    server = UpdateServer()
    server.publish(key, [("Launcher.exe", "..\\", new)])

    def swap(staged_held):
        """The executable held while the update's script swaps it (the marker
        program stands in for the launcher): the old one stays whole, and
        once the lock goes the new one takes its place and starts. With
        staged_held the staged copy is held as well, a little longer: the
        script's copy fails until it goes."""
        return lambda i: swap_run(staged_held)

    def swap_run(staged_held):
        prefix = WinePrefix("wine-swap", platform.port)
        app = prefix.file("C:\\app")
        exe = os.path.join(app, "Launcher.exe")
        os.makedirs(app)
        write(exe, old)
        shutil.copy(pem, prefix.file("C:\\publisher.pem"))

        def started():
            path = os.path.join(app, "started.txt")
            return os.path.exists(path) and read(path).strip()
        try:
            holder = prefix.hold("C:\\app\\Launcher.exe")
            outcome = prefix.run("C:\\tools\\update-check.exe", "--server", "127.0.0.1:%d" % server.port, "--exe",
                                 "C:\\app\\Launcher.exe", "--answer", "yes", "--public-key", "C:\\publisher.pem")
            if outcome != "handed over":
                return ["the check: %r" % outcome]
            staged = prefix.hold("C:\\app\\Client\\Launcher.exe") if staged_held else None
            time.sleep(2)  # the script tries the held file meanwhile
            problems = [] if read(exe) == old and not started() else ["the held executable changed"]
            prefix.release(holder)
            if staged:
                time.sleep(3)  # the script's copy fails meanwhile
                prefix.release(staged)
            if not wait_for(lambda: os.path.exists(exe) and read(exe) == new and started(), 60, 0.2):
                return problems + ["the swap did not complete once the lock went (%s)" % (
                    {old: "old", new: "new"}.get(read(exe), "neither") if os.path.exists(exe) else "none")]
            if started() != str(len(new)).encode():
                problems.append("the script started %r" % started())
            os.remove(os.path.join(app, "started.txt"))
            prefix.run("C:\\app\\Launcher.exe")
            if started() != str(len(new)).encode():
                problems.append("the new executable does not start")
            if not wait_for(lambda: not os.path.exists(os.path.join(app, "Client", "update.bat")), 20):
                problems.append("the script stayed")
            strays = sorted(set(os.listdir(app)) - {"Launcher.exe", "Client", "started.txt"})
            if strays:
                problems.append("left in the install folder: %s" % strays)
            return problems
        finally:
            prefix.end()

    try:
        row("locked: the installed Launcher.exe at the first run (wine64)", runs, first_run)
        row("locked: the installed Launcher.exe at an update's swap (wine64)", runs, swap(False))
        row("locked: both the installed and the staged Launcher.exe at the swap (wine64)", runs, swap(True))
    finally:
        platform.stop()


ROWS = [
    ("capture", [disk_full_capture, killed_during_capture]),
    ("maps", [damaged_maps, damaged_cache_file]),
    ("update", [disk_full_update, killed_update_download, exe_update_rows, power_cut]),
    ("client", [client_damaged]),
    ("launcher", [launcher_rows]),
    ("network", [network_faults]),
    ("wine", [locked_executable_rows]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("shim")
    parser.add_argument("sign")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", default="")
    parser.add_argument("--win64", default="", help="the x86_64 Windows build's bin folder: the wine64 rows")
    parser.add_argument("--wine-prefix", default="", help="the project's Wine prefix")
    args = parser.parse_args()
    global WIN64, WINE_PREFIX
    WIN64 = os.path.abspath(args.win64) if args.win64 else ""
    WINE_PREFIX = os.path.abspath(args.wine_prefix or "build/wineprefix")
    rig.BIN, rig.SIGN = os.path.abspath(args.bin), os.path.abspath(args.sign)
    rig.SHIM = os.path.abspath(args.shim)
    if os.geteuid() != 0:
        print("the fault campaign mounts small disks and runs rows as another user: run it as root")
        return 77
    random.seed(os.environ.get("FAULTS_SEED"))
    started = time.time()
    try:
        for name, rows in ROWS:
            if not args.only or name in args.only.split(","):
                for rows_of in rows:
                    rows_of(args.runs)
    finally:
        shutil.rmtree(rig.WORK, ignore_errors=True)
    TABLE.print(FIGURES)
    print("%d runs per row (--runs %d), %.0f s" % (args.runs, args.runs, time.time() - started))
    return 1 if TABLE.failed() else 0


if __name__ == "__main__":
    sys.exit(main())
