#!/bin/sh
# The share of a host core that a real-time run takes while the walkthrough
# waits for a key: the CPU time /proc gives the process over SECONDS of wall
# time (default 10), after two seconds to boot. Run from the project folder
# after `make build`:  scripts/idle_cpu.sh [SECONDS] [SIMULATOR]
set -eu
seconds=${1:-10}
sim=${2:-build/sim/lpc2103-sim}
"$sim" --realtime --console pty --board boards/compass.toml build/firmware/compass.elf 2>/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
sleep 2
# schedstat's first field: nanoseconds on a CPU; stat's 14 and 15: ticks.
ns0=$(cut -d' ' -f1 /proc/$pid/schedstat); ticks0=$(awk '{print $14 + $15}' /proc/$pid/stat)
t0=$(date +%s.%N)
sleep "$seconds"
ns1=$(cut -d' ' -f1 /proc/$pid/schedstat); ticks1=$(awk '{print $14 + $15}' /proc/$pid/stat)
t1=$(date +%s.%N)
awk -v ns="$((ns1 - ns0))" -v ticks="$((ticks1 - ticks0))" -v t0="$t0" -v t1="$t1" \
    -v hz="$(getconf CLK_TCK)" 'BEGIN {
  wall = t1 - t0
  printf "idle in real time: %.3f %% of a core (%.3f s of CPU in %.1f s; %d clock ticks of 1/%d s)\n",
         100 * ns / 1e9 / wall, ns / 1e9, wall, ticks, hz }'
