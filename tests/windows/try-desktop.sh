#!/usr/bin/env bash
# Tries the desktop program as a Windows user would, and the Linux build the same way, then compares
# the packs each wrote. On an X server of its own (Xvfb, display :51 or the first free one above)
# with a window manager (openbox), each program starts in a folder named in Cyrillic, Greek and
# Chinese (none of them in the Windows code page of western Europe) and is driven by keys and clicks
# (xdotool), as a user would: both sides of the main window load through Load HAK 1 and 2, Combine
# writes the ticked resources, the editor opens the combined pack, Merge Packs stacks three packs
# and writes them merged; started again with two packs as arguments, it combines them. Exits 0 when
# the two programs wrote the same bytes, 1 otherwise.
#
#   tests/windows/try-desktop.sh LINUX_TARNWICK LINUX_CLI WINDOWS_TARNWICK_EXE [SHOTS_FOLDER]
#
# LINUX_CLI makes the three packs both programs start from. With SHOTS_FOLDER, screenshots of the
# Windows program's windows go there (main-window.png, combine-done.png, open-dialog.png,
# editor-window.png, merge-window.png, merge-done.png).
#
# The Windows program runs in a new Wine prefix, installed as a user unzips it (C:\Program
# Files\Tarnwick), from a batch file that clears what Wine copies in of this shell's environment
# (DISPLAY, the locale) before it starts the program: the program sees Windows' environment only.
# Wine's own dialogs get Debian's Droid Sans Fallback linked to their font for the Chinese letters.
# The programs' file dialogs are given names typed in ASCII; the folder they are in comes from the
# working folder. Leaves nothing behind (TARNWICK_TRY_KEEP=1 keeps its scratch folder).
set -euo pipefail

(($# == 3 || $# == 4)) || { echo "usage: $0 LINUX_TARNWICK LINUX_CLI WINDOWS_TARNWICK_EXE [SHOTS_FOLDER]" >&2; exit 2; }
LINUX_TARNWICK=$(realpath "$1")
LINUX_CLI=$(realpath "$2")
WINDOWS_TARNWICK=$(realpath "$3")
SHOTS=${4:+$(realpath -m "$4")}
for tool in Xvfb openbox xdotool import convert wine wineserver; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 2; }
done
[[ -z $SHOTS ]] || mkdir -p "$SHOTS"

FOLDER="Моды ΨΩ 模组"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-try.XXXXXX")
PIDS=()
cleanup() {
  if [[ -d $WORK/wine ]]; then WINEPREFIX=$WORK/wine wineserver -k 2>/dev/null || true; fi
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n ${TARNWICK_TRY_KEEP:-} ]]; then log "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
log() { printf 'try-desktop: %s\n' "$*" >&2; }
# fail WHAT: says what did not happen, with the screen as it was in the scratch folder.
fail() {
  log "$*"
  import -window root "$WORK/screen.png" 2>/dev/null || true
  return 1
}

# The display: :51 or the first free one above it.
number=51
while [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]]; do number=$((number + 1)); done
export DISPLAY=:$number
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
PIDS+=($!)
sleep 1

# --- xdotool's steps ------------------------------------------------------------------------------

# The program's windows on screen, Wine's and Qt's alike (their class names the program).
windows_shown() { xdotool search --onlyvisible --class tarnwick 2>/dev/null || true; }

# wait_window NAME [TRIES]: the id of the program's window titled exactly NAME, once it shows
# (within TRIES fifths of a second, 30 s unless given).
wait_window() {
  local id
  for _ in $(seq "${2:-150}"); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
    [[ -n $id ]] && { sleep 0.5; echo "$id"; return; }
    sleep 0.2
  done
  fail "no window \"$1\" showed"
}

# wait_new BEFORE [TRIES]: the id of a window of the program that BEFORE (a list of ids) did not
# hold, once it shows (within TRIES fifths of a second, 30 s unless given).
wait_new() {
  local id known
  known=" $(printf '%s ' $1)"
  for _ in $(seq "${2:-150}"); do
    for id in $(windows_shown); do
      [[ $known == *" $id "* ]] || { sleep 0.5; echo "$id"; return; }
    done
    sleep 0.2
  done
  fail "no new window showed"
}

