#!/usr/bin/env python3
"""The real launcher against the real demo platform, in an X server of its own.

    launcher_e2e_test.py LAUNCHER DEMO_PLATFORM SITE_DIR PORT_SHIM COMPILED_PORT

Starts Xvfb (the display number it picks itself) with a compositing manager
and a panel with a tray, demo-platform on a free port, and drives a copy of
the launcher with XTest (xdotool): the launcher page, the hand-off, the cache
on the first and second start, a changed resource, F9, a second instance,
"close=true", the quit question, a stalled update server while the game is
entered, an update published while the launcher runs
(its manifest signed with the demo key of LAUNCHER_E2E_SIGNING_KEY, its
executable sent slowly), and the first-run installation. Every wait is bounded. The figures of the
first and second load are printed at the end.

The launcher reads no configuration: its platform address is compiled in.
A preloaded shim moves its connections from that port to this run's server.
"""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import socket
import tempfile
import threading
import time
import zlib

LAUNCHER, PLATFORM, SITE, SHIM = (os.path.abspath(a) for a in sys.argv[1:5])
COMPILED_PORT = sys.argv[5]
ONLY = sys.argv[6].split(",") if len(sys.argv) > 6 else None
WORK = tempfile.mkdtemp(prefix="launcher-e2e-")
SIGNING = ["--signing-key", os.environ["LAUNCHER_E2E_SIGNING_KEY"]] if os.environ.get("LAUNCHER_E2E_SIGNING_KEY") else []
# With LAUNCHER_E2E_NGINX (the launcher-publish program) the platform is
# deployed as a publisher would: launcher-publish makes the static tree,
# nginx serves /res/ and /update/ from it (gzip on for every type, sendfile,
# keep-alive, ETags) and passes the pages to demo-platform; nginx's access
# log is then the server's request log.
NGINX_PUBLISH = os.environ.get("LAUNCHER_E2E_NGINX")
started = []  # Popen objects of what this run started
figures = {}


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=30, step=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise Failure("timed out after %ss waiting for %s" % (timeout, what))


def start(argv, env=None, **kw):
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    started.append(p)
    return p


# ---- the X server --------------------------------------------------------

def start_display():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x900x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(xvfb)
    os.close(w)
    number = b""
    deadline = time.time() + 30
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        raise Failure("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    start(["xcompmgr"])
    # A panel with a system tray, so the launcher's tray icon has a home.
    conf = os.path.join(WORK, "tint2rc")
    with open(conf, "w") as f:
        f.write("panel_items = S\npanel_size = 100% 30\npanel_position = bottom center horizontal\n"
                "systray_padding = 2 2 4\nsystray_icon_size = 22\n")
    start(["tint2", "-c", conf])


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=20).stdout


def windows(name):
    return [w for w in xdotool("search", "--onlyvisible", "--name", name).split() if w]


def game_windows():
    """The game window (its form is named "Game"; the page title goes to the
    caption drawn in its own title bar)."""
    return [w for w in windows("^Game$") if geometry(w)[2] > 200]


def geometry(window):
    out = xdotool("getwindowgeometry", window)
    pos = re.search(r"Position: (-?\d+),(-?\d+)", out)
    size = re.search(r"Geometry: (\d+)x(\d+)", out)
    return int(pos.group(1)), int(pos.group(2)), int(size.group(1)), int(size.group(2))


def click(x, y, button=1):
    xdotool("mousemove", "--sync", str(x), str(y))
    time.sleep(0.2)
    xdotool("click", str(button))


def screenshot(name):
    path = os.path.join(WORK, name + ".png")
    subprocess.run(["import", "-window", "root", path], timeout=30, check=True)
    return path


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:"],
                         capture_output=True, text=True, timeout=30).stdout
    return tuple(int(v) for v in out.split())


# ---- the platform --------------------------------------------------------

