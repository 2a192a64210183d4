#!/bin/sh
# make new DIR=~/robot: writes a first program into DIR (main.c, board.toml,
# scenario.toml: an LED that follows a button) and says how to build and
# check it. Refuses to overwrite anything already there.
set -eu
dir="${1:-}"
if [ -z "$dir" ]; then
  echo 'usage: make new DIR=~/robot' >&2
  exit 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
for f in main.c board.toml scenario.toml; do
  if [ -e "$dir/$f" ]; then
    echo "make new: $dir/$f already exists; nothing written" >&2
    exit 2
  fi
done
mkdir -p "$dir"
for f in main.c board.toml scenario.toml; do
  cp "$here/templates/new/$f" "$dir/$f"
done
echo "make new: wrote $dir/main.c, $dir/board.toml and $dir/scenario.toml. Next:"
echo "  make program SRC=$dir/main.c"
echo "  build/sim/lpc2103-sim --scenario $dir/scenario.toml"
echo "  make run ELF=$dir/main.elf BOARD=$dir/board.toml"
