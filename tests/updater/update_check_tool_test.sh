#!/bin/sh
# update-check against Python's static HTTP server on loopback: one outcome
# line per run, a manifest number that differs between processes, with
# --public-key only a manifest the publisher signed, serials that never go
# back, and a time limit for a manifest that comes slowly.
set -eu
tool="$1"
sign="$2"
work=$(mktemp -d)
server_pid=""
slow_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/srv/update" "$work/app"
# Builds of the tool stand in for the launcher: they carry its version. The
# newer one differs by bytes after the end of the program.
cp "$tool" "$work/app/launcher"
cp "$tool" "$work/srv/update/launcher"
printf 'new build' >> "$work/srv/update/launcher"
printf 'map' > "$work/srv/update/filesversion.dat"
md5() { md5sum "$1" | cut -c1-32 | tr a-f A-F; }
cat > "$work/srv/update/update_new.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<update>
  <file name="filesversion.dat" path=".\\" hash="$(md5 "$work/srv/update/filesversion.dat")"/>
  <file name="launcher" path="..\\" hash="$(md5 "$work/srv/update/launcher")"/>
</update>
XML

# Port 0: the system picks one; the server prints it.
cd "$work/srv"
python3 -u -c '
import http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        sys.stderr.write(self.path + "\n")
s = http.server.HTTPServer(("127.0.0.1", 0), Quiet)
print(s.server_address[1], flush=True)
s.serve_forever()
' > "$work/port" 2> "$work/requests" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
server="127.0.0.1:$(cat "$work/port")"

expect() {
  got=$("$tool" "$@")
  [ "$got" = "$want" ] || { echo "update-check $*: '$got', expected '$want'"; exit 1; }
}
# The publisher's key, and another one that forges.
for k in publisher forger; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/$k.key" 2>/dev/null
  openssl pkey -in "$work/$k.key" -pubout -out "$work/$k.pem"
done
manifest="$work/srv/update/update_new.xml"
key="--public-key $work/publisher.pem"
python3 "$sign" "$work/publisher.key" "$manifest" > "$manifest.sig"
want="declined" expect --server "$server" --exe "$work/app/launcher" $key
want="declined" expect --server "http://$server/" --exe "$work/app/launcher" --answer no $key

# A forged signature is refused; the forger's own key would accept it.
python3 "$sign" "$work/forger.key" "$manifest" > "$manifest.sig"
want="rejected manifest" expect --server "$server" --exe "$work/app/launcher" --answer yes $key
want="declined" expect --server "$server" --exe "$work/app/launcher" --public-key "$work/forger.pem"
if "$tool" --server "$server" --exe "$work/app/launcher" --public-key "$manifest" >/dev/null 2>&1; then
  echo "a manifest accepted as a key"; exit 1
fi
python3 "$sign" "$work/publisher.key" "$manifest" > "$manifest.sig"
want="handed over" expect --server "$server" --exe "$work/app/launcher" --answer yes $key
replaced() { cmp -s "$work/app/launcher" "$work/srv/update/launcher"; }
for _ in $(seq 1 100); do replaced && break; sleep 0.1; done
replaced || { echo "the script did not replace the executable"; exit 1; }
[ -x "$work/app/launcher" ] || { echo "the new executable has no run bit"; exit 1; }
want="current" expect --server "$server" --exe "$work/app/launcher" $key
want="no manifest" expect --server "127.0.0.1:1" --exe "$work/app/launcher" $key

# Ordered manifests: a serial, once taken, lets no lower one in.
publish_serial() {
  sed -i "s/^<update[^>]*>/<update serial=\"$1\">/" "$manifest"
  python3 "$sign" "$work/publisher.key" "$manifest" > "$manifest.sig"
}
sed -i "s/\(hash=\"[0-9A-F]*\"\)/\1 sha256=\"SHA\"/" "$manifest"
for f in filesversion.dat launcher; do
  sha=$(sha256sum "$work/srv/update/$f" | cut -c1-64 | tr a-f A-F)
  sed -i "/name=\"$f\"/s/sha256=\"SHA\"/sha256=\"$sha\"/" "$manifest"