# wait_gone ID [TRIES]: until window ID is no longer shown (within TRIES fifths of a second).
wait_gone() {
  for _ in $(seq "${2:-150}"); do
    [[ " $(windows_shown | tr '\n' ' ') " == *" $1 "* ]] || { sleep 0.3; return; }
    sleep 0.2
  done
  fail "window $1 stayed"
}

# A key that went to a window still taking the focus is lost now and then: the two steps below
# press theirs again, up to three times, until it has done what it is for.

# opens ID KEY...: KEY... pressed in window ID until a new window shows; its id.
opens() {
  local id=$1 before attempt
  shift
  before=$(windows_shown)
  for attempt in 1 2 3; do
    keys "$id" "$@"
    wait_new "$before" 25 2>/dev/null && return
  done
  fail "$* in window $id opened nothing"
}

# shows NAME ID KEY...: KEY... pressed in window ID until the window titled NAME shows; its id.
shows() {
  local name=$1 id=$2 attempt
  shift 2
  for attempt in 1 2 3; do
    keys "$id" "$@"
    wait_window "$name" 25 2>/dev/null && return
  done
  fail "$* in window $id did not show \"$name\""
}

# closes ID KEY...: KEY... pressed in window ID until it closes.
closes() {
  local id=$1 attempt
  shift
  for attempt in 1 2 3; do
    keys "$id" "$@"
    wait_gone "$id" 25 2>/dev/null && return
  done
  fail "$* did not close window $id"
}

# keys ID KEY...: KEY... pressed in window ID.
keys() {
  local id=$1
  shift
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id"
  sleep 0.2
  local key
  for key in "$@"; do
    xdotool key --clearmodifiers "$key"
    sleep 0.3
  done
}

# click ID X Y: a click at X, Y of window ID's client area.
click() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.3
}

# file_dialog ID NAME: NAME typed over what the file dialog ID's name field holds, then Enter.
file_dialog() {
  keys "$1" End shift+Home BackSpace
  xdotool type --delay 40 -- "$2"
  sleep 0.3
  closes "$1" Return
}

# shot ID NAME: window ID with its frame as SHOTS/NAME.png, during the Windows program's session.
shot() {
  [[ -n $SHOTS && $SESSION == windows ]] || return 0
  sleep 0.5
  import -frame -window "$1" "$SHOTS/$2.png"
}

# screen NAME: what the screen shows, trimmed to the windows, as SHOTS/NAME.png (the Windows session).
screen() {
  [[ -n $SHOTS && $SESSION == windows ]] || return 0
  sleep 0.5
  import -window root png:- | convert - -trim +repage "$SHOTS/$1.png"
}

# --- the session ----------------------------------------------------------------------------------

