#!/bin/bash
# Benchmark, not a test: the time from a key press to the picture that
# answers it, for the launcher and for Chromium in app mode, one after another
# in windows of the same size on a headless X display of its own.
#
#   bench/input-latency.sh [BUILD_DIR] [PRESSES]   (default build/ and 100)
#
# A copy of the stand-in's game page gets a small addition: each of the keys
# a, s, d gives the whole scene a colour of its own at its next frame (the
# page's frame callback paints it over the scene, with the 2D canvas or
# WebGL's clear as the scene draws). build/bench/vorlia-input-latency presses
# the keys through XTest, spaced at random by 100-300 ms, and watches one
# pixel of the window (woken by the X Damage extension) until that colour is
# there. Three scenes: the canvas scene, the WebGL scene ("scene=webgl"), and
# a still page (the canvas scene drawn once and then only when a key asks).
# The page also stamps, on the wall clock, when its key handler ran and when
# its frame painted the colour, so each latency splits into the way in
# (press to handler), the wait for a frame (handler to paint) and the way out
# (paint to pixel).
#
# Prints per contestant and scene the median, p95 and p99 latency in ms and
# the presses lost (no colour within 3 s), then per scene a line
# "latency <scene>: <ratio>x" (the launcher's median over Chromium's, its p99
# ratio beside it); all figures as JSON in BUILD_DIR/bench/input-latency.json.
# The benchmark proves itself first: on a page whose colour never changes
# (the addition switched off), every press of both contestants must be lost;
# one measured there ends it with an error.
#
# LATENCY_VARIANT="NAME=VALUE ..." adds, side by side, the launcher started
# with those settings (an attempt to compare with the launcher as it is).
# LATENCY_SCENES="canvas webgl still" picks the scenes.
set -euo pipefail
cd "$(dirname "$0")/.." || exit 1
BUILD=${1:-build}
PRESSES=${2:-100}
if [[ ! $PRESSES =~ ^[0-9]+$ ]] || [ "$PRESSES" -lt 10 ]; then
    echo "usage: $0 [BUILD_DIR] [PRESSES (at least 10)]" >&2
    exit 2
fi
# shellcheck source=scripts/lib/headless.sh
. scripts/lib/headless.sh
# shellcheck source=scripts/lib/standin.sh
. scripts/lib/standin.sh

if ! command -v chromium >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends chromium
fi
[ -x "$BUILD/tools/vorlia-standin" ] || ninja -C "$BUILD" -j2 vorlia-standin
ninja -C "$BUILD" -j2 vorlia-input-latency >/dev/null
BUILD=$(cd "$BUILD" && pwd)

standin_game_copy "$BUILD" input-latency
# The page's addition: it wraps the page's frame callbacks, so the colour is
# painted by the scene's own frame, after the scene.
addition='<script>(function () {
var colours = /[?&]tint=off(&|$)/.test(location.search) ? {} : { a: [255, 0, 255], s: [0, 255, 0], d: [0, 255, 255] };
var still = /[?&]still=1(&|$)/.test(location.search);
var now = function () { return performance.timeOrigin + performance.now(); };
var colour = null, pending = [], stamps = [], parked = null, started = false, frames = 0;
var request = window.requestAnimationFrame.bind(window);
function paint() {
  var canvas = document.getElementById("sea");
  if (!colour || !canvas) return;
  var gl = canvas.getContext("webgl");
  if (gl) { gl.clearColor(colour[0] / 255, colour[1] / 255, colour[2] / 255, 1); gl.clear(gl.COLOR_BUFFER_BIT); }
  else { var c = canvas.getContext("2d"); c.fillStyle = "rgb(" + colour.join(",") + ")"; c.fillRect(0, 0, canvas.width, canvas.height); }
  var at = now();
  pending.forEach(function (p) { p.painted = at; stamps.push(p); });
  pending = [];
}
function wrap(callback) { return function (time) { callback(time); frames++; paint(); }; }
window.requestAnimationFrame = function (callback) {
  if (still && started) { parked = callback; return 0; }
  started = true;
  return request(wrap(callback));
};
addEventListener("keydown", function (e) {
  if (!colours[e.key]) return;
  colour = colours[e.key];
  pending.push({ key: e.key, event: performance.timeOrigin + e.timeStamp, handled: now() });
  if (parked) { var callback = parked; parked = null; request(wrap(callback)); }
}, true);
/* Ready once the scene has settled: 2.5 s and 30 frames (the still page: its one). */
var loadedAt = now(), ready = setInterval(function () {
  if (now() - loadedAt < 2500 || frames < (still ? 1 : 30)) return;
  clearInterval(ready); fetch("latency-ready?frames=" + frames);
}, 250);
setInterval(function () {
  if (stamps.length) { fetch("latency?r=" + encodeURIComponent(JSON.stringify(stamps))); stamps = []; }
}, 1000);
})();</script>'
page="$work/game/act_web_tiyan/index.html"
grep -q '</head>' "$page" || die "the stand-in's game page has no </head> to add the addition before"
python3 -c 'import sys
page, addition = sys.argv[1], sys.argv[2]
text = open(page).read()
open(page, "w").write(text.replace("</head>", addition.replace("\n", " ") + "</head>", 1))' "$page" "$addition"
standin_start "$BUILD" "$work" --game-dir "$work/game" --log "$work/requests.log" || exit 1
headless_start --no-window-manager --screen 1280x1024x24

