#!/bin/sh
# update-check against Python's static HTTP server on loopback: one outcome
# line per run, and a manifest number that differs between processes.
set -eu
tool="$1"
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/srv/update" "$work/app"
printf 'old build' > "$work/app/launcher"
printf 'new build' > "$work/srv/update/launcher"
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
want="declined" expect --server "$server" --exe "$work/app/launcher"
want="declined" expect --server "http://$server/" --exe "$work/app/launcher" --answer no
want="handed over" expect --server "$server" --exe "$work/app/launcher" --answer yes
for _ in $(seq 1 100); do [ "$(cat "$work/app/launcher")" = "new build" ] && break; sleep 0.1; done
[ "$(cat "$work/app/launcher")" = "new build" ] || { echo "the script did not replace the executable"; exit 1; }
[ -x "$work/app/launcher" ] || { echo "the new executable has no run bit"; exit 1; }
want="current" expect --server "$server" --exe "$work/app/launcher"
want="no manifest" expect --server "127.0.0.1:1" --exe "$work/app/launcher"
if "$tool" --server "$server" >/dev/null 2>&1; then echo "missing --exe accepted"; exit 1; fi

# Each process draws from its own freshly seeded generator.
numbers=$(grep -o 'update_new.xml?v=[0-9]*' "$work/requests" | sort -u | wc -l)
[ "$numbers" -ge 2 ] || { echo "every process sent the same number"; cat "$work/requests"; exit 1; }
echo "ok"
