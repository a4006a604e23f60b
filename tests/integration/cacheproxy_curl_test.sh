#!/usr/bin/env bash
# Drives the cacheproxy tool with curl (--socks4 and --socks4a) against a
# static origin on loopback: miss and capture, hit, by address (the name
# resolved to it) and by 4a name, an address the fragment does not name
# relayed, a hit and a 502 with the origin gone on a client-first port,
# reload on SIGHUP, clean exit on SIGTERM, usage errors.
set -euo pipefail
proxy_bin=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Version maps: 4-byte little-endian length, then the text as one zlib stream.
write_map() {
  python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
text = sys.argv[2].replace("\\n", "\r\n").encode()
open(sys.argv[1], "wb").write(struct.pack("<i", len(text)) + zlib.compress(text))
PY
}
crc_of() { python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"; }
key_of() { python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(sys.argv[1].upper().encode()))' "$1"; }

mkdir -p "$work/www/res/123/ui" "$work/root"
head -c 200000 /dev/urandom > "$work/www/res/123/ui/main.swf"
key=$(key_of /ui/main.swf)
[ "$key" = FC5CE137 ] || fail "key of /ui/main.swf is $key"
write_map "$work/root/filesversion.dat" "$key=$(crc_of "$work/www/res/123/ui/main.swf")\n"
: > "$work/root/filesversion_map.dat"

# Origin: Python's static file server on a free port.
origin_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$work/www" && exec python3 -m http.server "$origin_port" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)

# The fragment names the origin by name: curl --socks4 resolves it and
# sends the address, which the proxy must find among the name's own.
"$proxy_bin" --cache-root "$work/root" --cdn-fragment "localhost:$origin_port/res/" > "$work/out" &
proxy_pid=$!
pids+=($proxy_pid)
for _ in $(seq 100); do
  [ -s "$work/out" ] && curl -s -o /dev/null "http://127.0.0.1:$origin_port/" && break
  sleep 0.1
done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^listening\ 127\.0\.0\.1:([0-9]+)$ ]] || fail "first line: '$line'"
port=${BASH_REMATCH[1]}
url="http://localhost:$origin_port/res/123/ui/main.swf?v=1"

# Miss: the origin's bytes, stored under Main/ while relayed.
curl -sf --socks4 "127.0.0.1:$port" "$url" -o "$work/got1" -D "$work/head1" || fail "miss request"
cmp -s "$work/got1" "$work/www/res/123/ui/main.swf" || fail "miss body differs"
grep -q "Corvane" "$work/head1" && fail "miss answered by the proxy"
for _ in $(seq 50); do cmp -s "$work/root/Main/$key" "$work/got1" && break; sleep 0.1; done
cmp -s "$work/root/Main/$key" "$work/got1" || fail "capture differs"

# Hit, by address and by name (4a), under another version folder.
for mode in --socks4 --socks4a; do
  url2="http://localhost:$origin_port/res/456/ui/main.swf"
  curl -sf "$mode" "127.0.0.1:$port" "$url2" -o "$work/got2" -D "$work/head2" || fail "hit request $mode"
  cmp -s "$work/got2" "$work/got1" || fail "hit body differs ($mode)"
  grep -q "^Server: Corvane Cache Server" "$work/head2" || fail "not a hit ($mode)"
done
# The same server by an address the fragment does not name: relayed.
curl -sf --socks4 "127.0.0.1:$port" "http://127.0.0.1:$origin_port/res/123/ui/main.swf" \
  -o "$work/got5" -D "$work/head5" || fail "request by address"
cmp -s "$work/got5" "$work/got1" || fail "body by address differs"
grep -q "Corvane" "$work/head5" && fail "an address outside the fragment answered from the cache"

# The origin gone, on a port the proxy takes for client-first: the hit is
# answered and the connection ends; a request that needs the origin gets a 502.
gone=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$proxy_bin" --cache-root "$work/root" --cdn-fragment "127.0.0.1:$gone/res/" --client-first-port "$gone" \
  > "$work/out2" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/out2" ] && break; sleep 0.1; done
[[ "$(head -n1 "$work/out2")" =~ ^listening\ 127\.0\.0\.1:([0-9]+)$ ]] || fail "second proxy did not start"
port2=${BASH_REMATCH[1]}
curl -sf --max-time 5 --socks4 "127.0.0.1:$port2" "http://127.0.0.1:$gone/res/123/ui/main.swf" \
  -o "$work/got4" -D "$work/head4" || fail "hit with the origin gone"
cmp -s "$work/got4" "$work/got1" || fail "hit body differs with the origin gone"
grep -q "^Server: Corvane Cache Server" "$work/head4" || fail "not a hit with the origin gone"
code=$(curl -s --max-time 5 --socks4 "127.0.0.1:$port2" "http://127.0.0.1:$gone/res/123/ui/other.swf" \
  -o /dev/null -w '%{http_code}') || true
[ "$code" = 502 ] || fail "a request for the gone origin got '$code', not 502"

# A new version map without the key, and SIGHUP: the request is relayed again.
write_map "$work/root/filesversion.dat" "00000000=00000000\n"
kill -HUP "$proxy_pid"
for _ in $(seq 50); do
  curl -sf --socks4 "127.0.0.1:$port" "$url" -D "$work/head3" -o /dev/null || fail "request after reload"
  grep -q "Corvane" "$work/head3" || break
  sleep 0.1
done
grep -q "Corvane" "$work/head3" && fail "index not reloaded on SIGHUP"

# Bad arguments: usage and exit code 2.
for args in "" "--port 1" "--cache-root" "--cache-root x --port 70000" "--cache-root x --bogus 1" \
  "--cache-root x --cdn-fragment /res/" "--cache-root x --cdn-fragment http://cdn.example.com/" \
  "--cache-root x --max-capture-bytes" "--cache-root x --max-capture-bytes -1"; do
  set +e
  # shellcheck disable=SC2086
  "$proxy_bin" $args >/dev/null 2>"$work/usage"
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "args '$args' exit $rc"
  grep -q "^usage: cacheproxy" "$work/usage" || fail "args '$args': no usage line"
done

# SIGTERM ends it cleanly.
kill -TERM "$proxy_pid"
set +e
wait "$proxy_pid"
rc=$?
set -e
[ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"
echo "cacheproxy with curl: all checks passed"