game_host=$(cache_value "$BUILD" VORLIA_GAME_HOST)
cert="$BUILD/standin/standin-cert.pem"
spki=$(openssl x509 -in "$cert" -pubkey -noout | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | openssl base64 -A)
results="$work/results.jsonl"
: >"$results"

ready_count() { grep -c '/act_web_tiyan/latency-ready' "$work/requests.log" 2>/dev/null || true; }
ready_beyond() { [ "$(ready_count)" -gt "$1" ]; }

# Runs NAME's command (the rest) with a fresh profile on the page with QUERY,
# marked by a setting all its processes inherit, presses COUNT keys in its
# window, and adds the presses to $results.
measure() {
    local name=$1 scene=$2 count=$3 mark="VORLIA_LATENCY_RUN=$1.$2.$$"
    shift 3
    local profile="$work/profile-$name-$scene"
    local seen
    seen=$(ready_count)
    (private_home "$profile" && exec env "$mark" "$@") >"$work/$name-$scene.out" 2>&1 &
    local top=$!
    disown "$top" # its end by a signal is expected, not news
    if ! wait_until 90 ready_beyond "$seen"; then
        stop_run "$top" "${mark%%=*}" "${mark#*=}"
        die "$name: its page was not ready within 90 s (see $work/$name-$scene.out)"
    fi
    local from
    from=$(wc -l <"$work/requests.log")
    if ! "$BUILD/bench/vorlia-input-latency" --presses "$count" >"$work/presses.jsonl"; then
        stop_run "$top" "${mark%%=*}" "${mark#*=}"
        die "$name: the presses could not be made"
    fi
    # The page's last stamps go out within a second.
    sleep 1.5
    stop_run "$top" "${mark%%=*}" "${mark#*=}"
    python3 - "$name" "$scene" "$work/presses.jsonl" "$work/requests.log" "$from" >>"$results" <<'PY'
import json, sys, urllib.parse
name, scene, presses_file, log, start = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
presses = [json.loads(line) for line in open(presses_file)]
stamps = []
for number, line in enumerate(open(log)):
    if number < start:
        continue
    try:
        entry = json.loads(line)
    except ValueError:
        continue
    if entry.get("path", "").endswith("/act_web_tiyan/latency") and entry.get("query", "").startswith("r="):
        stamps += json.loads(urllib.parse.unquote(entry["query"][2:]))
# Each of the page's stamps belongs to the last press of its key sent before its handler ran.
for stamp in stamps:
    mine = [p for p in presses if p["key"] == stamp["key"] and p["sentAt"] * 1000 <= stamp["handled"] + 2]
    if mine:
        mine[-1]["page"] = stamp
print(json.dumps({"contestant": name, "scene": scene, "presses": presses}))
PY
}

root_flag=()
[ "$(id -u)" -ne 0 ] || root_flag=(--no-sandbox)
# run NAME SCENE COUNT QUERY [SETTINGS...]
run() {
    local name=$1 scene=$2 count=$3 query=$4
    shift 4
    case $name in
    launcher*)
        # shellcheck disable=SC2068 # one word per setting
        measure "$name" "$scene" "$count" env "${STANDIN_ROUTE[@]}" VORLIA_DEMO_START_QUERY="$query" $@ \
            "$BUILD/demo/Vorlia.app/vorlia"
        ;;
    chromium)
        # As in bench/playing.sh: without a GPU, Chromium's own GL fails here
        # and the WebGL context is lost at once, so the WebGL scene gets its
        # software GL (SwiftShader) by name.
        local gl=()
        [ "$scene" != webgl ] || gl=(--use-angle=swiftshader)
        measure chromium "$scene" "$count" chromium "${root_flag[@]}" --no-first-run --no-default-browser-check \
            --disable-background-networking --disable-component-update --disable-sync --disable-quic \
            --enable-unsafe-swiftshader "${gl[@]}" \
            --proxy-server="$STANDIN_PROXY" --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" \
            --ignore-certificate-errors-spki-list="$spki" --window-size=1280,800 \
            --app="https://$game_host/act_web_tiyan/index.html?launcher=1&$query"
        ;;
    esac
}
query_of() {
    case $1 in
    canvas) echo "scene=canvas" ;;
    webgl) echo "scene=webgl" ;;
    still) echo "scene=canvas&still=1" ;;
    control) echo "scene=canvas&tint=off" ;;
    esac
}