class Platform:
    def __init__(self):
        self.data = os.path.join(WORK, "platform")
        out = os.path.join(WORK, "platform.out")
        self.proc = subprocess.Popen([PLATFORM, "--port", "0", "--data", self.data, "--site", SITE] + SIGNING,
                                     stdout=open(out, "w"), stderr=subprocess.STDOUT)
        started.append(self.proc)
        text = wait_for("demo-platform to listen",
                        lambda: re.search(r"listening http://127.0.0.1:(\d+)", open(out).read()), timeout=180)
        self.port = int(text.group(1))
        self.log = os.path.join(self.data, "requests.log")
        self.update_folder = os.path.join(self.data, "update")
        if NGINX_PUBLISH:
            self.start_nginx()

    def start_nginx(self):
        self.www = os.path.join(WORK, "www")
        self.update_folder = os.path.join(self.www, "update")
        self.launchers = []
        self.publish()
        nginx = os.path.join(WORK, "nginx")
        os.makedirs(os.path.join(nginx, "tmp"))
        os.chmod(WORK, 0o755)  # the workers run unprivileged and read the tree
        port = free_port()
        conf = os.path.join(nginx, "nginx.conf")
        text = open(NGINX_CONF).read()
        for name, value in (("DIR", nginx), ("WWW", self.www), ("PORT", port), ("PLATFORM", self.port)):
            text = text.replace("@%s@" % name, str(value))
        with open(conf, "w") as f:
            f.write(text)
        self.log = os.path.join(nginx, "access.log")
        p = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", nginx, "-e", os.path.join(nginx, "error.log"),
                              "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(p)
        wait_for("nginx to listen", lambda: accepts(port) or p.poll() is not None, timeout=20)
        if p.poll() is not None:
            raise Failure("nginx ended at start: %s" % open(os.path.join(nginx, "error.log")).read())
        self.port = port

    def publish(self):
        args = [NGINX_PUBLISH, "--out", self.www, "--resources", os.path.join(self.data, "res", "1")] + SIGNING
        for build in self.launchers:
            args += ["--launcher", build]
        r = subprocess.run(args, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise Failure("launcher-publish: %s" % r.stderr)

    def log_size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def requests_since(self, offset):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            f.seek(offset)
            return [line.split()[2] for line in f.read().splitlines() if len(line.split()) > 3]

    def first_frame_since(self, offset):
        for target in self.requests_since(offset):
            m = re.match(r"/stats/first-frame\?ms=(\d+)&assets=(\d+)&failed=(\d+)", target)
            if m:
                return tuple(int(v) for v in m.groups())
        return None

    def tool(self, *args):
        if NGINX_PUBLISH:
            # What demo-platform would do for itself, done by the publisher's tool.
            self.launchers += list(args[1:]) if args[0] == "--publish" else []
            return self.publish()
        r = subprocess.run([PLATFORM, "--data", self.data] + SIGNING + list(args), capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise Failure("demo-platform %s: %s" % (" ".join(args), r.stderr))


# The deployment's configuration, shared with scripts/run --nginx.
NGINX_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "publish", "nginx.conf.in")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), 1).close()
        return True
    except OSError:
        return False


