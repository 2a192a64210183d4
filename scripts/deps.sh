#!/bin/sh
# Installs the Debian packages this project needs that are missing, and
# nothing else. Safe to run again: with everything present it only says so.
# (sigrok-cli: a test decodes the simulated console pin as a logic analyser
# does; libelf-dev: the image loader reads ELF files with it; libdw-dev:
# fault reports name the source line from the image's debug information;
# libbz2-dev: with libdw-dev's own, the archives the simulator links
# elfutils statically from;
# lpc21isp: a test programs the simulated board with it, as make flash
# programs a real one; gdb-multiarch: make gdb debugs with it, and a test
# drives it against the simulator's GDB stub; valgrind and lcov: a test reads
# the simulator's profiles with callgrind_annotate and merges and renders its
# coverage with lcov and genhtml, as make coverage does;
# libboost-dev (Beast, Asio) and
# nlohmann-json3-dev: the browser view's server; chromium and chromium-driver:
# the view's tests drive the page in a headless browser; nodejs and npm, when
# no node is on the PATH: the page is bundled at build time from the npm
# packages that web/package-lock.json pins, installed with npm ci.)
#
#   scripts/deps.sh          build, simulator and test dependencies (clang and
#                            its runtime for the fuzz targets of make test)
#   scripts/deps.sh flash    the same (the ISP programmer is among them)
#   scripts/deps.sh gdb      the same (GDB for ARM targets is among them)
set -eu

PACKAGES="make cmake g++ pkg-config gcc-arm-none-eabi binutils-arm-none-eabi libunicorn-dev libelf-dev libdw-dev libbz2-dev libgtest-dev libtoml11-dev clang libclang-rt-14-dev sigrok-cli lpc21isp gdb-multiarch valgrind lcov libboost-dev nlohmann-json3-dev chromium chromium-driver"
# A node of another origin (a newer one on the PATH) serves as well as Debian's.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs npm"
case "${1:-}" in
  "") ;;
  flash) ;;
  gdb) ;;
  *) echo "usage: scripts/deps.sh [flash|gdb]" >&2; exit 2 ;;
esac

missing=""
for pkg in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done

# The page's npm packages, as web/package-lock.json pins them: installed
# again when the lock file is newer than what npm ci last installed.
web_packages() {
  web="$(dirname "$0")/../web"
  if [ ! -f "$web/node_modules/.package-lock.json" ] ||
     [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
    echo "deps: npm ci in web/"
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

if [ -z "$missing" ]; then
  echo "deps: all required packages are installed"
  web_packages
  exit 0
fi

echo "deps: installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "deps: need root (or sudo) to install:$missing" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
web_packages
echo "deps: done"
