#!/bin/sh
# Runs each fuzz target of build/fuzz (make fuzz builds them) for RUNS cases,
# or until SECONDS of wall time per target when that is given first.
#
#   scripts/fuzz.sh [RUNS [SECONDS]] [TARGET...]     defaults: 100000, no limit, all
#
# Seeds: tests/fuzz/seeds/TARGET and, for the loaders, the images of the
# default build (build/firmware, build/tests/sim/core/images) when present.
# What a target finds new is kept in build/fuzz/corpus/TARGET for the next
# run; a crash, hang, leak or sanitizer report stops with the reproducer
# written to build/fuzz/crash-* (replay: build/fuzz/tests/fuzz/fuzz_TARGET FILE).
set -eu
cd "$(dirname "$0")/.."

RUNS=${1:-100000}
LIMIT=${2:-0}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
TARGETS=${*:-image hex cli gdb board scenario}
BIN=build/fuzz/tests/fuzz

for t in $TARGETS; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  case $t in
    image)
      for f in build/firmware/compass.elf build/firmware/compass.hex build/firmware/compass.bin \
               build/tests/sim/core/images/*.elf build/tests/sim/core/images/*.hex \
               build/tests/sim/core/images/*.bin; do
        [ -f "$f" ] || continue
        # The target's first byte picks the name: 0 .elf, 1 .hex, 2 .bin.
        case $f in *.elf) k='\000' ;; *.hex) k='\001' ;; *) k='\002' ;; esac
        { printf "$k"; cat "$f"; } > "$corpus/seed-$(basename "$f")"
      done ;;
    hex)
      for f in build/firmware/compass.hex build/tests/sim/core/images/*.hex; do
        [ -f "$f" ] && cp "$f" "$corpus/seed-$(basename "$f")"
      done ;;
    board)
      for f in boards/*.toml; do
        [ -f "$f" ] && cp "$f" "$corpus/seed-$(basename "$f")"
      done ;;
    scenario)
      for f in scenarios/*.toml; do
        [ -f "$f" ] && cp "$f" "$corpus/seed-$(basename "$f")"
      done ;;
  esac
  log=build/fuzz/$t.log
  # -timeout: a case running that long (s) is a hang; -rss_limit_mb: memory eaten.
  # Run from a scratch folder: a fuzzed command line may name files to write.
  top=$(pwd)
  mkdir -p build/fuzz/scratch
  if (cd build/fuzz/scratch && "$top/$BIN/fuzz_$t" -runs="$RUNS" -max_total_time="$LIMIT" \
       -timeout=10 -rss_limit_mb=2048 -max_len=131072 -print_final_stats=1 \
       -artifact_prefix="$top/build/fuzz/" "$top/$corpus" ${seeds:+"$top/$seeds"}) >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
    echo "fuzz: $t: ${runs:-?} cases, peak ${rss:-?} MB, no fault"
  else
    tail -n 40 "$log" >&2
    echo "fuzz: $t found a fault (log: $log)" >&2
    exit 1
  fi
done
echo "fuzz: no crash, hang or sanitizer report"