# session KIND: the user's steps with the program started by start_KIND; its packs end up in the
# folder that start_KIND names in FOLDER_PATH.
session() {
  SESSION=$1
  local main dialog
  "setup_$1"
  "start_$1"
  main=$(wait_window 'Tarnwick v[0-9.]*')
  local menubar=$(($(xdotool getwindowgeometry --shell "$main" | sed -n 's/^HEIGHT=//p') - 510))

  # Both sides, through their Load buttons and the open dialog.
  for side in 1 2; do
    file_dialog "$(opens "$main" "alt+$side")" "pack$side.hak"
  done
  # Side 1: every resource, through the list's pop-up menu; side 2: its second line by the keyboard.
  click "$main" 100 $((menubar + 272 + 170))
  keys "$main" Home shift+F10 Down Return
  click "$main" $((100 + 256)) $((menubar + 272 + 170))
  keys "$main" Home Down space

  # Combine into combined.hak under a description typed in the description dialog.
  file_dialog "$(opens "$main" alt+c)" combined.hak
  dialog=$(wait_window 'HAK Description')
  xdotool type --delay 40 -- "Both sides, combined"
  closes "$dialog" alt+a
  dialog=$(wait_window Information)
  screen combine-done
  closes "$dialog" Return
  shot "$main" main-window

  # The editor, on the combined pack; closed by its Cancel button, which shows the main window again.
  local editor
  editor=$(shows 'ZEZ Ororur' "$main" alt+f z)
  dialog=$(opens "$editor" ctrl+o)
  screen open-dialog
  file_dialog "$dialog" combined.hak
  shot "$editor" editor-window
  closes "$editor" alt+c

  # Merge Packs: three packs added one after the other, merged into merged.hak.
  local merge
  merge=$(shows 'Merge Packs' "$main" alt+f m)
  for n in 1 2 3; do
    file_dialog "$(opens "$merge" alt+a)" "pack$n.hak"
  done
  shot "$merge" merge-window
  file_dialog "$(opens "$merge" alt+m)" merged.hak
  dialog=$(wait_window Information)
  screen merge-done
  closes "$dialog" Return

  # Done: the merge window and the main window closed as a window manager closes them.
  closes "$merge" alt+F4
  closes "$main" alt+F4
  "end_$1"

  # Started again with two packs as its arguments, as a file manager opens them: they fill the
  # sides, and Combine writes what is ticked.
  "start_$1" pack1.hak pack3.hak
  main=$(wait_window 'Tarnwick v[0-9.]*')
  click "$main" 100 $((menubar + 272 + 170))
  keys "$main" Home shift+F10 Down Return
  click "$main" $((100 + 256)) $((menubar + 272 + 170))
  keys "$main" Home Down space
  file_dialog "$(opens "$main" alt+c)" from-arguments.hak
  dialog=$(wait_window 'HAK Description')
  xdotool type --delay 40 -- "From the command line"
  closes "$dialog" alt+a
  closes "$(wait_window Information)" Return
  closes "$main" alt+F4
  "end_$1"
}

