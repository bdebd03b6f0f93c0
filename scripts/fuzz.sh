#!/usr/bin/env bash
# Runs libFuzzer targets for a fixed time each and fails on any finding.
#   scripts/fuzz.sh <fuzz build dir> <seconds per target> <work dir> [target...]
# The build dir is one configured with clang and -DTUNDREL_FUZZ=ON; without
# target names every target in <build>/fuzz runs. Each target starts from its
# own seeds and, when ../shared/corpus exists, from the music files of its
# kind. Findings (crash-*, leak-*, oom-*, timeout-*) stay in
# <work dir>/<target>/findings; the log of each run is <work dir>/<target>.log.
# FUZZ_PARALLEL (default 2) targets run at once.
set -euo pipefail
build=$1 seconds=$2 work=$3
shift 3
corpus_root="$(cd "$(dirname "$0")/.." && pwd)/../shared/corpus"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$f")"); done
fi
parallel=${FUZZ_PARALLEL:-2}

# The corpus folders whose files suit a target.
corpus_dirs() {
  case $1 in
    dro_fuzz) echo dro ;;
    imf_fuzz) echo imf ;;
    raw_fuzz) echo raw ;;
    wav*|wave*) echo wav ;;
    fessick_fuzz) ;;  # its input starts with a flag byte: own seeds only
    *) echo vgm-opl vgm-sega ;;
  esac
}

run_one() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/findings"
  "$build/fuzz/${t}_seeds" "$dir/corpus"
  if [ -d "$corpus_root" ]; then
    for d in $(corpus_dirs "$t"); do
      [ -d "$corpus_root/$d" ] && cp -n "$corpus_root/$d"/* "$dir/corpus/" 2>/dev/null || true
    done
  fi
  # -fork keeps going past a finding so one run shows them all.
  "$build/fuzz/$t" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$dir/findings/" "$dir/corpus" >"$work/$t.log" 2>&1 || true
  local execs found
  execs=$(grep -o '^#[0-9]*' "$work/$t.log" | tail -1 | tr -d '#')
  # Crashes, leaks, memory and time-outs are findings; a "slow-unit" note
  # only says an input took long on a busy machine.
  found=$(find "$dir/findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' \) | wc -l)
  echo "$t: ${execs:-0} executions, $found findings"
  if [ "$found" -ne 0 ]; then
    find "$dir/findings" -type f -printf '  %p\n'
    grep -m 3 -E 'ERROR|SUMMARY' "$work/$t.log" | sed 's/^/  /' || true
    return 1
  fi
}

mkdir -p "$work"
status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
