#!/usr/bin/env bash
# Compares what a build computes with a reference taken earlier: the analysis state of every page
# (mirvale-statedump over the real recordings, when present, and its synthetic set),
# mirvale-scan's pages and whole-record review, the screen's pixels for every page of a few
# recordings (mirvale-screendump), and the unattended run's PNG (its pixels) and XML (its bytes)
# for a few recordings. A comparison also runs the state and screen dumps with the neighbouring
# pages computed ahead, as the window does: they must match the same reference.
#
#   tools/statedump/compare.sh --record BUILD_DIR REFERENCE_DIR   # take the reference
#   tools/statedump/compare.sh BUILD_DIR REFERENCE_DIR            # compare with it
#
# Exit status 0 when everything is identical. The reference belongs outside the project.
set -euo pipefail

record=0
if [[ "${1:-}" == "--record" ]]; then
    record=1
    shift
fi
if [[ $# -ne 2 ]]; then
    echo "usage: $0 [--record] BUILD_DIR REFERENCE_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
reference=$2
here=$(cd "$(dirname "$0")" && pwd)
recordings="$here/../../../shared/recordings"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/out"
mkdir -p "$out"

real=()
if [[ -d "$recordings" ]]; then
    for f in "$recordings"/*.ECG; do real+=("$f"); done
fi

echo "state dump ..."
"$build/bin/mirvale-statedump" "${real[@]}" > "$out/state.txt"

echo "screen paint ..."
QT_QPA_PLATFORM=offscreen "$build/bin/mirvale-screendump" >"$out/screen.txt" 2>/dev/null

if [[ $record -eq 0 ]]; then
    echo "state dump and screen paint with pages computed ahead ..."
    "$build/bin/mirvale-statedump" --ahead "${real[@]}" > "$work/state-ahead.txt"
    QT_QPA_PLATFORM=offscreen "$build/bin/mirvale-screendump" --ahead >"$work/screen-ahead.txt" 2>/dev/null
fi

echo "scans ..."
mkdir -p "$work/synth"
"$build/bin/mirvale-synth" --rate 400 --seconds 1800 --hr 80 --pvc-every 9 --hum 50 --hum-uv 80 --noise 8 --seed 6 -o "$work/synth/scan400.ECG" >/dev/null
"$build/bin/mirvale-synth" --rate 200 --seconds 1200 --hr 65 --irregular 0.35 --hum 60 --hum-uv 150 --seed 8 -o "$work/synth/scan200.ECG" >/dev/null
for input in "$work"/synth/scan*.ECG "${real[@]}"; do
    name=$(basename "$input" .ECG)
    for options in "" "--pli 50" "--pli 60 --speed 12.5" "--rows 3 --speed 50 --pli 50"; do
        # shellcheck disable=SC2086 # the options are words on purpose
        "$build/bin/mirvale-scan" "$input" $options >"$out/scan-$name${options// /_}.csv"
    done
    # The whole-record review: summary, heart-rate variability from the edge-free beats, events
    # (run beside the file, since the JSON names it as given).
    for options in "" "--pli 60 --speed 12.5"; do
        # shellcheck disable=SC2086
        (cd "$(dirname "$input")" && "$build/bin/mirvale-scan" "$(basename "$input")" $options --json) \
            >"$out/review-$name${options// /_}.json"
    done
done
rm -f "$work"/synth/scan*.ECG

# The unattended run writes into the recording (header, rhythm level): it gets a fresh copy.
echo "unattended runs ..."
mkdir -p "$work/synth"
"$build/bin/mirvale-synth" --rate 200 --seconds 120 --hr 72 --pvc 5,12 --noise 5 --seed 3 -o "$work/synth/regular.ECG" >/dev/null
"$build/bin/mirvale-synth" --rate 400 --seconds 120 --hr 110 --noise 10 --seed 4 --irregular 0.3 -o "$work/synth/busy.ECG" >/dev/null
"$build/bin/mirvale-synth" --rate 100 --seconds 90 --hr 48 --seed 5 --hum 50 --hum-uv 120 --remark "备注 test" -o "$work/synth/slow.ECG" >/dev/null
inputs=("$work"/synth/*.ECG "${real[@]}")
# The report and the result show the recording's path: every run uses the same one, so a second
# comparison waits here until the first has finished with it. The report shows when it was made:
# the clock stands still for the run (faketime).
fixed=/tmp/mirvale-compare-run
exec 9>"$fixed.lock"
flock 9
trap 'rm -rf "$work" "$fixed"' EXIT
export QT_QPA_PLATFORM=offscreen
for input in "${inputs[@]}"; do
    name=$(basename "$input" .ECG)
    for lang in E C; do
        for scale in 4 8; do
            run="$fixed"
            rm -rf "$run" && mkdir -p "$run/home"
            cp "$input" "$run/rec.ECG" && chmod u+w "$run/rec.ECG"
            MIRVALE_HOME="$run/home" TZ=UTC faketime -f "2026-01-02 03:04:05" "$build/bin/mirvale" -f "$run/rec.ECG" -s "$scale" "$run/rec.png" \
                -x "$run/rec.xml" "-$lang" -h 2>"$run/stderr" || echo "exit $?" >>"$run/stderr"
            tag="$name-$lang-$scale"
            /usr/bin/stream -map rgb -storage-type char "$run/rec.png" - | sha256sum | cut -d' ' -f1 >"$out/$tag.pixels"
            /usr/bin/identify -format '%w x %h\n' "$run/rec.png" >>"$out/$tag.pixels"
            cp "$run/rec.xml" "$out/$tag.xml"
            cp "$run/stderr" "$out/$tag.stderr"
        done
    done
done

if [[ $record -eq 1 ]]; then
    mkdir -p "$reference"
    rm -rf "$reference"/*
    cp "$out"/* "$reference"/
    echo "reference written to $reference ($(wc -l <"$out/state.txt") lines of state)"
    exit 0
fi
ahead_same=1
if [[ $record -eq 0 ]]; then
    for dump in state screen; do
        if ! cmp -s "$reference/$dump.txt" "$work/$dump-ahead.txt"; then
            echo "DIFFERENT with pages computed ahead: $dump.txt" >&2
            diff "$reference/$dump.txt" "$work/$dump-ahead.txt" | head -20 >&2 || true
            ahead_same=0
        fi
    done
fi
if [[ $ahead_same -eq 1 ]] && diff -r -q "$reference" "$out" >/dev/null; then
    echo "identical: $(grep -c '^-- first' "$out/state.txt") pages, $(ls "$out"/*.xml | wc -l) PNG and XML runs, $(ls "$out"/review-*.json | wc -l) reviews"
    exit 0
fi
echo "DIFFERENT:" >&2
diff -r -q "$reference" "$out" >&2 || true
diff "$reference/state.txt" "$out/state.txt" | head -20 >&2 || true
exit 1
