#!/usr/bin/env bash
# Re-makes docs/live-view.png: the live view of lidar_avoider in worlds/lidar_lms141.yaml (or of
# every robot of WORLD), started by tamrix_launch --view and paced to the wall clock, as a headless
# chromium shows it once the run is SECONDS (default 30) simulated seconds old. Needs a build
# (scripts/setup.sh), chromium and the browser tests' npm packages.
#   bash scripts/live_view_screenshot.sh [OUT.png [SECONDS [WORLD]]]
#   bash scripts/live_view_screenshot.sh docs/live-view-swarm.png 60 worlds/swarm.yaml
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${TAMRIX_BUILD_DIR:-$here/build}"
out="${1:-$here/docs/live-view.png}"
seconds="${2:-30}"
world="${3:-$here/worlds/lidar_lms141.yaml}"
case "$seconds" in ''|*[!0-9]*) echo "SECONDS must be a whole number, not '$seconds'" >&2; exit 2;; esac

work=$(mktemp -d)
launcher=
cleanup() {
  if [ -n "$launcher" ] && kill -0 "$launcher" 2>/dev/null; then
    kill -TERM "$launcher"
    wait "$launcher" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/tamrix_launch" "$world" --view 0 --realtime \
  --duration $((seconds + 60)) --no-picture --output "$work/run" >"$work/out" 2>"$work/err" &
launcher=$!
url=
for _ in $(seq 600); do
  url=$(grep -oE 'live view of every robot at http://[^ ]+/' "$work/err" | grep -oE 'http://[^ ]+/' || true)
  [ -n "$url" ] && break
  kill -0 "$launcher" 2>/dev/null || { cat "$work/out" "$work/err" >&2; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { echo "no live view announced:" >&2; cat "$work/err" >&2; exit 1; }
node "$here/tamrix/test/browser/view_screenshot.js" "$url" "$out" "$seconds"
