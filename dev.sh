#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tarnwick and builds it, then starts the program or runs the tests.
#
#   ./dev.sh run     install what is missing, build, start build/bin/tarnwick
#   ./dev.sh test    install what is missing, build, run the whole test suite (no display needed)
#
# Extra arguments after "test" go to ctest (for example: ./dev.sh test -R Reader).
# The build directory is build/ beside this script; TARNWICK_BUILD_DIR overrides it.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${TARNWICK_BUILD_DIR:-$ROOT/build}

PACKAGES=(
  qt6-base-dev cmake ninja-build g++ libgtest-dev nlohmann-json3-dev
  xvfb xauth xdotool imagemagick
  clang libclang-rt-14-dev
  libbenchmark-dev hyperfine
  dpkg-dev file desktop-file-utils man-db
)

log() { printf 'dev.sh: %s\n' "$*" >&2; }

usage() {
  sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

install_missing() {
  local missing=() package
  for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} == 0)) && return 0

  local sudo=()
  if ((EUID != 0)); then
    command -v sudo >/dev/null || { log "not root and no sudo: install ${missing[*]} by hand"; exit 1; }
    sudo=(sudo)
  fi
  log "installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" </dev/null
}

build() {
  log "building in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja
  cmake --build "$BUILD"
}

run_program() {
  local program=$BUILD/bin/tarnwick
  if [[ ! -x $program ]]; then
    log "$program does not exist yet: the desktop program is not built by this version"
    exit 1
  fi
  if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-} ]]; then
    log "no display found (DISPLAY is not set): run it inside a desktop session, or under xvfb-run"
  fi
  exec "$program" "$@"
}

run_tests() {
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
}

(($# >= 1)) || usage
command=$1
shift
case $command in
  run) install_missing; build; run_program "$@" ;;
  test) install_missing; build; run_tests "$@" ;;
  -h|--help) sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) log "unknown command \"$command\""; usage ;;
esac