make_packs() {
  local src=$WORK/src
  mkdir -p "$src/1" "$src/2" "$src/3"
  printf '2DA V2.0\n\n    LABEL\n0   one\n' >"$src/1/baseitems.2da"
  printf 'void main() {}\n' >"$src/1/door.nss"
  printf 'model\r\nbytes\0\1\2' >"$src/1/sword.mdl"
  printf 'void main() { int door; }\n' >"$src/2/door.nss"
  printf 'shield\n' >"$src/2/shield.mdl"
  printf '2DA V2.0\n\n    LABEL\n0   two\n1   three\n' >"$src/3/baseitems.2da"
  printf 'other shield\n' >"$src/3/shield.mdl"
  for n in 1 2 3; do
    "$LINUX_CLI" create "$1/pack$n.hak" "$src/$n"/* --description "Pack $n" >/dev/null
  done
}

# The Linux program: its own home (no kept dialog folders), the X display, a UTF-8 locale.
setup_linux() {
  FOLDER_PATH=$WORK/linux/$FOLDER
  mkdir -p "$FOLDER_PATH" "$WORK/linux/home" "$WORK/linux/run"
  chmod 700 "$WORK/linux/run"
  make_packs "$FOLDER_PATH"
}
# start_linux [PACK...]: the program started in the packs' folder, with the packs named as arguments.
start_linux() {
  local packs=() pack
  for pack in "$@"; do packs+=("$FOLDER_PATH/$pack"); done
  (cd "$FOLDER_PATH" && exec env -i PATH=/usr/bin:/bin HOME="$WORK/linux/home" DISPLAY="$DISPLAY" LC_ALL=C.UTF-8 \
    XDG_RUNTIME_DIR="$WORK/linux/run" "$LINUX_TARNWICK" "${packs[@]}" >>"$WORK/linux/out.log" 2>&1) &
  LINUX_PID=$!
}
end_linux() { wait "$LINUX_PID"; }

# The Windows program: a new Wine prefix, the program where a user would unzip it, the packs in the
# user's Documents.
WINE_ENV=()
setup_windows() {
  # A home of its own too: Wine links the user's Documents and Desktop to the home folder.
  export WINEPREFIX=$WORK/wine
  mkdir -p "$WORK/windows-home"
  WINE_ENV=(env -i PATH=/usr/bin:/bin HOME="$WORK/windows-home" USER="${USER:-$(id -un)}" LC_ALL=C.UTF-8 DISPLAY="$DISPLAY"
    WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=")
  "${WINE_ENV[@]}" wine wineboot -i >"$WORK/wineboot.log" 2>&1
  wineserver -w
  local user_folder
  user_folder=$("${WINE_ENV[@]}" wine cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')
  local unix_user_folder
  unix_user_folder=$("${WINE_ENV[@]}" winepath -u "$user_folder" 2>/dev/null)
  FOLDER_PATH=${unix_user_folder%/}/Documents/$FOLDER
  mkdir -p "$FOLDER_PATH" "$WINEPREFIX/drive_c/Program Files/Tarnwick"
  make_packs "$FOLDER_PATH"
  cp "$WINDOWS_TARNWICK" "$WINEPREFIX/drive_c/Program Files/Tarnwick/tarnwick.exe"
  # Wine's dialogs draw in Tahoma, which has no Chinese letters: Droid Sans Fallback linked to it.
  local fallback=/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf
  if [[ -f $fallback ]]; then
    cp "$fallback" "$WINEPREFIX/drive_c/windows/Fonts/"
    local face
    for face in Tahoma 'MS Shell Dlg' 'MS Shell Dlg 2' 'Microsoft Sans Serif'; do
      "${WINE_ENV[@]}" wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
        /v "$face" /t REG_MULTI_SZ /d 'DroidSansFallbackFull.ttf,Droid Sans Fallback' /f >/dev/null 2>&1
    done
  fi
}
# start_windows [PACK...]: the program started by a batch file in the packs' folder, which it gets
# through TARNWICK_FOLDER (Wine hands the variable in as UTF-16), with Wine's copies of this shell's
# variables gone, and the packs named as arguments by their whole paths; the environment the
# program starts with is kept for the check at the end.
start_windows() {
  local line='"C:\Program Files\Tarnwick\tarnwick.exe"' pack
  for pack in "$@"; do line+=" \"%CD%\\$pack\""; done
  printf '%s\r\n' '@echo off' 'cd /d "%TARNWICK_FOLDER%"' 'set TARNWICK_FOLDER=' 'set DISPLAY=' 'set LC_ALL=' \
    'set USER=' 'set > "%TEMP%\tarnwick-environment.txt"' "$line" >"$WINEPREFIX/drive_c/start-tarnwick.cmd"
  "${WINE_ENV[@]}" TARNWICK_FOLDER="$("${WINE_ENV[@]}" winepath -w "$FOLDER_PATH" 2>/dev/null)" \
    wine cmd /c 'C:\start-tarnwick.cmd' >>"$WORK/windows.log" 2>&1 &
}
end_windows() {
  wineserver -w
  if grep -E '^(DISPLAY|WAYLAND_DISPLAY|QT_[A-Z_]*|LC_ALL|LANG|XDG_[A-Z_]*)=' \
    "$WINEPREFIX"/drive_c/users/*/Temp/tarnwick-environment.txt; then
    log "the Windows program saw the variables above"
    exit 1
  fi
}

status=0
for kind in linux windows; do
  log "driving the $kind program on display $DISPLAY"
  session "$kind"
  declare "FOLDER_$kind=$FOLDER_PATH"
done
for pack in combined.hak merged.hak from-arguments.hak; do
  if cmp "$FOLDER_linux/$pack" "$FOLDER_windows/$pack"; then
    log "$pack: the same $(stat -c %s "$FOLDER_windows/$pack") bytes from both programs"
  else
    status=1
  fi
done
for pack in combined.hak merged.hak from-arguments.hak; do
  "$LINUX_CLI" list "$FOLDER_windows/$pack" >&2 || status=1
done
exit "$status"
