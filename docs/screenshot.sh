#!/usr/bin/env bash
# Takes docs/main_window.png: the main window after a rewrite, on a virtual display, with a
# seeded local rewrite service on a free port. Run after "bash setup.sh test" (or any build).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZENDRA_BUILD_DIR:-$top/build}
cmake --build "$build" --target zendra_screenshot zendra-rewrited

log=$(mktemp)
"$build/bin/zendra-rewrited" --listen 127.0.0.1:0 --seed 3 2>"$log" &
service=$!
trap 'kill $service 2>/dev/null || true; rm -f "$log"' EXIT
port=
for _ in $(seq 1 120); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.5
done
[ -n "$port" ] || { echo "the rewrite service did not start" >&2; exit 1; }

export QTWEBENGINE_DISABLE_SANDBOX=1
xvfb-run -a -s "-screen 0 1024x640x24" "$build/bin/zendra_screenshot" "$port" "$top/docs/main_window.png"