done
publish_serial 5
want="current" expect --server "$server" --exe "$work/app/launcher" $key
[ "$(cat "$work/app/Client/update_serial")" = "5" ] || { echo "serial 5 not kept"; exit 1; }
publish_serial 4
want="rejected manifest" expect --server "$server" --exe "$work/app/launcher" $key
publish_serial 5
want="current" expect --server "$server" --exe "$work/app/launcher" $key

# A power cut loses nothing published: every file the updater publishes (the
# manifest, a map, the serial) is on the disk before the rename that gives it
# its name, and its folder is flushed after it (strace shows the order).
if command -v strace >/dev/null 2>&1; then
  printf 'map, second edition' > "$work/srv/update/filesversion.dat"
  sha=$(sha256sum "$work/srv/update/filesversion.dat" | cut -c1-64 | tr a-f A-F)
  sed -i "/name=\"filesversion.dat\"/s/hash=\"[0-9A-F]*\" sha256=\"[0-9A-F]*\"/hash=\"$(md5 "$work/srv/update/filesversion.dat")\" sha256=\"$sha\"/" "$manifest"
  publish_serial 6
  # LeakSanitizer cannot run under ptrace: the sanitizer build leaves leaks
  # to the tool's other runs here.
  got=$(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -y -qq -o "$work/trace" -e trace=fsync,fdatasync,rename,renameat,renameat2 \
    "$tool" --server "$server" --exe "$work/app/launcher" $key)
  [ "$got" = "updated data files" ] || { echo "under strace: '$got'"; exit 1; }
  python3 - "$work/trace" "$work/app/Client/" <<'PY' || { cat "$work/trace"; exit 1; }
import os, re, sys
trace, folder = open(sys.argv[1]).read().splitlines(), os.path.normpath(sys.argv[2])
synced, published = set(), []
for i, line in enumerate(trace):
    m = re.search(r"(?:fsync|fdatasync)\(\d+<([^>]*)>\) = 0", line)
    if m:
        synced.add((os.path.normpath(m.group(1)), i))
    m = re.search(r'rename(?:at2?)?\((?:[^,]*, )?"([^"]+)", (?:[^,]*, )?"([^"]+)"', line)
    if m and os.path.dirname(os.path.normpath(m.group(2))) == folder:
        published.append((os.path.normpath(m.group(1)), os.path.normpath(m.group(2)), i))
names = {to.rsplit("/", 1)[1] for _, to, _ in published}
missing = {"update_new.xml", "filesversion.dat", "update_serial"} - names
if missing:
    sys.exit("not published: %s" % sorted(missing))
for temp, to, at in published:
    if not any(path == temp and i < at for path, i in synced):
        sys.exit("%s renamed before it was flushed" % temp)
    if not any(path == folder and i > at for path, i in synced):
        sys.exit("the folder is not flushed after %s" % to)
PY
fi

# A manifest sent at 2 bytes a second: the check gives up at its time limit.
python3 -u -c '
import socket, sys, threading, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
body = open(sys.argv[1], "rb").read()
def serve(c):
    try:
        c.recv(65536)
        data = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        for i in range(0, len(data), 2):
            c.sendall(data[i:i + 2])
            time.sleep(1)
    except OSError:
        pass
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
' "$manifest" > "$work/slow_port" &
slow_pid=$!
for _ in $(seq 1 100); do [ -s "$work/slow_port" ] && break; sleep 0.1; done
started=$(date +%s)
want="no manifest" expect --server "127.0.0.1:$(cat "$work/slow_port")" --exe "$work/app/launcher" $key
took=$(( $(date +%s) - started ))
[ "$took" -le 18 ] || { echo "the slow manifest held the check for $took s"; exit 1; }
if "$tool" --server "$server" >/dev/null 2>&1; then echo "missing --exe accepted"; exit 1; fi

grep -q "rejected the manifest: signature does not verify" "$work/app/Client/launcher.log" ||
  { echo "the rejection is not logged"; cat "$work/app/Client/launcher.log"; exit 1; }

# Each process draws from its own freshly seeded generator.

numbers=$(grep -o 'update_new.xml?v=[0-9]*' "$work/requests" | sort -u | wc -l)
[ "$numbers" -ge 2 ] || { echo "every process sent the same number"; cat "$work/requests"; exit 1; }
echo "ok"
