#!/usr/bin/env python3
"""The whole Launcher.exe under Wine (wine64 for the x86_64 build, the
32-bit loader for the shipping i686 one), beside a stand-in platform on
127.0.0.1:8680 (the build's default addresses), on the display of the
caller (tests/win32/under_xvfb.sh).

1. First run: a copy named "Launcher (1).exe" in Downloads installs itself
   into the drive's "QuessaThornvale" folder, writes the desktop shortcut,
   deletes the download and starts the installed copy, which shows its
   windows, starts the proxy on 127.0.0.1 and asks for the launcher page
   ("/controller/client.php?game_id=1").
   With --demo-platform the stand-in is demo-platform with a next build
   published (this build with its file version raised): the installed copy's
   update check asks, is answered yes, and its update script puts the next
   build in its place and starts it, which then runs as above.
2. Hand-off (with --page-entry): the same program (launcher_page_entry: Launcher.exe with the
   launcher window's browser control told to navigate to an address with
   "wd_entergame=1", as the launcher page does): the control's
   BeforeNavigate2 hands the player to the game window, maximised to the
   screen's width, which loads that address, and the launcher windows hide.

Runs in a temporary Wine prefix whose only drive is C: (so the install never
reaches the host's root): its registry and users folder are copies of the
project prefix's, its Windows folder a link to it."""
import argparse
import hashlib
import http.server
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
PORT = 8680


