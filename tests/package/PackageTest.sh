#!/usr/bin/env bash
# Usage: PackageTest.sh CPACK BUILD_DIR
# Builds the Debian package of BUILD_DIR, unpacks it into a scratch root and checks its files,
# its dependencies, the desktop entry, the man page and the bash completion against the packaged
# tarnwick-cli's own help.
set -euo pipefail

CPACK=$1
BUILD=$2
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-package.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

"$CPACK" -G DEB --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1 || {
  cat "$SCRATCH/cpack.log" >&2
  exit 1
}
debs=("$SCRATCH"/out/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || { echo "cpack made no single .deb" >&2; exit 1; }
DEB=${debs[0]}
ROOT=$SCRATCH/root
dpkg-deb -x "$DEB" "$ROOT"

# The files a desktop, man and bash look for.
for program in tarnwick tarnwick-cli; do
  [[ -x $ROOT/usr/bin/$program ]] || fail "usr/bin/$program is missing or not executable"
done
for file in usr/share/applications/tarnwick.desktop usr/share/man/man1/tarnwick-cli.1 \
  usr/share/bash-completion/completions/tarnwick-cli; do
  [[ -f $ROOT/$file ]] || fail "$file is missing"
done
for size in 16 32 48 64 128 256; do
  icon=$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/tarnwick.png
  if [[ ! -f $icon ]]; then
    fail "icon ${size}x${size} is missing"
  elif ! file -b "$icon" | grep -q "^PNG image data, $size x $size,"; then
    fail "icon ${size}x${size} is not a $size x $size PNG: $(file -b "$icon")"
  fi
done

# The Qt 6 runtime and the C and C++ libraries the programs link.
depends=$(dpkg-deb -f "$DEB" Depends)
depended=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for library in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6; do
  grep -qxF "$library" <<<"$depended" || fail "Depends lacks $library: $depends"
done

# The desktop entry starts the packaged program with the packaged icon.
desktop=$ROOT/usr/share/applications/tarnwick.desktop
if [[ -f $desktop ]]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
  fi
  grep -qx 'Name=Tarnwick' "$desktop" || fail "desktop entry: Name is not Tarnwick"
  grep -qx 'Exec=tarnwick' "$desktop" || fail "desktop entry: Exec is not tarnwick"
  grep -qx 'Icon=tarnwick' "$desktop" || fail "desktop entry: Icon is not tarnwick"
  grep -qx 'Categories=Utility;' "$desktop" || fail "desktop entry: Categories is not Utility;"
fi

# The man page formats without warnings and covers every command and option the program has.
cli=$ROOT/usr/bin/tarnwick-cli
manual=$ROOT/usr/share/man/man1/tarnwick-cli.1
commands=$("$cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p')
[[ -n $commands ]] || fail "tarnwick-cli --help lists no commands"
warnings=$(groff -man -ww -z -Tutf8 "$manual" 2>&1) || true
[[ -z $warnings ]] || fail "the man page formats with warnings: $warnings"
page=$(MANWIDTH=200 man -l "$manual" 2>/dev/null)
help_options() { "$cli" "$1" --help | grep -oE '^  (-h, )?--[a-z-]+' | grep -oE -- '--[a-z-]+' | sort -u; }
for command in $commands; do
  grep -qE "^ +$command( |$)" <<<"$page" || fail "the man page has no entry for \"$command\""
  for option in $(help_options "$command"); do
    grep -qE -- "(^| )$option( |=|$)" <<<"$page" || fail "the man page lacks $command's $option"
  done
done

# The completion offers every command, and for each exactly the options its help lists.
complete_words() {
  # Completes the last of the words given, as bash would at the end of that command line.
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _tarnwick_cli
    printf "%s\n" "${COMPREPLY[@]}"
  ' complete "$ROOT/usr/share/bash-completion/completions/tarnwick-cli" "$@" | sort -u
}
offered=$(complete_words "$cli" "")
for command in $commands; do
  grep -qx "$command" <<<"$offered" || fail "completion does not offer the command \"$command\""
  expected=$(help_options "$command")
  actual=$(complete_words "$cli" "$command" "--")
  [[ $actual == "$expected" ]] || fail "completion of $command's options: got [$(echo $actual)], help lists [$(echo $expected)]"
done
[[ $(complete_words "$cli" combine --on-conflict "") == $'error\nfirst\nlast' ]] ||
  fail "completion of --on-conflict does not offer error, first, last"

if ((failures > 0)); then
  echo "$failures check(s) failed for $(basename "$DEB")" >&2
  exit 1
fi
echo "$(basename "$DEB"): files, dependencies, desktop entry, man page and completion as expected"
