#!/bin/sh
# update-check against Python's static HTTP server on loopback: one outcome
# line per run, a manifest number that differs between processes, and with
# --public-key only a manifest the publisher signed.
set -eu
tool="$1"
sign="$2"
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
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
if "$tool" --server "$server" >/dev/null 2>&1; then echo "missing --exe accepted"; exit 1; fi

grep -q "rejected the manifest: signature does not verify" "$work/app/Client/launcher.log" ||
  { echo "the rejection is not logged"; cat "$work/app/Client/launcher.log"; exit 1; }

# Each process draws from its own freshly seeded generator.

numbers=$(grep -o 'update_new.xml?v=[0-9]*' "$work/requests" | sort -u | wc -l)
[ "$numbers" -ge 2 ] || { echo "every process sent the same number"; cat "$work/requests"; exit 1; }
echo "ok"