def loader_for(exe):
    """wine64, or the 32-bit loader for an i386 image."""
    with open(exe, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return WINE32 if struct.unpack_from("<H", data, pe + 4)[0] == 0x014C else WINE64


def next_build(exe, path):
    """A copy of the build with the last number of its file version raised:
    other bytes, so the update server's hash differs."""
    with open(exe, "rb") as f:
        data = bytearray(f.read())
    at = data.index(struct.pack("<I", 0xFEEF04BD))
    ls = struct.unpack_from("<I", data, at + 12)[0]
    struct.pack_into("<I", data, at + 12, ls + 1)
    with open(path, "wb") as f:
        f.write(data)
    return hashlib.md5(data).hexdigest()


class DemoPlatform:
    """demo-platform on 127.0.0.1:8680 with its data under root."""

    def __init__(self, program, root, signing_key=None):
        self.program, self.data = program, os.path.join(root, "platform")
        # The build's launchers take only manifests signed by its key.
        self.signing = ["--signing-key", signing_key] if signing_key else []
        self.log = os.path.join(self.data, "requests.log")
        self.out = open(os.path.join(root, "platform.out"), "w+")
        deadline = time.time() + 120
        while True:
            self.process = subprocess.Popen([program, "--port", str(PORT), "--data", self.data] + self.signing,
                                            stdout=self.out, stderr=subprocess.STDOUT)
            for _ in range(600):
                self.out.seek(0)
                if "listening" in self.out.read() or self.process.poll() is not None:
                    break
                time.sleep(0.1)
            if self.process.poll() is None:
                return
            if time.time() > deadline:
                raise AssertionError("demo-platform did not start")
            time.sleep(2)  # another test's platform is still up

    @property
    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.split()[2] for line in f.read().splitlines() if len(line.split()) > 3]

    def publish(self, build):
        subprocess.run([self.program, "--data", self.data, "--publish", build] + self.signing, check=True,
                       stdout=subprocess.DEVNULL, timeout=120)

    def shutdown(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class Platform(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        self.requests = []
        deadline = time.time() + 120
        while True:
            try:
                super().__init__(("127.0.0.1", PORT), Handler)
                return
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(2)  # another test's platform is still up


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.requests.append(self.path)
        if self.path.startswith("/update/"):
            self.send_error(404)  # no manifest: the updater lets the launcher go on
            return
        title = "Thornvale game" if "wd_entergame=1" in self.path else "Thornvale"
        body = ("<html><head><title>%s</title></head><body></body></html>" % title).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def make_prefix(source, root):
    prefix = os.path.join(root, "prefix")
    os.makedirs(os.path.join(prefix, "dosdevices"))
    for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
        shutil.copy2(os.path.join(source, name), prefix)
    drive = os.path.join(prefix, "drive_c")
    os.makedirs(drive)
    for entry in os.listdir(os.path.join(source, "drive_c")):
        src = os.path.join(source, "drive_c", entry)
        if entry.lower() == "windows":
            os.symlink(src, os.path.join(drive, entry))
        else:
            shutil.copytree(src, os.path.join(drive, entry), symlinks=True)
    os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
    # Wine links the user's shell folders (Desktop, Documents...) to the
    # home folder: here they are folders of their own.
    users = os.path.join(drive, "users")
    for user in os.listdir(users):
        for entry in os.listdir(os.path.join(users, user)):
            path = os.path.join(users, user, entry)
            if os.path.islink(path):
                os.unlink(path)
                os.makedirs(path)
    return prefix


def geometry(name):
    """(x, y, width, height) of the first visible window of that name."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                         capture_output=True, text=True).stdout.split()
    if not ids:
        return None
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def screen_width():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout
    return int(out.split()[0])


def visible(name):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                         capture_output=True, text=True)
    return bool(out.stdout.strip())


def listening(prefix):
    """Local addresses of the TCP listeners of this prefix's processes. Wine
    creates the sockets in its server, so they show as the wineserver's; the
    prefix's server is the one whose folder is named after the prefix's
    device and inode."""
    st = os.stat(prefix)
    server_dir = "/server-%x-%x" % (st.st_dev, st.st_ino)
    pids = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/cwd" % pid).endswith(server_dir):
                pids.add(pid)
        except OSError:
            pass
    out = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True).stdout
    return [line.split()[3] for line in out.splitlines()
            if any("pid=%s," % pid in line for pid in pids)]


def wait(what, test, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if test():
            print("ok      " + what)
            return
        time.sleep(0.5)
    raise AssertionError("not seen within %d s: %s" % (seconds, what))


def answer_yes(caption, platform):
    """Clicks the question box's yes button, the left of the two in its
    bottom row (keys do not reach it reliably without a window manager),
    until the next build runs its own update check."""
    wait("the question box %s" % caption, lambda: geometry(caption), 60)
    # The asking build fetched the manifest and the download before it asked.
    asked = len(platform.requests)

    def next_build_checks():
        return any("update_new.xml" in r for r in platform.requests[asked:])
    for _ in range(10):
        time.sleep(1)
        box = geometry(caption)
        if not box or next_build_checks():
            break
        x, y, w, h = box
        # The launcher windows, shown after it, may cover it.
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % caption],
                             capture_output=True, text=True).stdout.split()
        if ids:
            subprocess.run(["xdotool", "windowraise", ids[0]], timeout=10)
            time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", str(x + w * 35 // 100), str(y + h - 27), "click", "1"],
                       timeout=10)
        time.sleep(1)
    wait("the question answered yes: the next build checks for updates", next_build_checks, 90)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher")
    parser.add_argument("--page-entry", help="launcher_page_entry built beside it: the hand-off")
    parser.add_argument("--demo-platform", help="demo-platform: the update step")
    parser.add_argument("--signing-key", help="the key that signs demo-platform's manifest")
    parser.add_argument("--prefix", required=True, help="the project's Wine prefix")
    args = parser.parse_args()
    wine = loader_for(args.launcher)
    if args.demo_platform and not os.path.isfile(args.demo_platform):
        print("NOT RUN the update step: no %s (the linux preset builds it)" % args.demo_platform)
        args.demo_platform = None
    if not os.environ.get("DISPLAY"):
        sys.exit("needs a display (run under tests/win32/under_xvfb.sh)")

    if not os.path.isfile(os.path.join(args.prefix, "system.reg")):
        os.makedirs(args.prefix, exist_ok=True)
        subprocess.run([WINE64, "wineboot", "--init"], env=dict(os.environ, WINEPREFIX=args.prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    root = tempfile.mkdtemp(prefix="launcher_exe_test_")
    prefix = make_prefix(os.path.abspath(args.prefix), root)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    # The display has no window manager: Wine places and maximises the
    # windows itself.
    subprocess.run([WINE64, "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N",
                    "/f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    if args.demo_platform:
        platform = DemoPlatform(args.demo_platform, root, args.signing_key)
    else:
        platform = Platform()
        threading.Thread(target=platform.serve_forever, daemon=True).start()
    started = []
    log = open(os.path.join(root, "wine.log"), "w")

    def start(exe, extra_env=None):
        started.append(subprocess.Popen([wine, exe], env=dict(env, **(extra_env or {})),
                                        stdout=log, stderr=subprocess.STDOUT))

    def end_all():
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env)
        for p in started:
            p.wait(timeout=30)
        started.clear()

    try:
        drive = os.path.join(prefix, "drive_c")
        downloads = os.path.join(drive, "Downloads")
        os.makedirs(downloads)
        download = os.path.join(downloads, "Launcher (1).exe")
        shutil.copy2(args.launcher, download)
        if args.demo_platform:
            published = os.path.join(root, "next", "Launcher.exe")
            os.makedirs(os.path.dirname(published))
            want = next_build(args.launcher, published)
            platform.publish(published)
        start(download)
        installed = os.path.join(drive, "QuessaThornvale", "Launcher.exe")
        users = [u for u in os.listdir(os.path.join(drive, "users")) if u != "Public"]
        desktop = os.path.join(drive, "users", users[0], "Desktop")
        link = os.path.join(desktop, "QuessaThornvale.lnk")
        wait("installed copy in C:\\QuessaThornvale", lambda: os.path.isfile(installed), 90)
        wait("desktop shortcut", lambda: os.path.isfile(link), 30)
        with open(link, "rb") as f:
            data = f.read()
        assert b"C:\\QuessaThornvale\\Launcher.exe" in data, "the shortcut points elsewhere"
        print("ok      the shortcut points at C:\\QuessaThornvale\\Launcher.exe")
        wait("the download deleted", lambda: not os.path.exists(download), 60)
        if args.demo_platform:
            answer_yes("询问", platform)

            def md5(path):
                with open(path, "rb") as f:
                    return hashlib.md5(f.read()).hexdigest()
            wait("the next build in the install folder", lambda: md5(installed) == want, 60)
        wait("launcher windows shown", lambda: visible("background") and visible("url"), 60)
        wait("launcher page asked for", lambda: any("game_id=1" in r for r in platform.requests), 30)
        wait("no question open", lambda: not visible("询问"), 5)
        wait("proxy listening on 127.0.0.1", lambda: any(a.startswith("127.0.0.1:") for a in listening(prefix)), 30)
        addresses = listening(prefix)
        assert all(a.startswith("127.0.0.1:") for a in addresses), "listens beyond loopback: %s" % addresses
        end_all()
        if not args.page_entry:
            return

        handoff_dir = os.path.join(drive, "handoff")
        os.makedirs(handoff_dir)
        entry = os.path.join(handoff_dir, "Launcher.exe")
        shutil.copy2(args.page_entry, entry)
        if args.demo_platform:
            platform.publish(entry)  # current: no update question this time
        game = "http://127.0.0.1:%d/game/?server=1&wd_entergame=1" % PORT
        asked_before = len(platform.requests)
        start(entry, {"LAUNCHER_TEST_GAME_URL": game})
        wait("launcher windows shown", lambda: visible("background") and visible("url"), 60)
        wait("game window shown", lambda: visible("Game"), 90)
        wait("game window maximised to the screen's width",
             lambda: (geometry("Game") or (0, 0, 0, 0))[2] == screen_width(), 20)
        wait("launcher windows hidden", lambda: not visible("background") and not visible("url"), 10)
        wait("the game window loads the address",
             lambda: any("wd_entergame=1" in r for r in platform.requests[asked_before:]), 30)
        end_all()
    except Exception:
        sys.stderr.write("requests: %s\n" % platform.requests[-40:])
        log.flush()
        with open(os.path.join(root, "wine.log")) as f:
            sys.stderr.write(f.read()[-3000:])
        raise
    finally:
        if started:
            end_all()
        platform.shutdown()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
