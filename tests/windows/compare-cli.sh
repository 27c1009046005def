#!/usr/bin/env bash
# Runs the same tarnwick-cli session with the Linux build and with the Windows build under Wine, on
# packs in a folder whose name holds Cyrillic, Greek and Chinese letters (none of them in the
# Windows code page of western Europe), and compares what each printed, its exit statuses and every
# byte it wrote (find, which walks the folder, and cat come along). Exits 0 when the two are the
# same, 1 with the differences otherwise.
#
#   tests/windows/compare-cli.sh LINUX_CLI WINDOWS_CLI_EXE
#
# Wine runs with WINEPREFIX as set (else its default prefix). Leaves nothing behind.
set -euo pipefail

(($# == 2)) || { echo "usage: $0 LINUX_CLI WINDOWS_CLI_EXE" >&2; exit 2; }
LINUX_CLI=$(realpath "$1")
WINDOWS_CLI=$(realpath "$2")
WINE=$(command -v wine || command -v wine64) || { echo "$0: no wine on PATH" >&2; exit 2; }
# Wine turns the arguments into the Windows command line from the locale's encoding.
export LC_ALL=C.UTF-8 WINEDEBUG=${WINEDEBUG:--all}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FOLDER="Моды ΨΩ 模组"

# The loose files both sessions start from.
make_sources() {
  local src="$1/$FOLDER/src"
  mkdir -p "$src/sub"
  printf 'void main() {}\n' >"$src/alpha.nss"
  printf '2DA V2.0\n\n    LABEL\n0   one\n' >"$src/table.2da"
  printf 'model\r\nbytes\0\1\2' >"$src/sub/sword.mdl"
  printf 'newer' >"$src/later.nss"
}

# session RUN: the commands, each as RUN would start the program, their output in log/.
session() {
  local run=$1 n=0
  mkdir -p log
  step() {
    n=$((n + 1))
    local status=0
    "$run" "$@" >"log/$n.out" 2>"log/$n.err" || status=$?
    printf '%s\n' "$status" >"log/$n.status"
  }
  local d=$FOLDER
  step create "$d/a.hak" "$d/src/alpha.nss" "$d/src/table.2da" "$d/src/sub/sword.mdl" --description "café, ünïcode"
  step create "$d/b.hak" "$d/src" --build-date 2026-001 --description "from the folder"
  step create "$d/a.hak" "$d/src/alpha.nss"
  step list "$d/a.hak"
  step list "$d/b.hak" --json --sha1
  mkdir -p "$d/out"
  step extract "$d/a.hak" "$d/out"
  step extract "$d/b.hak" "$d/out" "*.nss"
  step edit "$d/b.hak" --rename "later.nss=renamed" --inject "$d/src/later.nss" --description "edited"
  step list "$d/b.hak"
  step combine "$d/c.hak" "$d/a.hak" "$d/b.hak"
  step combine "$d/c.hak" "$d/a.hak" "$d/b.hak" --on-conflict first --report
  step conflicts "$d/a.hak" "$d/b.hak"
  step conflicts "$d/a.hak" "$d/b.hak" --json
  step verify "$d/a.hak" "$d/b.hak" "$d/c.hak"
  step verify "$d/c.hak" --json --all
  step cat "$d/c.hak" sword.mdl
  step find "*.nss" "$d"
  step list "$d/missing.hak"
}

linux() { "$LINUX_CLI" "$@"; }
windows() { "$WINE" "$WINDOWS_CLI" "$@"; }

for side in linux windows; do
  mkdir -p "$WORK/$side"
  make_sources "$WORK/$side"
  (cd "$WORK/$side" && session "$side")
done

if diff -r "$WORK/linux" "$WORK/windows"; then
  echo "compare-cli: $(ls "$WORK/linux/log" | grep -c status) commands gave the same output, statuses and bytes on Linux and under Wine"
else
  echo "compare-cli: the Linux and the Windows build differ (above)" >&2
  exit 1
fi