echo "key to pixel, $PRESSES presses each; $(uptime)"
control=$((PRESSES < 12 ? PRESSES : 12))
run launcher control "$control" "$(query_of control)"
run chromium control "$control" "$(query_of control)"
for scene in ${LATENCY_SCENES:-canvas webgl still}; do
    run launcher "$scene" "$PRESSES" "$(query_of "$scene")"
    if [ -n "${LATENCY_VARIANT:-}" ]; then
        # shellcheck disable=SC2086 # one word per setting
        run launcher-variant "$scene" "$PRESSES" "$(query_of "$scene")" $LATENCY_VARIANT
    fi
    run chromium "$scene" "$PRESSES" "$(query_of "$scene")"
done
mkdir -p "$BUILD/bench"
python3 - "$results" "$BUILD/bench/input-latency.json" "$(uptime)" <<'PY'
import json, statistics, sys
runs = [json.loads(line) for line in open(sys.argv[1])]
figures = {"load": sys.argv[3].strip(), "runs": [], "ratios": {}, "control": {}}

def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))] if values else None

def med(values):
    return statistics.median(values) if values else None

status = 0
by = {}
for run in runs:
    name, scene, presses = run["contestant"], run["scene"], run["presses"]
    measured = [p["latencyMs"] for p in presses if p["latencyMs"] is not None]
    if scene == "control":
        figures["control"][name] = {"presses": len(presses), "measured": len(measured)}
        if measured:
            print("control: %d of %d presses of %s measured on a page that never changes: the benchmark is broken"
                  % (len(measured), len(presses), name))
            status = 1
        else:
            print("control: all %d presses of %s lost on a page that never changes" % (len(presses), name))
        continue
    stages = {"in": [], "frame": [], "out": []}
    for p in presses:
        page = p.get("page")
        if page and p["latencyMs"] is not None and "painted" in page:
            sent = p["sentAt"] * 1000
            stages["in"].append(page["handled"] - sent)
            stages["frame"].append(page["painted"] - page["handled"])
            stages["out"].append(sent + p["latencyMs"] - page["painted"])
    row = {"contestant": name, "scene": scene, "presses": len(presses), "lost": len(presses) - len(measured),
           "median": med(measured), "p95": pct(measured, 95), "p99": pct(measured, 99),
           "max": max(measured) if measured else None,
           "stages_median": {k: med(v) for k, v in stages.items()}}
    figures["runs"].append(row)
    by[(name, scene)] = row
    fmt = lambda v: "-" if v is None else "%.1f" % v
    s = row["stages_median"]
    print("%-16s %-6s key to pixel ms: median %6s p95 %6s p99 %6s max %6s  lost %d/%d  "
          "(medians: press to handler %s, handler to painted %s, painted to pixel %s)"
          % (name, scene, fmt(row["median"]), fmt(row["p95"]), fmt(row["p99"]), fmt(row["max"]), row["lost"],
             row["presses"], fmt(s["in"]), fmt(s["frame"]), fmt(s["out"])))
for scene in dict.fromkeys(r["scene"] for r in figures["runs"]):
    c = by.get(("chromium", scene))
    for name in ("launcher", "launcher-variant"):
        l = by.get((name, scene))
        if not (l and c and l["median"] and c["median"]):
            continue
        ratio = {"median": round(l["median"] / c["median"], 2), "p99": round(l["p99"] / c["p99"], 2)}
        figures["ratios"][scene if name == "launcher" else scene + " variant"] = ratio
        print("%s %s: %.2fx (p99 %.2fx)" % ("latency" if name == "launcher" else "latency (variant)", scene,
                                           ratio["median"], ratio["p99"]))
json.dump(figures, open(sys.argv[2], "w"), indent=1)
sys.exit(status)
PY