class SlowRelay:
    """A relay in front of the platform that sends the answers for one path
    (whatever the query) slowly: size bytes in about the given seconds, or
    rate bytes a second; every other connection passes at full speed."""

    def __init__(self, slow_path, size=0, seconds=10, rate=None):
        self.slow_path = slow_path
        self.rate = rate or max(size // seconds, 1)
        self.chunk = max(self.rate // 10, 1)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            client, _ = self.listener.accept()
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                data = client.recv(65536)
                if not data:
                    return
                head += data
            target = head.split(b" ")[1] if head.count(b" ") >= 2 else b""
            slow = target.split(b"?")[0] == self.slow_path.encode()
            server = socket.create_connection(("127.0.0.1", platform.port))
            server.sendall(head)
            threading.Thread(target=self.pipe, args=(client, server, False), daemon=True).start()
            self.pipe(server, client, slow)
        except OSError:
            pass

    def pipe(self, source, sink, slow):
        try:
            while True:
                data = source.recv(self.chunk if slow else 65536)
                if not data:
                    break
                sink.sendall(data)
                if slow:
                    time.sleep(self.chunk / self.rate)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def niceness(pid):
    """Field 19 of /proc/PID/stat (after the parenthesised name)."""
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[16])


# ---- the launcher ---------------------------------------------------------

def launcher_env(home, port=None):
    env = dict(os.environ)
    runtime = os.path.join(WORK, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.makedirs(home, exist_ok=True)
    env.update({
        "HOME": home, "XDG_RUNTIME_DIR": runtime, "GDK_BACKEND": "x11",
        "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "LD_PRELOAD": SHIM, "LAUNCHER_E2E_FROM_PORT": COMPILED_PORT, "LAUNCHER_E2E_TO_PORT": str(port or platform.port),
    })
    return env


APP = os.path.join(WORK, "app")
HOME = os.path.join(WORK, "home")


def processes_of(path):
    """Pids whose executable is path (also after it was replaced)."""
    pids = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                exe = os.readlink("/proc/%s/exe" % pid)
            except OSError:
                continue
            if exe == path or exe == path + " (deleted)":
                pids.append(int(pid))
    return pids


def start_launcher(path=None, port=None):
    return start([path or os.path.join(APP, "launcher")], env=launcher_env(HOME, port), cwd=WORK)


def launcher_page_ready(offset):
    main = wait_for("the launcher window", lambda: windows("^url$"), timeout=60)[0]
    wait_for("the launcher page request", lambda: "/site/platform.css" in platform.requests_since(offset), timeout=60)
    # The window is visible before the skin centres the pair: its place is
    # read again with each look.
    def button():
        x, y, _, _ = geometry(main)
        # The enter control's middle, in the page (557 x 322 at 483,161 of the window).
        return (x + 483 + 457, y + 161 + 193)
    wait_for("the enter control drawn", lambda: golden(pixel(screenshot("launcher"), *button())), timeout=30, step=1)
    x, y, _, _ = geometry(main)
    labels.append(crop(os.path.join(WORK, "launcher.png"), x + 400, y + 503, 90, 22, "label-%d" % len(labels)))
    return button()


labels = []  # the version label, cut from each launcher page shown


def crop(path, x, y, w, h, name):
    out = os.path.join(WORK, name + ".png")
    subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", out], timeout=30, check=True)
    return out


def differing_pixels(a, b):
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True, timeout=30)
    return int(float(r.stderr.split()[0]))


def golden(rgb):
    return rgb and rgb[0] > 200 and 120 < rgb[1] < 230 and rgb[2] < 120


def enter_game(offset):
    button = launcher_page_ready(offset)
    t0 = time.time()
    click(*button)
    game = wait_for("the game window", game_windows, timeout=60)[0]
    shown = time.time() - t0
    frame = wait_for("the game's first frame", lambda: platform.first_frame_since(offset), timeout=120, step=0.5)
    return game, frame, shown


def end_process(p, timeout=20):
    try:
        return p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("the launcher did not end")


def stop_all_launchers():
    for path in (os.path.join(APP, "launcher"),):
        for pid in processes_of(path):
            os.kill(pid, signal.SIGKILL)
    for p in started:
        if p.args and str(p.args[0]).endswith("launcher") and p.poll() is None:
            p.kill()
            p.wait()
    time.sleep(0.5)


def cache_files():
    root = os.path.join(APP, "Client")
    return sum(len(files) for d, _, files in os.walk(root) if os.path.basename(d) in ("Images", "Baseui", "Main", "Animation"))


CACHE_FOLDERS = {".png": "Images", ".jpg": "Baseui", ".conf": "Main", ".dat": "Animation"}


def not_stored():
    """Published resources whose cache file is missing or holds other bytes."""
    source = os.path.join(platform.data, "res", "1")
    wrong = []
    for d, _, files in os.walk(source):
        for name in files:
            rel = "/" + os.path.relpath(os.path.join(d, name), source)
            folder = CACHE_FOLDERS.get(os.path.splitext(name)[1])
            if not folder:
                continue
            cached = os.path.join(APP, "Client", folder, "%08X" % zlib.crc32(rel.upper().encode()))
            if not os.path.exists(cached) or open(cached, "rb").read() != open(os.path.join(d, name), "rb").read():
                wrong.append(rel)
    return wrong


def needs_plain_resources(ok, what):
    """A check that holds behind nginx (gzip on) only because the proxy asks
    a resource server for the bytes as they are."""
    if not ok:
        raise Failure(what)


def resources(targets):
    return [t for t in targets if t.startswith("/res/")]


def answer_question(caption, yes):
    dialog = wait_for("the question box", lambda: windows("^" + caption + "$"), timeout=60)[0]
    time.sleep(0.5)
    x, y, w, h = geometry(dialog)
    # The buttons fill the box's bottom row: No on the left, Yes on the right.
    click(x + (w * 3 // 4 if yes else w // 4), y + h - 14)
    return dialog


# ---- the steps ------------------------------------------------------------

def test_first_start_fetches_every_resource():
    offset = platform.log_size()
    p = start_launcher()
    game, frame, seconds = enter_game(offset)
    ms, assets, failed = frame
    if failed:
        raise Failure("%d resources failed to load" % failed)
    fetched = resources(platform.requests_since(offset))
    listed = len(open(os.path.join(platform.data, "res/1/conf/assets.conf")).read().split("\n")) - 2
    if len(set(fetched)) < listed + 1:
        raise Failure("only %d of %d resources reached the server" % (len(set(fetched)), listed + 1))
    wait_for("the cache filled", lambda: cache_files() >= listed + 1, timeout=30)
    if NGINX_PUBLISH:
        # Whatever nginx did to them on the way, the cache holds the resources' own bytes.
        try:
            wait_for("every resource stored as published", lambda: not not_stored(), timeout=10)
        except Failure:
            wrong = not_stored()
            needs_plain_resources(False, "%d resources stored with other bytes than published: %s" % (len(wrong), wrong[:3]))
    x, y, w, h = geometry(game)
    # The screen's width and the work area's height: the whole 900, or 870
    # once the panel has reserved its 30 pixels (its start and the game's
    # may come in either order).
    if w != 1600 or h not in (900, 870):
        raise Failure("game window not maximised: %dx%d" % (w, h))
    if windows("^url$"):
        raise Failure("the launcher window is still shown")
    figures["first"] = (len(fetched), ms, seconds)
    screenshot("game-first")
    return p, game


def tray_icon():
    return wait_for("the tray icon", lambda: [w for w in windows("^Thornvale$") if geometry(w)[2] <= 64], timeout=20)[0]


def test_f9_toggles_the_game_window(game):
    # The windows hide only while a tray shows the icon, the way back.
    tray_icon()
    time.sleep(1)
    xdotool("key", "F9")
    wait_for("F9 to hide the game window", lambda: game not in game_windows(), timeout=15)
    xdotool("key", "F9")
    wait_for("F9 to show the game window", lambda: game in game_windows(), timeout=15)


def test_tray_toggles_the_game_window(game):
    x, y, w, h = geometry(tray_icon())
    for shown in (False, True):
        # No window manager keeps the panel above the maximised game window.
        for panel in windows("^tint2$"):
            xdotool("windowraise", panel)
        xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        time.sleep(0.2)
        xdotool("click", "--repeat", "2", "--delay", "80", "1")
        wait_for("the tray's double click to %s the game window" % ("show" if shown else "hide"),
                 lambda: (game in game_windows()) == shown, timeout=15)


def test_second_launcher_exits_at_once():
    second = start_launcher()
    code = end_process(second, timeout=20)
    if code != 0:
        raise Failure("the second launcher ended with %s" % code)


def test_close_true_ends_with_zero(p):
    click(1600 - 38, 25 + 15)  # the page's "退出" link
    code = end_process(p)
    if code != 0:
        raise Failure("exit code %s after close=true" % code)


def test_second_start_serves_from_cache():
    offset = platform.log_size()
    p = start_launcher()
    game, frame, seconds = enter_game(offset)
    ms, assets, failed = frame
    fetched = resources(platform.requests_since(offset))
    if failed:
        raise Failure("second start: %d resources failed" % failed)
    needs_plain_resources(not fetched, "second start: %d resources reached the server: %s" % (len(fetched), fetched[:5]))
    figures["second"] = (len(fetched), ms, seconds)
    screenshot("game-second")
    return p, game


def test_stalled_update_server_does_not_hold_the_game():
    """The update server sends its manifest at 2 bytes a second: the proxy
    starts beside the check, the game is entered and served from the cache
    while the check still waits, and the check gives up at its time limit."""
    relay = SlowRelay("/update/update_new.xml", rate=2)
    log = os.path.join(APP, "Client", "launcher.log")
    logged = os.path.getsize(log)
    offset = platform.log_size()
    p = start_launcher(port=relay.port)
    game, frame, seconds = enter_game(offset)
    outcome = "update check: no manifest"
    ms, assets, failed = frame
    fetched = resources(platform.requests_since(offset))
    if fetched or failed:
        raise Failure("%d resources reached the server, %d failed" % (len(fetched), failed))
    wait_for("the check to give up", lambda: outcome in open(log).read()[logged:], timeout=40)
    # The proxy did not wait for the check.
    lines = open(log).read()[logged:]
    if not 0 <= lines.find("cache proxy: listening") < lines.find(outcome):
        raise Failure("the proxy started only after the update check had ended: %r" % lines)
    if p.poll() is not None:
        raise Failure("the launcher ended")
    screenshot("game-stalled-update")


def test_close_button_asks_and_yes_ends(p, game):
    _, _, w, _ = geometry(game)
    click(w - 24 + 10, 3 + 10)  # the title bar's close button
    answer_question("询问", yes=True)
    code = end_process(p)
    if code != 0:
        raise Failure("exit code %s after Yes" % code)


def test_changed_resource_is_fetched_again():
    tile = os.path.join(platform.data, "res/1/images/tiles/tile_05.png")
    with open(tile, "ab") as f:
        f.write(b"changed")  # after IEND: still a picture, other bytes
    platform.tool("--refresh-maps")
    offset = platform.log_size()
    p = start_launcher()
    enter_game(offset)
    fetched = resources(platform.requests_since(offset))
    needs_plain_resources(fetched == ["/res/1/images/tiles/tile_05.png"], "after one change the server saw %s" % fetched[:10])
    return p


def test_close_in_a_round_leaves_it_to_the_page(p):
    """While a round is in progress the page answers getTips with "1" and
    shows its own tip; the launcher asks nothing and keeps running."""
    game = game_windows()[0]
    _, _, w, h = geometry(game)
    click(w // 2, h // 2)  # starts a round
    time.sleep(1)
    click(w - 24 + 10, 3 + 10)  # the title bar's close button
    time.sleep(3)
    if windows("^询问$"):
        raise Failure("the launcher asked although the page answered 1")
    if p.poll() is not None:
        raise Failure("the launcher ended")
    screenshot("page-tip")


def test_published_build_replaces_the_running_one(p):
    """The next build is published (its manifest signed) while the launcher
    runs; the launcher is started again through a relay that sends the
    executable slowly: the version label shows the download's progress, the
    player says Yes, and the new version runs at the old one's priority."""
    next_build = os.environ.get("LAUNCHER_E2E_NEXT", "")
    if not os.path.exists(next_build):
        raise Failure("no next build (LAUNCHER_E2E_NEXT=%r); ctest builds it first" % next_build)
    build = os.path.join(WORK, "next", "launcher")
    os.makedirs(os.path.dirname(build))
    shutil.copy(next_build, build)
    platform.tool("--publish", build)
    if SIGNING and not os.path.exists(os.path.join(platform.update_folder, "update_new.xml.sig")):
        raise Failure("the published manifest is not signed")
    old_nice = niceness(p.pid)
    old_label = labels[-1]
    os.kill(p.pid, signal.SIGTERM)
    end_process(p, timeout=30)
    relay = SlowRelay("/update/launcher", os.path.getsize(build))
    offset = platform.log_size()
    q = start_launcher(port=relay.port)
    main = wait_for("the launcher window", lambda: windows("^url$"), timeout=60)[0]
    # Only frames with the page drawn count: the label then differs from the
    # version only by what it shows.
    shown = []
    for i in range(120):
        if windows("^询问$"):
            break
        x, y, _, _ = geometry(main)
        shot = screenshot("downloading")
        if golden(pixel(shot, x + 483 + 457, y + 161 + 193)):
            label = crop(shot, x + 400, y + 503, 90, 22, "progress-%d" % i)
            shown.append(differing_pixels(old_label, label))
        time.sleep(0.25)
    if max(shown, default=0) < 5:
        raise Failure("the version label never showed the download (%d drawn frames)" % len(shown))
    answer_question("询问", yes=True)
    end_process(q, timeout=30)
    want = hashlib.md5(open(build, "rb").read()).hexdigest()
    target = os.path.join(APP, "launcher")
    wait_for("the executable replaced",
             lambda: os.path.exists(target) and hashlib.md5(open(target, "rb").read()).hexdigest() == want, timeout=60)
    pid = wait_for("the new version started", lambda: [r for r in processes_of(target) if r != q.pid], timeout=60)[0]
    if niceness(pid) != old_nice:
        raise Failure("the new version runs at niceness %d, the old one ran at %d" % (niceness(pid), old_nice))
    launcher_page_ready(offset)
    screenshot("updated")
    # The same skin and page; only the version label's last number differs.
    if differing_pixels(old_label, labels[-1]) < 5:
        raise Failure("the version label did not change")
    log = open(os.path.join(APP, "Client", "launcher.log")).read()
    if "update check: handed over" not in log:
        raise Failure("the hand-over is not in the launcher's log")
    os.kill(pid, signal.SIGTERM)
    wait_for("the new version to end", lambda: not processes_of(target), timeout=20)


def test_first_run_installs_itself():
    home = os.path.join(WORK, "fresh-home")
    downloads = os.path.join(home, "Downloads")
    os.makedirs(downloads)
    os.makedirs(os.path.join(home, "Desktop"))  # as a desktop session has it
    downloaded = os.path.join(downloads, "thornvale-setup")
    shutil.copy(LAUNCHER, downloaded)
    env = launcher_env(home)
    env["XDG_RUNTIME_DIR"] = os.path.join(WORK, "fresh-runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    first = subprocess.Popen([downloaded], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(first)
    installed = os.path.join(home, "QuessaThornvale", "launcher")
    wait_for("the installed copy", lambda: os.path.exists(installed), timeout=60)
    pid = wait_for("the installed copy started", lambda: processes_of(installed), timeout=60)[0]
    wait_for("the downloaded copy removed", lambda: not os.path.exists(downloaded), timeout=60)
    desktop = os.path.join(home, "Desktop")
    entries = wait_for("the desktop entry", lambda: [f for f in os.listdir(desktop) if f.endswith(".desktop")] if os.path.isdir(desktop) else [], timeout=30)
    if "Exec=" not in open(os.path.join(desktop, entries[0]), errors="replace").read():
        raise Failure("desktop entry without Exec")
    os.kill(pid, signal.SIGTERM)
    wait_for("the installed copy to end", lambda: not processes_of(installed), timeout=20)


def run(name, fn, *args):
    if ONLY and name not in ONLY:
        return None
    t = time.time()
    try:
        result = fn(*args)
    except Exception as e:
        screenshot("failed-" + name)
        for w in windows("."):
            print("     window %s %r %s" % (w, xdotool("getwindowname", w).strip(), geometry(w)))
        print("FAIL %s (%.1fs): %s" % (name, time.time() - t, e), flush=True)
        failures.append(name)
        return None
    print("ok   %s (%.1fs)" % (name, time.time() - t), flush=True)
    return result


failures = []
try:
    start_display()
    platform = Platform()
    os.makedirs(APP)
    shutil.copy(LAUNCHER, os.path.join(APP, "launcher"))

    first = run("first_start_fetches_every_resource", test_first_start_fetches_every_resource)
    if first:
        run("f9_toggles_the_game_window", test_f9_toggles_the_game_window, first[1])
        run("tray_toggles_the_game_window", test_tray_toggles_the_game_window, first[1])
        run("second_launcher_exits_at_once", test_second_launcher_exits_at_once)
        run("close_true_ends_with_zero", test_close_true_ends_with_zero, first[0])
    stop_all_launchers()
    second = run("second_start_serves_from_cache", test_second_start_serves_from_cache)
    if second:
        run("close_button_asks_and_yes_ends", test_close_button_asks_and_yes_ends, *second)
    stop_all_launchers()
    run("stalled_update_server_does_not_hold_the_game", test_stalled_update_server_does_not_hold_the_game)
    stop_all_launchers()
    changed = run("changed_resource_is_fetched_again", test_changed_resource_is_fetched_again)
    if changed:
        run("close_in_a_round_leaves_it_to_the_page", test_close_in_a_round_leaves_it_to_the_page, changed)
        run("published_build_replaces_the_running_one", test_published_build_replaces_the_running_one, changed)
    stop_all_launchers()
    run("first_run_installs_itself", test_first_run_installs_itself)
finally:
    stop_all_launchers()
    for p in reversed(started):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    for key, label in (("first", "first start "), ("second", "second start")):
        if key in figures:
            n, ms, s = figures[key]
            print("%s: %3d resources fetched from the server, first frame %5d ms after the game page began loading (game window %.1f s after the click)"
                  % (label, n, ms, s))
    if failures or os.environ.get("LAUNCHER_E2E_KEEP"):
        print("screenshots and logs kept in", WORK)
    else:
        shutil.rmtree(WORK, ignore_errors=True)

sys.exit(1 if failures else 0)
