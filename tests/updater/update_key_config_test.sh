#!/bin/sh
# Configures the tree with update servers other than the demo's: keys fail
# closed. Without a key, configure stops and names LAUNCHER_UPDATE_KEY; so
# it does with the demo key switched off, and with the checkout's demo key
# given for a real server. A publisher's key, or an explicit
# LAUNCHER_ALLOW_UNSIGNED_UPDATES=ON (with a warning), configures.
set -eu
src="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real="-DUPDATE_SERVER_URL=http://updates.example.com"

# configure NAME EXPECT(ok|stops) TEXT ARGS...: TEXT must be in the output.
configure() {
  name="$1" expect="$2" text="$3"
  shift 3
  if cmake -S "$src" -B "$work/$name" -G Ninja -DLAUNCHER_BUILD_TESTS=OFF "$@" \
       > "$work/$name.log" 2>&1; then got=ok; else got=stops; fi
  if [ "$got" != "$expect" ] || ! grep -q -- "$text" "$work/$name.log"; then
    echo "configure $name: $got, expected $expect with '$text'"
    cat "$work/$name.log"
    exit 1
  fi
  echo "ok   $name"
}

configure no-key stops "needs LAUNCHER_UPDATE_KEY" $real
configure demo-key-off stops "LAUNCHER_DEMO_UPDATE_KEY=OFF and no LAUNCHER_UPDATE_KEY" \
  -DLAUNCHER_DEMO_UPDATE_KEY=OFF
configure demo-key-for-a-real-server stops "LAUNCHER_UPDATE_KEY is the checkout's demo key" $real \
  "-DLAUNCHER_UPDATE_KEY=$src/build/keys/demo-update.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/publisher.key" 2>/dev/null
openssl pkey -in "$work/publisher.key" -pubout -out "$work/publisher.pem"
configure publisher-key ok "Generating done" $real "-DLAUNCHER_UPDATE_KEY=$work/publisher.pem"
point=$(openssl pkey -pubin -in "$work/publisher.pem" -outform DER | tail -c 64 | od -An -tx1 | tr -d ' \n')
grep -q "kUpdateKeyPoint = \"$point\"" "$work/publisher-key/generated/build_settings.h" ||
  { echo "the publisher's key is not the one built in"; exit 1; }
configure unsigned ok "CMake Warning" $real -DLAUNCHER_ALLOW_UNSIGNED_UPDATES=ON
grep -q "LAUNCHER_ALLOW_UNSIGNED_UPDATES=ON" "$work/unsigned.log" ||
  { echo "the warning does not name LAUNCHER_ALLOW_UNSIGNED_UPDATES"; exit 1; }
grep -q 'kUpdateKeyPoint = ""' "$work/unsigned/generated/build_settings.h" ||
  { echo "an unsigned build embeds a key"; exit 1; }
echo "ok"
