#!/usr/bin/env bash
# The demo platform's pages run in the Windows launcher's browser control,
# which shows them in IE9 document mode: their scripts (files and inline)
# keep to ES5, XMLHttpRequest and canvas 2D. Debian's eslint with
# ecmaVersion 5 and the globals IE9 lacks forbidden.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
site=${1:-$here/../../tools/demo-platform/site}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$site" "$work" <<'PY'
import glob, os, re, sys
site, work = sys.argv[1:]
for script in glob.glob(os.path.join(site, "*.js")):
    with open(script, encoding="utf-8") as f, open(os.path.join(work, os.path.basename(script)), "w", encoding="utf-8") as out:
        out.write(f.read())
for page in sorted(glob.glob(os.path.join(site, "*.html"))):
    text = open(page, encoding="utf-8").read()
    for i, body in enumerate(re.findall(r"<script(?![^>]*\bsrc=)[^>]*>(.*?)</script>", text, re.S)):
        name = "%s.inline%d.js" % (os.path.basename(page), i)
        with open(os.path.join(work, name), "w", encoding="utf-8") as f:
            f.write(body)
PY
# Debian's eslint finds its modules under /usr/share/nodejs.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# Run from the copies' folder: this eslint takes no paths outside the current one.
(cd "$work" && eslint --no-eslintrc --no-ignore -f unix -c "$here/eslint-ie9.json" ./*.js)
echo "ok      the pages' scripts keep to IE9 document mode"
