#!/usr/bin/env bash
# Builds the Release tree, generates packs in a temporary directory, times every operation against
# two baselines in the same run (each row says which: cat or cp of the same bytes, with and without
# a flush; for extraction the floor program bench_extract_floor), and prints medians, ratios, peaks.
#
#   bench/run.sh            1 GiB packs of 20,000 resources, stacks of 10 packs of 20,000 resources,
#                           and the extraction's growth from 1,000 to 1,000,000 resources and up to
#                           a 3.5 GiB pack (about 17 GiB of disk)
#   bench/run.sh --quick    64 MiB packs of 2,000 resources, stacks of 10 x 2,000, for development
#   options: --runs N (default 5), --size BYTES, --count N, --keep (leave the generated files),
#            --only GROUPS: a comma-separated list of the groups of rows to run, of
#            combine (with edit, list and the analysis commands), create, extract (fresh and again,
#            and on one core), extract-growth (1,000 to 1,000,000 resources, the 3.5 GiB pack),
#            compressed, hostile (small packs that declare far more than they hold, beside honest
#            ones; a lattice of links for create, a BIF table in a hole), windows (the in-process
#            loads, the windows, the previews), tlk (merge and to-json of talk tables), tables
#            (hostile 2DA tables as wide as a table may be beside normal ones of the same size),
#            gff (a 10 MB area to JSON and back), nwsync (the content server's repository of the
#            module)
#
# The page cache cannot be dropped without privileges we do not assume, so every input is read once
# before its measurement: all timings are warm-cache timings, for the candidate and the baselines.
# The writers of packs flush their output to the disk before they put it in place, so they are
# judged against the baseline followed by `sync` of its output; the other ratio shows the baseline
# without it. An extraction flushes nothing it makes anew, and is judged against the floor.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TARNWICK_BENCH_BUILD:-$ROOT/build-bench}
RUNS=5
PACK_BYTES=$((1024 * 1024 * 1024))
PACK_COUNT=20000
SMALL_COUNT=100000
BIG_BYTES=$((3584 * 1024 * 1024))  # the largest pack measured: 3.5 GiB, as many resources a GiB as PACK
SMALL_SIZES=1024-4096
STACK_PACKS=10
STACK_COUNT=20000
MODULE_HAKS=30  # the module's stack: 30 haks of STACK_COUNT resources
KEEP=0
MODE=full
ONLY=

while (($#)); do
  case $1 in
    --quick) PACK_BYTES=$((64 * 1024 * 1024)); PACK_COUNT=2000; STACK_COUNT=2000; MODE=quick ;;
    --runs) RUNS=$2; shift ;;
    --size) PACK_BYTES=$2; shift ;;
    --count) PACK_COUNT=$2; shift ;;
    --keep) KEEP=1 ;;
    --only) ONLY=$2; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

log() { printf '%s\n' "$*" >&2; }
# wants GROUP: true when the rows of GROUP are to run (all of them without --only).
wants() { [[ -z $ONLY || ,$ONLY, == *,$1,* ]]; }

# ---- build -------------------------------------------------------------------------------------
"$ROOT/dev.sh" deps build bench
log "building Release in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" >/dev/null
BIN=$BUILD/bin
CLI=$BIN/tarnwick-cli

# ---- scratch space -----------------------------------------------------------------------------
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench.XXXXXX")
# Removes a directory of many files on 8 processes: where the disk is told of every freed block at
# once (discard), one process takes minutes for a million files.
remove_tree() {
  [[ -d $1 ]] || return 0
  find "$1" -mindepth 1 -maxdepth 1 -print0 | xargs -0 -r -P 8 -n 5000 rm -rf
  rm -rf "$1"
}
cleanup() { if ((KEEP)); then log "kept $WORK"; else remove_tree "$WORK/extract"; rm -rf "$WORK"; fi; }
trap cleanup EXIT
# The editor writes its temporary pack into the system's temporary directory; keep it on the same
# file system as the pack so that putting it in place is a rename, as on a usual installation.
export TMPDIR=$WORK

SMALL_MAX=${SMALL_SIZES#*-}
# The two stacks: small resources of their own, and every tenth resource clashing (20-80 KB each in
# the stack whose copies are identical, plus one file of those bytes for the baseline).
STACK_BYTES=$((STACK_PACKS * STACK_COUNT * 1100 + 2 * STACK_PACKS * (STACK_COUNT / 10) * 50000 +
  MODULE_HAKS * STACK_COUNT * 1100))
NEED_KIB=$(( (PACK_BYTES * 7 + SMALL_COUNT * SMALL_MAX * 4 + STACK_BYTES) / 1024 + 100 * 1024 ))
# The growth rows make their packs one after the other and remove them again: at most a pack of
# 3.5 GiB and its files (or one of 1,000,000 resources and its files, less).
if [[ $MODE == full ]]; then NEED_KIB=$(( NEED_KIB + BIG_BYTES * 2 / 1024 )); fi
# The folders of create: at most a million small files and their pack, one after the other.
if [[ $MODE == full ]]; then NEED_KIB=$(( NEED_KIB + 1000000 * SMALL_MAX * 2 / 1024 )); fi
# The content server's repository of the module's stack: a block for each of its blobs and folders.
if wants nwsync; then NEED_KIB=$(( NEED_KIB + (MODULE_HAKS * STACK_COUNT + 65536) * 4 )); fi
FREE_KIB=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
if ((FREE_KIB < NEED_KIB)); then
  log "run.sh: $WORK has $((FREE_KIB / 1024)) MiB free, this run needs about $((NEED_KIB / 1024)) MiB (try --quick)"
  exit 1
fi

log "generating packs in $WORK"
A=$WORK/a.hak B=$WORK/b.hak S1=$WORK/s1.hak S2=$WORK/s2.hak
FIRST_A=$("$BIN/bench_generate" "$A" "$PACK_BYTES" "$PACK_COUNT" --seed 1 --prefix a)
"$BIN/bench_generate" "$B" "$PACK_BYTES" "$PACK_COUNT" --seed 2 --prefix b >/dev/null
"$BIN/bench_generate" "$S1" 0 "$SMALL_COUNT" --seed 3 --prefix s --sizes "$SMALL_SIZES" >/dev/null
"$BIN/bench_generate" "$S2" 0 "$SMALL_COUNT" --seed 4 --prefix t --sizes "$SMALL_SIZES" >/dev/null
head -c 3000 /dev/zero | tr '\0' 'x' >"$WORK/inject.nss"
NAMES=() SAME=() HAKS=() TABLES=() MODULE=$WORK/game/modules/m.mod CLASHING_BYTES=0
if wants combine || wants windows || wants nwsync; then
# Two stacks of packs whose every tenth name clashes: in one each copy has another size, so only
# the names and types are looked at; in the other every copy holds the same bytes, so all are read.
"$BIN/bench_generate_stack" "$WORK/names" "$STACK_PACKS" "$STACK_COUNT" sizes --bytes 200-2000
CLASHING_BYTES=$("$BIN/bench_generate_stack" "$WORK/same" "$STACK_PACKS" "$STACK_COUNT" same --bytes 200-2000 \
  --clashing-bytes 20000-80000)
NAMES=("$WORK"/names/stack-*.hak)
SAME=("$WORK"/same/stack-*.hak)
# A module in the game's layout, modules/ beside hak/, whose module.ifo lists the 30 haks of a stack
# like the first (every tenth name clashing with another size in every hak: names only).
"$BIN/bench_generate_stack" "$WORK/game/hak" "$MODULE_HAKS" "$STACK_COUNT" sizes --bytes 200-2000
mkdir -p "$WORK/game/modules"
MODULE=$WORK/game/modules/m.mod
HAKS=("$WORK"/game/hak/stack-*.hak)
HAK_NAMES=("${HAKS[@]##*/}")
"$BIN/bench_generate_module" "$MODULE" "${HAK_NAMES[@]%.hak}"
# Packs that each hold a large appearance.2da, every one adding rows of its own, and the base table.
TABLE_PACKS=10 TABLE_ROWS=10000 TABLE_COLUMNS=40
"$BIN/bench_generate_tables" "$WORK/tables" "$TABLE_PACKS" "$TABLE_ROWS" "$TABLE_COLUMNS" >/dev/null
TABLES=("$WORK"/tables/tables-*.hak)
fi
# Two talk tables of 100,000 entries that collide on 10,000, and 20 packs of five 1,000-row 2DA
# tables each that refer into the second.
TALK_ENTRIES=100000 TALK_COLLISIONS=10000 TALK_PACKS=20 TALK_PACK_ARGS=()
if wants tlk; then
  "$BIN/bench_generate_talk" "$WORK/talk" "$TALK_ENTRIES" "$TALK_COLLISIONS" "$TALK_PACKS"
  for pack in "$WORK"/talk/pack-*.hak; do TALK_PACK_ARGS+=(--packs "$pack"); done
fi

warm() { cat "$@" >/dev/null; }

# ---- timing ------------------------------------------------------------------------------------
# timed FILE CMD...: runs CMD once under /usr/bin/time, appends "milliseconds peakKiB" to FILE.
# Gives CMD's exit status.
timed() {
  local out=$1; shift
  local mem=$WORK/.mem start end status=0
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$mem" "$@" >/dev/null 2>"$WORK/.err" || status=$?
  end=$EPOCHREALTIME
  local us=$(( (${end/./} - ${start/./}) ))
  printf '%d.%03d %s\n' $((us / 1000)) $((us % 1000)) "$(tail -n 1 "$mem")" >>"$out"
  return $status
}
# The first 160 bytes of $WORK/.err, where the command run last wrote its errors, on one line.
err_head() { head -c 160 "$WORK/.err" | tr '\n' ' '; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak() { awk '$2 > m { m = $2 } END { print m + 0 }'; }
# within VALUE LIMIT: "met" when VALUE is at most LIMIT, else "MISSED".
within() { awk -v m="$1" -v t="$2" 'BEGIN { print (m <= t) ? "met" : "MISSED" }'; }

ROWS=()
NOTES=()
row() { ROWS+=("$(printf '%s\t' "$@")"); }
skip() { row "$1" "-" "-" "-" "$2" "skipped" "-"; NOTES+=("skipped: $1: $3"); log "skipped $1: $3"; }

# compare NAME TARGET_RATIO PREP_CANDIDATE CANDIDATE PREP_BASELINE BASELINE BASELINE2 [PEAK_KIB [PREP_BASELINE2]]
# The preparations are shell functions (not timed); the candidate and the baselines are names of
# arrays that hold a command. Runs them in turn after one untimed run of each. The candidate is
# judged against BASELINE (and against PEAK_KIB for its peak memory when given); BASELINE2 is shown
# beside it, prepared by PREP_BASELINE2 (PREP_BASELINE when not given).
compare() {
  local name=$1 target=$2 prepC=$3 prepB=$5 peakLimit=${8:-} prepS=${9:-$5} runs=${ROW_RUNS:-$RUNS}
  local -n runC=$4 runB=$6 runS=$7
  local c=$WORK/.c b=$WORK/.b bs=$WORK/.bs
  : >"$c"; : >"$b"; : >"$bs"
  $prepC
  if ! timed /dev/null "${runC[@]}"; then
    skip "$name" "<= $target" "$(err_head)"
    return
  fi
  $prepB; timed /dev/null "${runB[@]}"
  for ((i = 0; i < runs; ++i)); do
    $prepC; timed "$c" "${runC[@]}" || { skip "$name" "<= $target" "failed: $(err_head)"; return; }
    $prepB; timed "$b" "${runB[@]}"
    $prepS; timed "$bs" "${runS[@]}"
  done
  local mc mb ms ratio ratioS met
  mc=$(cut -d' ' -f1 "$c" | median)
  mb=$(cut -d' ' -f1 "$b" | median)
  ms=$(cut -d' ' -f1 "$bs" | median)
  ratio=$(awk -v c="$mc" -v b="$mb" 'BEGIN { printf "%.2f", c / b }')
  ratioS=$(awk -v c="$mc" -v b="$ms" 'BEGIN { printf "%.2f", c / b }')
  local mostKiB
  mostKiB=$(peak <"$c")
  met=$(awk -v r="$ratio" -v t="$target" -v p="$mostKiB" -v l="$peakLimit" \
    'BEGIN { print (r <= t && (l == "" || p <= l)) ? "met" : "MISSED" }')
  log "  runs (ms): tarnwick $(cut -d' ' -f1 "$c" | tr '\n' ' ')| baseline $(cut -d' ' -f1 "$b" | tr '\n' ' ')| baseline 2 $(cut -d' ' -f1 "$bs" | tr '\n' ' ')"
  row "$name" "$mc" "$mb" "$ratio" "<= $target" "$met" "$mostKiB" "$ms" "$ratioS" "$peakLimit"
  LAST_MEDIAN=$mc
}

# absolute NAME LIMIT_MS PREP CANDIDATE: a candidate with a time limit instead of a baseline.
absolute() {
  local name=$1 limit=$2 prep=$3
  local -n run=$4
  local c=$WORK/.c
  : >"$c"
  $prep
  if ! timed /dev/null "${run[@]}"; then
    skip "$name" "<= $limit ms" "$(err_head)"
    return
  fi
  for ((i = 0; i < RUNS; ++i)); do $prep; timed "$c" "${run[@]}"; done
  local mc met
  mc=$(cut -d' ' -f1 "$c" | median)
  met=$(within "$mc" "$limit")
  row "$name" "$mc" "-" "-" "<= $limit ms" "$met" "$(peak <"$c")"
}

have_cli() { [[ -x $CLI ]]; }

# ---- measurements ------------------------------------------------------------------------------
OUT=$WORK/out.hak
# Every preparation ends with sync, so that no run pays for the write-back of what the run before
# it (or the preparation itself) left in the page cache.
nothing() { :; }
fresh_out() { rm -f "$OUT"; sync; }

combine_big=("$CLI" combine "$OUT" "$A" "$B" --description x)
cat_big=(sh -c 'cat "$1" "$2" >"$3"' sh "$A" "$B" "$OUT")
cat_big_sync=(sh -c 'cat "$1" "$2" >"$3" && sync "$3"' sh "$A" "$B" "$OUT")
combine_small=("$CLI" combine "$OUT" "$S1" "$S2" --description x)
cat_small=(sh -c 'cat "$1" "$2" >"$3"' sh "$S1" "$S2" "$OUT")
cat_small_sync=(sh -c 'cat "$1" "$2" >"$3" && sync "$3"' sh "$S1" "$S2" "$OUT")
cat_zall_sync=(sh -c 'cat "$1" >"$2" && sync "$2"' sh "$WORK/zall.bin" "$OUT")

EDIT=$WORK/edit.hak
fresh_edit() { rm -f "$OUT"; cp "$A" "$EDIT"; sync; }
edit_pack=("$CLI" edit "$EDIT" --rename "$FIRST_A=renamed" --inject "$WORK/inject.nss")
cp_pack=(cp "$A" "$OUT")
cp_pack_sync=(sh -c 'cp "$1" "$2" && sync "$2"' sh "$A" "$OUT")

list_small=("$CLI" list --json "$S1")

# info, verify, diff and conflicts exit with 1 when they find something: that is a result here.
predicate=(sh -c '"$@"; test $? -le 1' sh)
conflicts_names=("${predicate[@]}" "$CLI" conflicts "${NAMES[@]}")
diff_names=("${predicate[@]}" "$CLI" diff "${NAMES[0]:-}" "${NAMES[1]:-}")
conflicts_same=("${predicate[@]}" "$CLI" conflicts "${SAME[@]}")
cat_clashing=(sh -c 'cat "$1" >/dev/null' sh "$WORK/same/clashing.bin")
verify_big=("${predicate[@]}" "$CLI" verify "$A")
verify_stack=("${predicate[@]}" "$CLI" verify "${NAMES[0]:-}")
# find exits with 1 when it finds nothing; the text below is in no resource, so every byte is read.
find_names=("${predicate[@]}" "$CLI" find '*7.nss' '*.2da' "${NAMES[@]}")
find_contains=("${predicate[@]}" "$CLI" find '*' "${SAME[@]}" --contains 'no resource holds this')
cat_stack=(sh -c 'cat "$@" >/dev/null' sh "${SAME[@]}")
conflicts_module=("${predicate[@]}" "$CLI" conflicts --module "$MODULE")
doctor_module=("${predicate[@]}" "$CLI" doctor --module "$MODULE")
merge_tables=("$CLI" merge-2da "$OUT" "${TABLES[@]}" --base "$WORK/tables/appearance.2da")

warm "$A" "$B" "$S1" "$S2" "${NAMES[@]}" "${SAME[@]}" "${TABLES[@]}" "${HAKS[@]}"
if [[ -f $MODULE ]]; then warm "$WORK/same/clashing.bin" "$MODULE"; fi
LABEL_STACK="$STACK_PACKS x $STACK_COUNT res (10% clash)"
LABEL_BIG="combine 2 x $((PACK_BYTES >> 20)) MiB, $PACK_COUNT res each"
LABEL_SMALL="combine 2 x $SMALL_COUNT res of $SMALL_SIZES B"
if wants tlk && have_cli; then
  TALK_OUT=$WORK/talk/merged.tlk TALK_TOP=$WORK/talk/top.hak
  fresh_talk() { rm -f "$TALK_OUT" "$TALK_TOP"; sync; }
  merge_talk=("$CLI" tlk merge "$TALK_OUT" "$WORK/talk/base.tlk" "$WORK/talk/other.tlk" "${TALK_PACK_ARGS[@]}"
    --top "$TALK_TOP")
  to_json_talk=("$CLI" tlk to-json "$WORK/talk/base.tlk")
  cat_talk=(sh -c 'cat "$1" >/dev/null' sh "$WORK/talk/base.tlk")
  warm "$WORK"/talk/*
  log "measuring: tlk"
  absolute "tlk merge, 2 x $TALK_ENTRIES entries ($TALK_COLLISIONS collide), $TALK_PACKS packs of 2DAs (whole process)" \
    1000 fresh_talk merge_talk
  compare "tlk to-json, $TALK_ENTRIES entries, vs cat of the table" 20 nothing to_json_talk nothing cat_talk cat_talk
fi
if ! wants combine; then
  :
elif have_cli; then
  log "measuring: $LABEL_BIG"
  compare "$LABEL_BIG vs cat + sync (2: cat)" 1.1 fresh_out combine_big fresh_out cat_big_sync cat_big
  log "measuring: $LABEL_SMALL"
  compare "$LABEL_SMALL vs cat + sync (2: cat)" 1.1 fresh_out combine_small fresh_out cat_small_sync cat_small
  log "measuring: edit"
  compare "edit $((PACK_BYTES >> 20)) MiB (rename + inject) vs cp + sync (2: cp)" 1.1 fresh_edit edit_pack \
    fresh_out cp_pack_sync cp_pack
  rm -f "$EDIT"
  # module --add-hak rewrites the whole module (module.ifo changed, every other resource copied as
  # stored) through the safe placement, which replaces the module: judged against cp + sync of the
  # same module beside it, moved over it. Replacing a file frees the old one's blocks and cached
  # pages (about a third of a second for a GiB here), which the second baseline, cp + sync into a
  # new file, does not pay.
  log "measuring: module --add-hak"
  MOD_BIG=$WORK/big.mod MOD_EDIT=$WORK/edit.mod
  "$CLI" cat "$MODULE" module.ifo >"$WORK/module.ifo"
  cp "$A" "$MOD_BIG"
  "$CLI" edit "$MOD_BIG" --inject "$WORK/module.ifo" >/dev/null
  warm "$MOD_BIG"
  fresh_module() { rm -f "$OUT" "$MOD_EDIT.new"; cp "$MOD_BIG" "$MOD_EDIT"; sync; }
  module_add=("$CLI" module "$MOD_EDIT" --add-hak benchtop)
  cp_module_replace=(sh -c 'cp "$1" "$2.new" && sync "$2.new" && mv "$2.new" "$2"' sh "$MOD_BIG" "$MOD_EDIT")
  cp_module_sync=(sh -c 'cp "$1" "$2" && sync "$2"' sh "$MOD_BIG" "$OUT")
  compare "module --add-hak of a $((PACK_BYTES >> 20)) MiB module vs cp + sync + mv over it (2: cp + sync)" 1.1 \
    fresh_module module_add fresh_module cp_module_replace cp_module_sync "" fresh_out
  rm -f "$MOD_BIG" "$MOD_EDIT" "$MOD_EDIT.new" "$WORK/module.ifo"
  log "measuring: list"
  absolute "list --json, $SMALL_COUNT res (whole process)" 50 nothing list_small
  # The base game's key file of 50,000 resources of 1 KiB in one BIF, listed as one pack: the key
  # and the BIF's table are read, each BIF found by its name.
  if [[ -x $BIN/bench_generate_sparse_bif ]]; then
    KEY_GAME=$WORK/key-game
    "$BIN/bench_generate_sparse_bif" "$KEY_GAME" 50000 --normal
    warm "$KEY_GAME"/data/*
    list_key=("$CLI" list "$KEY_GAME/data/base.key")
    absolute "list of a key file, 50,000 res in its BIF (whole process)" 300 nothing list_key
    rm -rf "$KEY_GAME"
  else
    skip "list of a key file" "<= 300 ms" "bench_generate_sparse_bif not built"
  fi
  log "measuring: conflicts, diff and verify"
  absolute "conflicts $LABEL_STACK, names only" 100 nothing conflicts_names
  absolute "diff 2 x $STACK_COUNT res, names only (whole process)" 100 nothing diff_names
  compare "conflicts, the $((CLASHING_BYTES >> 20)) MiB of copies read, vs cat of them" 2.0 \
    nothing conflicts_same nothing cat_clashing cat_clashing
  LABEL_MODULE="a module of $MODULE_HAKS haks x $STACK_COUNT res (10% clash), names only (whole process)"
  absolute "conflicts --module, $LABEL_MODULE" 300 nothing conflicts_module
  # Its copies differ in size, so doctor reads no resource's bytes: its limit is the 1 s alone.
  absolute "doctor --module, $LABEL_MODULE" 1000 nothing doctor_module
  # A module whose 454 KB module.ifo has 14,000 string fields all pointing at one string of half
  # the file, beside a module.ifo of the same size whose fields each have their own: the shared
  # data is refused before it is copied, so both are held to 64 MiB. Any exit status is a result.
  SHARED_MOD=$WORK/game/modules/shared.mod DISTINCT_MOD=$WORK/game/modules/distinct.mod
  "$BIN/bench_generate_module" --strings shared 464896 "$SHARED_MOD"
  "$BIN/bench_generate_module" --strings distinct 464896 "$DISTINCT_MOD"
  warm "$SHARED_MOD" "$DISTINCT_MOD"
  conflicts_shared=(sh -c '"$@"; true' sh "$CLI" conflicts --module "$SHARED_MOD")
  conflicts_distinct=(sh -c '"$@"; true' sh "$CLI" conflicts --module "$DISTINCT_MOD")
  compare "conflicts --module, 454 KB module.ifo of shared strings, vs one of distinct strings" 2.0 \
    nothing conflicts_shared nothing conflicts_distinct conflicts_distinct 65536
  rm -f "$SHARED_MOD" "$DISTINCT_MOD"
  absolute "verify $((PACK_BYTES >> 20)) MiB, $PACK_COUNT res (whole process)" 100 nothing verify_big
  absolute "verify $((STACK_COUNT * 1100 >> 20)) MiB, $STACK_COUNT res (whole process)" 100 nothing verify_stack
  log "measuring: find"
  absolute "find of two globs, $LABEL_STACK (whole process)" 100 nothing find_names
  compare "find --contains, every byte of the $STACK_PACKS packs read, vs cat of them" 3.0 \
    nothing find_contains nothing cat_stack cat_stack
  log "measuring: merge-2da"
  absolute "merge-2da of $TABLE_PACKS packs, each a $TABLE_ROWS-row $TABLE_COLUMNS-column 2da (whole process)" 200 \
    fresh_out merge_tables
  # Hostile packs: 1,000,000 names over one span of a 32 MB pack (verify finds 999,999 overlaps,
  # prints the first 100 and a count; its peak is held to 32 MiB + 150 B a resource), and two
  # packs of 32 MiB whose 10,000 names each cover the whole file with the same bytes (every name
  # compared; each pair of spans is read once).
  log "measuring: verify, diff and conflicts of hostile packs"
  SPAN_MANY=$WORK/span-many.hak SPAN_A=$WORK/span-a.hak SPAN_B=$WORK/span-b.hak
  "$BIN/bench_generate_one_span" "$SPAN_MANY" 4096 1000000
  "$BIN/bench_generate_one_span" "$SPAN_A" $((32 << 20)) 10000
  cp "$SPAN_A" "$SPAN_B"
  warm "$SPAN_MANY" "$SPAN_A" "$SPAN_B"
  verify_span=("${predicate[@]}" "$CLI" verify "$SPAN_MANY")
  cat_span=(sh -c 'cat "$1" >/dev/null' sh "$SPAN_MANY")
  diff_span=("${predicate[@]}" "$CLI" diff "$SPAN_A" "$SPAN_B")
  conflicts_span=("${predicate[@]}" "$CLI" conflicts "$SPAN_A" "$SPAN_B")
  cat_spans=(sh -c 'cat "$1" "$2" >/dev/null' sh "$SPAN_A" "$SPAN_B")
  compare "verify 32 MB, 1,000,000 res over one span, vs cat" 400 nothing verify_span nothing cat_span cat_span \
    $((32768 + 1000000 * 150 / 1024))
  compare "diff 2 x 32 MiB, 10,000 names over the whole file, vs cat" 3.0 nothing diff_span nothing cat_spans cat_spans
  compare "conflicts 2 x 32 MiB, 10,000 names over the whole file, vs cat" 3.0 \
    nothing conflicts_span nothing cat_spans cat_spans
  rm -f "$SPAN_MANY" "$SPAN_A" "$SPAN_B"
  # A sparse pack of 4 GiB less a byte, the most a pack can be (256 MiB with --quick) whose lists claim as many entries as fit, all
  # zeroed but the first 100,000, which are resources of 1 KiB: info, list and verify are held to
  # 32 MiB + 150 B for each of those real resources, however many entries the lists claim.
  # verify prints a finding for every zeroed entry (an empty name, no bytes): one run each.
  SPARSE=$WORK/sparse.hak SPARSE_REAL=100000
  if [[ $MODE == quick ]]; then SPARSE_BYTES=$((256 << 20)); else SPARSE_BYTES=$(((4 << 30) - 1)); fi
  SPARSE_COUNT=$("$BIN/bench_generate_sparse" "$SPARSE" "$SPARSE_BYTES" "$SPARSE_REAL")
  warm "$SPARSE"
  info_sparse=("$CLI" info "$SPARSE")
  verify_sparse=("${predicate[@]}" "$CLI" verify "$SPARSE")
  verify_sparse_json=("${predicate[@]}" "$CLI" verify --json "$SPARSE")
  list_sparse=("$CLI" list "$SPARSE")
  list_sparse_json=("$CLI" list --json "$SPARSE")
  cat_sparse=(sh -c 'cat "$1" >/dev/null' sh "$SPARSE")
  LABEL_SPARSE="sparse $(((SPARSE_BYTES + 1) >> 20)) MiB, lists of $SPARSE_COUNT entries, $SPARSE_REAL real"
  ROW_RUNS=1 compare "info $LABEL_SPARSE, vs cat" 3.0 nothing info_sparse nothing cat_sparse cat_sparse \
    $((32768 + SPARSE_REAL * 150 / 1024))
  ROW_RUNS=1 compare "list $LABEL_SPARSE, vs cat" 40 nothing list_sparse nothing cat_sparse cat_sparse \
    $((32768 + SPARSE_REAL * 150 / 1024))
  ROW_RUNS=1 compare "list --json $LABEL_SPARSE, vs cat" 40 nothing list_sparse_json nothing cat_sparse \
    cat_sparse $((32768 + SPARSE_REAL * 150 / 1024))
  ROW_RUNS=1 compare "verify $LABEL_SPARSE, vs cat" 40 nothing verify_sparse nothing cat_sparse cat_sparse \
    $((32768 + SPARSE_REAL * 150 / 1024))
  ROW_RUNS=1 compare "verify --json $LABEL_SPARSE, vs cat" 40 nothing verify_sparse_json nothing cat_sparse \
    cat_sparse $((32768 + SPARSE_REAL * 150 / 1024))
  rm -f "$SPARSE"
else
  for name in "$LABEL_BIG" "$LABEL_SMALL" "edit vs cp" "list --json" "conflicts" "conflicts --module" "doctor" "diff" \
    "verify" "find" "merge-2da"; do
    skip "$name" "-" "tarnwick-cli not built"
  done
fi
rm -f "$OUT"

# ---- the content server's repository -------------------------------------------------------------
# nwsync write of the module's stack (its 30 haks) into a new repository: without compression
# against cat of the haks into sha1sum (every byte read and hashed once), with zstd against
# zstd -T0 of the same bytes; then a second run with nothing changed against one read of the haks.
# The writes flush their blobs before the manifest, as the baselines do not. A new repository is
# about half a million files: removing one before each run takes a minute or more on a disk
# mounted with discard, so the two rows that write one run 3 times.
REPO=$WORK/nwsync
fresh_repo() { remove_tree "$REPO"; sync; }
nwsync_none=("$CLI" nwsync write "$REPO" --module "$MODULE" --compress none)
nwsync_zstd=("$CLI" nwsync write "$REPO" --module "$MODULE")
sha1_haks=(sh -c 'cat "$@" | sha1sum >/dev/null' sh "${HAKS[@]}")
zstd_haks=(sh -c 'cat "$@" | zstd -T0 -q -c >/dev/null' sh "${HAKS[@]}")
cat_haks=(sh -c 'cat "$@" >/dev/null' sh "${HAKS[@]}")
if ! wants nwsync; then
  :
elif have_cli && command -v zstd >/dev/null; then
  LABEL_NWSYNC="nwsync write of $MODULE_HAKS haks x $STACK_COUNT res"
  log "measuring: $LABEL_NWSYNC"
  warm "${HAKS[@]}"
  ROW_RUNS=$(( RUNS < 3 ? RUNS : 3 ))
  compare "$LABEL_NWSYNC, --compress none ($ROW_RUNS runs), vs cat | sha1sum" 1.2 fresh_repo nwsync_none nothing \
    sha1_haks sha1_haks
  compare "$LABEL_NWSYNC, zstd ($ROW_RUNS runs), vs cat | zstd -T0" 1.3 fresh_repo nwsync_zstd nothing zstd_haks zstd_haks
  unset ROW_RUNS
  compare "$LABEL_NWSYNC again, nothing changed, vs cat of the haks" 1.1 nothing nwsync_zstd nothing cat_haks cat_haks
  remove_tree "$REPO"
else
  skip "nwsync write" "-" "tarnwick-cli or zstd missing"
fi

# ---- hostile 2DA tables ------------------------------------------------------------------------
# hostile NAME MIB CANDIDATE NORMAL: a hostile input against a normal one of the same size, MIB MiB
# read. Met when the candidate takes at most a second a MiB and at most 64 MiB more than the normal.
hostile() {
  local name=$1 mib=$2
  local -n runC=$3 runN=$4
  local c=$WORK/.c n=$WORK/.n
  : >"$c"; : >"$n"
  if ! timed /dev/null "${runC[@]}"; then skip "$name" "-" "$(err_head)"; return; fi
  timed /dev/null "${runN[@]}" || true
  for ((i = 0; i < RUNS; ++i)); do
    timed "$c" "${runC[@]}" || { skip "$name" "-" "failed: $(err_head)"; return; }
    timed "$n" "${runN[@]}" || true
  done
  local mc mn pc pn limitMs limitKiB ratio met
  mc=$(cut -d' ' -f1 "$c" | median)
  mn=$(cut -d' ' -f1 "$n" | median)
  pc=$(peak <"$c")
  pn=$(peak <"$n")
  limitMs=$(awk -v m="$mib" 'BEGIN { printf "%d", m * 1000 }')
  limitKiB=$((pn + 65536))
  ratio=$(awk -v c="$mc" -v b="$mn" 'BEGIN { printf "%.2f", c / b }')
  met=$(awk -v t="$mc" -v tl="$limitMs" -v p="$pc" -v pl="$limitKiB" 'BEGIN { print (t <= tl && p <= pl) ? "met" : "MISSED" }')
  log "  runs (ms): tarnwick $(cut -d' ' -f1 "$c" | tr '\n' ' ')| normal $(cut -d' ' -f1 "$n" | tr '\n' ' ')| peaks $pc KiB vs $pn KiB"
  row "$name" "$mc" "$mn" "$ratio" "<= $limitMs ms" "$met" "$pc" "-" "-" "$limitKiB"
}

if ! wants tables; then
  :
elif have_cli && [[ -x $BIN/bench_generate_wide_tables ]]; then
  # Three packs of a table as wide as a table may be (16,384 columns, its first row reaching the
  # last one) and hundreds of thousands of rows of one cell, two of them filling alternate rows;
  # beside three packs of a normal 40-column table of the same size. The rows report (conflicts) and
  # the merge (merge-2da, written) of each.
  for TABLE_MIB in 1 10; do
    WIDE=$WORK/wide-$TABLE_MIB
    "$BIN/bench_generate_wide_tables" "$WIDE" $((TABLE_MIB << 20)) >/dev/null
    WIDE_MIB=$(du -cb "$WIDE"/wide-*.hak | awk 'END { printf "%.1f", $1 / 1048576 }')
    warm "$WIDE"/*.hak
    conflicts_wide=("${predicate[@]}" "$CLI" conflicts "$WIDE/wide-1.hak" "$WIDE/wide-2.hak" "$WIDE/wide-0.hak")
    conflicts_normal=("${predicate[@]}" "$CLI" conflicts "$WIDE/normal-1.hak" "$WIDE/normal-2.hak" "$WIDE/normal-0.hak")
    merge_wide=(sh -c 'rm -f "$1" && shift && exec "$@"' sh "$OUT" "$CLI" merge-2da "$OUT" "$WIDE/wide-1.hak" "$WIDE/wide-2.hak" \
      "$WIDE/wide-0.hak")
    merge_normal=(sh -c 'rm -f "$1" && shift && exec "$@"' sh "$OUT" "$CLI" merge-2da "$OUT" "$WIDE/normal-1.hak" \
      "$WIDE/normal-2.hak" "$WIDE/normal-0.hak")
    log "measuring: hostile 2DA tables of $TABLE_MIB MiB"
    hostile "conflicts, 3 packs of a 16,384-column 2da ($WIDE_MIB MiB), vs normal 40-column ones" "$WIDE_MIB" \
      conflicts_wide conflicts_normal
    hostile "merge-2da, 3 packs of a 16,384-column 2da ($WIDE_MIB MiB), vs normal 40-column ones" "$WIDE_MIB" \
      merge_wide merge_normal
    rm -rf "$WIDE" "$OUT"
  done
else
  skip "hostile 2DA tables" "-" "tarnwick-cli or bench_generate_wide_tables not built"
fi

# ---- create from folders -----------------------------------------------------------------------
# Folders of small files (a generated pack extracted) packed by create, against cat of the same
# files followed by sync of its output, from 1,000 to 1,000,000 files (the quick run to 10,000).
# Beside them at the largest count below a million: the same files named one by one (the folder
# is judged against it), the editor's Inject of them with its Apply (bench_inject), and create
# --check of an unchanged 1 GiB pack against one read of its sources and of the pack.
FILES=$WORK/files
cat_files=(sh -c 'find "$1" -type f -print0 | xargs -0 cat >"$2"' sh "$FILES" "$OUT")
cat_files_sync=(sh -c 'find "$1" -type f -print0 | xargs -0 cat >"$2" && sync "$2"' sh "$FILES" "$OUT")
create_folder=("$CLI" create "$OUT" "$FILES")
# The names of the files one by one take more than the usual limit of a command line.
create_named=(bash -c 'ulimit -s unlimited && exec "$1" create "$2" "$3"/*' sh "$CLI" "$OUT" "$FILES")
inject_files=("$BIN/bench_inject" "$OUT" "$FILES")
# make_files COUNT [PACK]: $FILES holds the files of PACK, or of a pack of COUNT small resources.
make_files() {
  remove_tree "$FILES"
  mkdir "$FILES"
  local pack=${2:-$WORK/files.hak}
  [[ -n ${2:-} ]] || "$BIN/bench_generate" "$pack" 0 "$1" --seed 8 --prefix f --sizes "$SMALL_SIZES" >/dev/null
  "$CLI" extract "$pack" "$FILES" >/dev/null
  [[ -n ${2:-} ]] || rm -f "$pack"
  find "$FILES" -type f -print0 | xargs -0 cat >/dev/null
}
if ! wants create; then
  :
elif have_cli; then
  CREATE_COUNTS=(1000 10000)
  NAMED_COUNT=10000
  if [[ $MODE == full ]]; then CREATE_COUNTS+=(100000 1000000); NAMED_COUNT=$SMALL_COUNT; fi
  for count in "${CREATE_COUNTS[@]}"; do
    log "measuring: create from a folder of $count files"
    make_files "$count"
    if ((count >= 1000000)); then ROW_RUNS=$(( RUNS < 3 ? RUNS : 3 )); fi
    # Its peak is held to 32 MiB + 200 B a file beyond the bytes of the files' paths.
    names_kib=$(find "$FILES" -type f | awk '{ n += length($0) } END { print int(n / 1024) }')
    compare "create from a folder of $count files of $SMALL_SIZES B${ROW_RUNS:+ ($ROW_RUNS runs)} vs cat + sync (2: cat)" \
      1.3 fresh_out create_folder fresh_out cat_files_sync cat_files $((32768 + count * 200 / 1024 + names_kib))
    unset ROW_RUNS
    if ((count == NAMED_COUNT)); then
      log "measuring: the same files named one by one"
      compare "create from a folder of $count files vs the same named one by one (2: cat + sync)" 1.2 \
        fresh_out create_folder fresh_out create_named cat_files_sync
    fi
    if [[ -x $BIN/bench_inject ]] && ((count == 10000 || count == NAMED_COUNT)); then
      log "measuring: the editor's Inject of $count files"
      compare "editor: Inject $count files of $SMALL_SIZES B + Apply vs cat + sync (2: cat)" 1.3 \
        fresh_out inject_files fresh_out cat_files_sync cat_files
    fi
  done
  log "measuring: create --check of an unchanged pack"
  make_files 0 "$A"
  rm -f "$OUT"
  "$CLI" create "$OUT" "$FILES" >/dev/null
  check_pack=("$CLI" create "$OUT" "$FILES" --check)
  cat_sources_pack=(sh -c 'find "$1" -type f -print0 | xargs -0 cat >/dev/null && cat "$2" >/dev/null' sh "$FILES" "$OUT")
  compare "create --check, unchanged $((PACK_BYTES >> 20)) MiB pack of $PACK_COUNT files, vs cat of sources and pack" \
    1.3 nothing check_pack nothing cat_sources_pack cat_sources_pack
  remove_tree "$FILES"
  rm -f "$OUT"
else
  skip "create from folders" "-" "tarnwick-cli not built"
fi

# ---- extraction --------------------------------------------------------------------------------
# Judged against the floor (bench_extract_floor: the same files made with no safety at all) and
# shown against cat of the pack; an extraction over the files of an earlier one is judged against
# the floor that replaces each file whole (--beside: written beside it, renamed over it) and shown
# against a fresh extraction. Peak memory is held against 32 MiB + 150 bytes a resource. The rows
# of growth make their packs one at a time.
DIR=$WORK/extract
XPACK=  # the pack the extraction commands below read
fresh_dir() { remove_tree "$DIR"; rm -f "$OUT"; mkdir "$DIR"; sync; }
# The directory as an extraction of XPACK leaves it; every run but the first finds it so.
full_dir() {
  if [[ -z $(find "$DIR" -mindepth 1 -maxdepth 1 -print -quit 2>/dev/null) ]]; then
    fresh_dir
    "$CLI" extract "$XPACK" "$DIR" >/dev/null
  fi
  sync
}
extract_x=("$CLI" extract "$XPACK" "$DIR")
floor_x=("$BIN/bench_extract_floor" "$XPACK" "$DIR")
floor_x_beside=("$BIN/bench_extract_floor" "$XPACK" "$DIR" --beside)
cat_x=(sh -c 'cat "$1" >"$2"' sh "$XPACK" "$OUT")
use_pack() {
  XPACK=$1
  extract_x[2]=$XPACK; floor_x[1]=$XPACK; floor_x_beside[1]=$XPACK; cat_x[4]=$XPACK
  warm "$XPACK"
}
peak_for() { echo $(( 32 * 1024 + $1 * 150 / 1024 )); }  # KiB allowed for N resources

# extract_rows LABEL PACK COUNT [again]: a fresh extraction against the floor, and with "again" one
# over the files of an earlier extraction as well.
extract_rows() {
  local label=$1 count=$3
  use_pack "$2"
  log "measuring: extract $label"
  compare "extract $label vs floor (2: cat)" 1.3 fresh_dir extract_x fresh_dir floor_x cat_x "$(peak_for "$count")"
  EXTRACT_MS[$label]=$LAST_MEDIAN
  if [[ ${4:-} == again ]]; then
    log "measuring: extract $label over its earlier files"
    compare "extract $label over its earlier files vs the floor beside (2: a fresh one)" 1.3 full_dir extract_x \
      full_dir floor_x_beside extract_x "$(peak_for "$count")" fresh_dir
  fi
  remove_tree "$DIR"
  rm -f "$OUT"
}

declare -A EXTRACT_MS
LABEL_X="$PACK_COUNT res, $((PACK_BYTES >> 20)) MiB"
if ! wants extract && ! wants extract-growth; then
  :
elif have_cli && [[ -x $BIN/bench_extract_floor ]]; then
  LABEL_XS="$SMALL_COUNT res of $SMALL_SIZES B"
  if wants extract; then
    extract_rows "$LABEL_X" "$A" "$PACK_COUNT" again
    extract_rows "$LABEL_XS" "$S1" "$SMALL_COUNT" again
    # A folder of a few thousand files, as a module's haks give them.
    FEW=$WORK/few.hak
    "$BIN/bench_generate" "$FEW" 0 3000 --seed 9 --prefix w --sizes "$SMALL_SIZES" >/dev/null
    extract_rows "3000 res of $SMALL_SIZES B" "$FEW" 3000 again
    rm -f "$FEW"
  fi
  # The same on one core, against the floor on one core and beside four workers. The goal, from a
  # measurement on another machine: 0.9 times the best peer's 4.28 s there, 3852 ms.
  if wants extract && command -v taskset >/dev/null; then
    use_pack "$S1"
    extract_one_core=(taskset -c 0 "$CLI" extract "$S1" "$DIR")
    floor_one_core=(taskset -c 0 "$BIN/bench_extract_floor" "$S1" "$DIR")
    log "measuring: extract $LABEL_XS on one core"
    compare "extract $LABEL_XS on one core (taskset -c 0) vs the floor on one core (2: four workers)" 1.3 \
      fresh_dir extract_one_core fresh_dir floor_one_core extract_x "$(peak_for "$SMALL_COUNT")"
    remove_tree "$DIR"
  fi
  GROWTH=()
  if wants extract-growth; then GROWTH=(1000 10000); fi
  if wants extract-growth && [[ $MODE == full ]]; then GROWTH+=(1000000); fi
  for count in "${GROWTH[@]}"; do
    G=$WORK/g$count.hak
    "$BIN/bench_generate" "$G" 0 "$count" --seed 5 --prefix g --sizes "$SMALL_SIZES" >/dev/null
    # A million files take about a minute to remove before each run: three runs of that row.
    if ((count >= 1000000)); then ROW_RUNS=$(( RUNS < 3 ? RUNS : 3 )); fi
    extract_rows "$count res of $SMALL_SIZES B${ROW_RUNS:+ ($ROW_RUNS runs)}" "$G" "$count"
    if ((count == 1000000)); then
      # The combine of such a pack, with a pack of one resource beside it.
      "$BIN/bench_generate" "$WORK/one.hak" 0 1 --seed 6 --prefix o --sizes 10-10 >/dev/null
      combine_many=("$CLI" combine "$OUT" "$G" "$WORK/one.hak" --description x)
      cat_many=(sh -c 'cat "$1" "$2" >"$3"' sh "$G" "$WORK/one.hak" "$OUT")
      cat_many_sync=(sh -c 'cat "$1" "$2" >"$3" && sync "$3"' sh "$G" "$WORK/one.hak" "$OUT")
      log "measuring: combine of $count res"
      compare "combine $count res + 1${ROW_RUNS:+ ($ROW_RUNS runs)} vs cat + sync (2: cat)" 1.1 fresh_out combine_many fresh_out cat_many_sync \
        cat_many "$(peak_for $((count + 1)))"
      rm -f "$OUT" "$WORK/one.hak"
    fi
    unset ROW_RUNS
    rm -f "$G"
  done
  if wants extract-growth && [[ $MODE == full ]]; then
    BIG_COUNT=$(( PACK_COUNT * (BIG_BYTES >> 20) / (PACK_BYTES >> 20) ))
    G=$WORK/big.hak
    "$BIN/bench_generate" "$G" "$BIG_BYTES" "$BIG_COUNT" --seed 7 --prefix h >/dev/null
    LABEL_XB="$BIG_COUNT res, $((BIG_BYTES >> 20)) MiB"
    extract_rows "$LABEL_XB" "$G" "$BIG_COUNT"
    rm -f "$G"
    [[ -n ${EXTRACT_MS[$LABEL_X]:-} ]] && NOTES+=("$(awk -v a="${EXTRACT_MS[$LABEL_X]}" -v b="${EXTRACT_MS[$LABEL_XB]}" -v sa="$PACK_BYTES" -v sb="$BIG_BYTES" \
      'BEGIN { printf "extract, ms per GiB: %.0f for %.2f GiB, %.0f for %.2f GiB", a / (sa / 2^30), sa / 2^30, b / (sb / 2^30), sb / 2^30 }')")
  fi
else
  skip "extract" "-" "tarnwick-cli or bench_extract_floor not built"
fi

# ---- compressed packs ------------------------------------------------------------------------------
# E1.0 packs of text-like resources (base64 of random bytes, which zstd takes to about 3/4): create
# with zstd against zstd -T4 of the same bytes, extraction against zstd -d of the same frames in
# one stream, and an uncompressed E1.0 pack against the V1.0 pack of the same files.
if ! wants compressed; then
  :
elif have_cli && command -v zstd >/dev/null && command -v python3 >/dev/null; then
  ZCOUNT=10000 ZBYTES=$((256 * 1024 * 1024))
  if [[ $MODE == quick ]]; then ZCOUNT=2000 ZBYTES=$((32 * 1024 * 1024)); fi
  ZDIR=$WORK/zfiles
  mkdir -p "$ZDIR"
  head -c $((ZBYTES * 3 / 4 + 4)) /dev/urandom | base64 -w 0 | head -c "$ZBYTES" |
    split -a 5 -d -b $((ZBYTES / ZCOUNT)) --additional-suffix=.txt - "$ZDIR/r"
  ZFILES=("$ZDIR"/r*.txt)
  # The bytes of the files, once, for the baselines; OUT is written beside them.
  ZALL=$WORK/zall.bin EZ=$WORK/ez.hak E1=$WORK/e1.hak V1=$WORK/v1.hak FRAMES=$WORK/frames.zst
  cat "${ZFILES[@]}" >"$ZALL"
  "$CLI" create "$EZ" "${ZFILES[@]}" --format e1 --compress zstd
  "$CLI" create "$E1" "${ZFILES[@]}" --format e1
  "$CLI" create "$V1" "${ZFILES[@]}"
  # The zstd frames of the pack, back to back: each buffer less its 24-byte header.
  "$CLI" list --json "$EZ" | python3 -c '
import json, sys
pack = open(sys.argv[1], "rb")
with open(sys.argv[2], "wb") as out:
    for r in json.load(sys.stdin)["resources"]:
        pack.seek(r["offset"] + 24)
        out.write(pack.read(r["stored_size"] - 24))' "$EZ" "$FRAMES"
  warm "${ZFILES[@]}" "$ZALL" "$EZ" "$E1" "$V1" "$FRAMES"
  LABEL_Z="$ZCOUNT res, $((ZBYTES >> 20)) MiB"
  create_zstd=("$CLI" create "$OUT" "${ZFILES[@]}" --format e1 --compress zstd)
  zstd_t4=(sh -c 'zstd -q -T4 -c "$1" >"$2"' sh "$ZALL" "$OUT")
  zstd_t4_sync=(sh -c 'zstd -q -T4 -c "$1" >"$2" && sync "$2"' sh "$ZALL" "$OUT")
  log "measuring: create --compress zstd"
  compare "create --format e1 --compress zstd, $LABEL_Z vs zstd -T4 + sync (2: zstd -T4)" 1.3 fresh_out \
    create_zstd fresh_out zstd_t4_sync zstd_t4
  # The same through combine, whose writer alone is measured (create's row adds the injection of
  # every file): the V1.0 pack of the files and one of a single resource.
  printf x >"$WORK/one.txt"
  "$CLI" create "$WORK/one1.hak" "$WORK/one.txt"
  combine_zstd=("$CLI" combine "$OUT" "$V1" "$WORK/one1.hak" --format e1 --compress zstd)
  log "measuring: combine --compress zstd"
  compare "combine into --format e1 --compress zstd, $LABEL_Z vs zstd -T4 + sync (2: zstd -T4)" 1.3 fresh_out \
    combine_zstd fresh_out zstd_t4_sync zstd_t4
  combine_e1=("$CLI" combine "$OUT" "$V1" "$WORK/one1.hak" --format e1)
  combine_v1=("$CLI" combine "$OUT" "$V1" "$WORK/one1.hak")
  log "measuring: combine --format e1"
  compare "combine into --format e1, $LABEL_Z vs combine into V1.0 (2: cat + sync)" 1.1 fresh_out combine_e1 \
    fresh_out combine_v1 cat_zall_sync
  create_e1=("$CLI" create "$OUT" "${ZFILES[@]}" --format e1)
  create_v1=("$CLI" create "$OUT" "${ZFILES[@]}")
  log "measuring: create --format e1"
  compare "create --format e1, $LABEL_Z vs create of the V1.0 pack (2: cat + sync)" 1.1 fresh_out create_e1 \
    fresh_out create_v1 cat_zall_sync
  use_pack "$EZ"
  zstd_d=(sh -c 'zstd -q -d -c "$1" >"$2"' sh "$FRAMES" "$OUT")
  extract_v1=("$CLI" extract "$V1" "$DIR")
  log "measuring: extract zstd E1.0"
  compare "extract zstd E1.0 $LABEL_Z vs zstd -d of its frames (2: extract of the V1.0 pack)" 1.0 fresh_dir \
    extract_x fresh_dir zstd_d extract_v1 "$(peak_for "$ZCOUNT")"
  use_pack "$E1"
  log "measuring: extract uncompressed E1.0"
  compare "extract uncompressed E1.0 $LABEL_Z vs extract of the V1.0 pack (2: floor)" 1.1 fresh_dir \
    extract_x fresh_dir extract_v1 floor_x "$(peak_for "$ZCOUNT")"
  remove_tree "$DIR"
  remove_tree "$ZDIR"
  rm -f "$OUT" "$ZALL" "$EZ" "$E1" "$V1" "$FRAMES" "$WORK/one.txt" "$WORK/one1.hak"
else
  skip "compressed packs" "-" "tarnwick-cli, zstd or python3 missing"
fi

# ---- hostile packs -----------------------------------------------------------------------------
# Small E1.0 packs that declare far more than they hold (bench_generate_hostile), each beside an
# honest pack of the same size and shape: a module.ifo that declares 4 GiB - 1 in a 131 KB module,
# a 2DA that declares 256 MiB in packs of 25 KB (and one that is a real frame of just under the
# 16 MiB a table is read up to), and 10,000 names on one 128 KiB frame that declares 4 GiB - 1 in
# a 731 KB pack. A row is met when the hostile run takes at most 64 MiB more than the honest one
# and no longer than the honest one or a second per MiB of the files read, whichever is more.
# hostile NAME FILE_BYTES HOSTILE HONEST: the two are names of arrays that hold a command.
hostile() {
  local name=$1 bytes=$2
  local -n runH=$3 runN=$4
  local h=$WORK/.h n=$WORK/.n
  : >"$h"; : >"$n"
  timed /dev/null "${runH[@]}" || { skip "$name" "-" "$(err_head)"; return; }
  timed /dev/null "${runN[@]}" || { skip "$name" "-" "honest run: $(err_head)"; return; }
  for ((i = 0; i < RUNS; ++i)); do timed "$h" "${runH[@]}"; timed "$n" "${runN[@]}"; done
  local mh mn ph pn limit peakLimit ratio met
  mh=$(cut -d' ' -f1 "$h" | median)
  mn=$(cut -d' ' -f1 "$n" | median)
  ph=$(peak <"$h")
  pn=$(peak <"$n")
  limit=$(awk -v n="$mn" -v b="$bytes" 'BEGIN { l = b / 1048576 * 1000; printf "%.0f", (n > l) ? n : l }')
  peakLimit=$((pn + 65536))
  ratio=$(awk -v c="$mh" -v b="$mn" 'BEGIN { printf "%.2f", c / b }')
  met=$(awk -v m="$mh" -v l="$limit" -v p="$ph" -v q="$peakLimit" 'BEGIN { print (m <= l && p <= q) ? "met" : "MISSED" }')
  row "$name" "$mh" "$mn" "$ratio" "<= $limit ms" "$met" "$ph" "-" "-" "$peakLimit"
}

if ! wants hostile; then
  :
elif have_cli && [[ -x $BIN/bench_generate_hostile ]]; then
  log "measuring: hostile packs"
  HOSTILE=$WORK/hostile
  mkdir -p "$HOSTILE"
  for kind in module table table-limit shared; do
    "$BIN/bench_generate_hostile" "$kind" "$HOSTILE/$kind.hak"
    "$BIN/bench_generate_hostile" "$kind" "$HOSTILE/$kind-honest.hak" --normal
  done
  for kind in table table-limit table-honest; do
    for i in 2 3 4 5 6 7 8; do cp "$HOSTILE/$kind.hak" "$HOSTILE/$kind-$i.hak"; done
  done
  warm "$HOSTILE"/*.hak
  # Refusals exit with 1 or 2: that is the result here.
  refused=(sh -c '"$@"; test $? -le 2' sh)
  size_of() { local total=0 f; for f in "$@"; do total=$((total + $(stat -c %s "$f"))); done; echo "$total"; }
  for what in "conflicts --module" "verify" "doctor --module"; do
    read -ra words <<<"$what"
    run_h=("${refused[@]}" "$CLI" "${words[@]}" "$HOSTILE/module.hak")
    run_n=("${refused[@]}" "$CLI" "${words[@]}" "$HOSTILE/module-honest.hak")
    hostile "$what of a 131 KB module whose module.ifo declares 4 GiB - 1, vs an honest one" \
      "$(size_of "$HOSTILE/module.hak")" run_h run_n
  done
  for what in "verify" "doctor" "find * --contains absent" "list --sha1"; do
    read -ra words <<<"$what"
    run_h=("${refused[@]}" "$CLI" "${words[0]}" "${words[@]:1}" "$HOSTILE/shared.hak")
    run_n=("${refused[@]}" "$CLI" "${words[0]}" "${words[@]:1}" "$HOSTILE/shared-honest.hak")
    [[ ${words[0]} == find ]] && {
      run_h=("${refused[@]}" "$CLI" find '*' "$HOSTILE/shared.hak" --contains absent)
      run_n=("${refused[@]}" "$CLI" find '*' "$HOSTILE/shared-honest.hak" --contains absent)
    }
    hostile "$what of 731 KB, 10,000 names on one frame declaring 4 GiB - 1, vs 10,000 of their own" \
      "$(size_of "$HOSTILE/shared.hak")" run_h run_n
  done
  tables() { local kind=$1 count=$2 i; printf '%s\n' "$HOSTILE/$kind.hak"; for ((i = 2; i <= count; ++i)); do printf '%s\n' "$HOSTILE/$kind-$i.hak"; done; }
  for count in 4 8; do
    for kind in table table-limit; do
      mapfile -t packs_h < <(tables "$kind" "$count")
      mapfile -t packs_n < <(tables table-honest "$count")
      # The honest merge writes OUT: each run starts without it.
      run_h=(sh -c 'rm -f "$0"; "$@"; test $? -le 2' "$HOSTILE/out.hak" "$CLI" merge-2da "$HOSTILE/out.hak" "${packs_h[@]}")
      run_n=(sh -c 'rm -f "$0"; "$@"; test $? -le 2' "$HOSTILE/out.hak" "$CLI" merge-2da "$HOSTILE/out.hak" "${packs_n[@]}")
      label="a 2DA declaring 256 MiB"
      [[ $kind == table-limit ]] && label="a real 2DA frame of 16 MiB - 1"
      hostile "merge-2da of $count packs of 25 KB, each $label, vs honest tables" \
        "$(size_of "${packs_h[@]}")" run_h run_n
    done
  done
  # A lattice of links for create --follow-links: 18 levels, each folder holding a script and two
  # links to the next level's folder (2^18 ways down, 19 real folders), beside the same 19 folders
  # as a plain tree. Its files are a few bytes: the row is held to a second at the least.
  LATTICE=$HOSTILE/lattice TREE=$HOSTILE/tree
  mkdir -p "$LATTICE/src" "$TREE/src"
  echo x >"$LATTICE/src/f0.nss"
  echo x >"$TREE/src/f0.nss"
  down=$TREE/src
  for ((k = 1; k <= 18; ++k)); do
    mkdir -p "$LATTICE/l$k"
    echo x >"$LATTICE/l$k/f$k.nss"
    above=$LATTICE/l$((k - 1)); ((k == 1)) && above=$LATTICE/src
    ln -s "../l$k" "$above/a"
    ln -s "../l$k" "$above/b"
    down=$down/a
    mkdir -p "$down"
    echo x >"$down/f$k.nss"
  done
  run_h=(sh -c 'rm -f "$0"; "$@"' "$HOSTILE/lattice.hak" "$CLI" create "$HOSTILE/lattice.hak" "$LATTICE/src" --follow-links)
  run_n=(sh -c 'rm -f "$0"; "$@"' "$HOSTILE/tree.hak" "$CLI" create "$HOSTILE/tree.hak" "$TREE/src" --follow-links)
  hostile "create --follow-links of a lattice of 18 levels of two links each, vs the same 19 folders as a tree" \
    1048576 run_h run_n
  # A base game whose BIF's variable table claims 2 GiB, a hole but for the 1,000 entries the key
  # names, beside a BIF of just those entries; conflicts of a one-file pack over either.
  if [[ -x $BIN/bench_generate_sparse_bif ]]; then
    "$BIN/bench_generate_sparse_bif" "$HOSTILE/sparse-game"
    "$BIN/bench_generate_sparse_bif" "$HOSTILE/dense-game" --normal
    echo x >"$HOSTILE/one.nss"
    "$CLI" create "$HOSTILE/one.hak" "$HOSTILE/one.nss" 2>/dev/null
    warm "$HOSTILE"/*-game/data/*
    run_h=("${refused[@]}" "$CLI" conflicts "$HOSTILE/one.hak" --game-dir "$HOSTILE/sparse-game")
    run_n=("${refused[@]}" "$CLI" conflicts "$HOSTILE/one.hak" --game-dir "$HOSTILE/dense-game")
    hostile "conflicts --game-dir, a BIF of 1,000 resources whose table claims 2 GiB in a hole, vs one of 1 MB" \
      "$(du -B1 -c "$HOSTILE"/sparse-game/data/* | tail -n 1 | cut -f1)" run_h run_n
  else
    skip "conflicts --game-dir of a sparse BIF" "-" "bench_generate_sparse_bif not built"
  fi
  rm -rf "$HOSTILE"
else
  skip "hostile packs" "-" "tarnwick-cli or bench_generate_hostile not built"
fi

if ! wants windows; then
  :
elif [[ -x $BIN/bench_load ]]; then
  log "measuring: in-process loads"
  "$BIN/bench_load" "$S1" --runs "$RUNS" >"$WORK/.load" 2>"$WORK/.err" || true
  while IFS=$'\t' read -r what ms kib; do
    row "$what, $SMALL_COUNT res" "$ms" "-" "-" "<= 200 ms" "$(within "$ms" 200)" "$kib"
  done <"$WORK/.load"
else
  skip "load into a side (in-process)" "-" "bench_load not built"
fi

if ! wants windows; then
  :
elif [[ -x $BIN/bench_ui ]]; then
  log "measuring: windows"
  # Browse Pack on a pack of 1,000,000 small resources (100,000 with --quick).
  BROWSE_COUNT=1000000
  [[ $MODE == quick ]] && BROWSE_COUNT=100000
  BROWSED=$WORK/browse.hak
  "$BIN/bench_generate" "$BROWSED" $((BROWSE_COUNT * 64)) "$BROWSE_COUNT" --sizes 1-127 >/dev/null
  QT_QPA_PLATFORM=offscreen "$BIN/bench_ui" "$S1" --runs "$RUNS" --stack "${NAMES[@]}" --same "${SAME[@]}" \
    --browse "$BROWSED" >"$WORK/.ui" 2>"$WORK/.err" || true
  rm -f "$BROWSED"
  # Merge Packs' background check reads the same bytes as conflicts: its baseline is cat of them.
  : >"$WORK/.cat"
  for ((i = 0; i < RUNS; ++i)); do timed "$WORK/.cat" "${cat_clashing[@]}"; done
  CAT_MS=$(cut -d' ' -f1 "$WORK/.cat" | median)
  while IFS=$'\t' read -r what ms kib; do
    case $what in
      "merge window: background check"*)
        ratio=$(awk -v c="$ms" -v b="$CAT_MS" 'BEGIN { printf "%.2f", c / b }')
        row "$what ($((CLASHING_BYTES >> 20)) MiB), $LABEL_STACK, vs cat of them" "$ms" "$CAT_MS" "$ratio" "<= 2.0" \
          "$(within "$ratio" 2.0)" "$kib" ;;
      "merge window: add"*) row "$what, $LABEL_STACK" "$ms" "-" "-" "<= 300 ms" "$(within "$ms" 300)" "$kib" ;;
      "browse window: open"*) row "$what, $BROWSE_COUNT res" "$ms" "-" "-" "<= 1000 ms" "$(within "$ms" 1000)" "$kib" ;;
      "browse window"*) row "$what, $BROWSE_COUNT res" "$ms" "-" "-" "<= 100 ms" "$(within "$ms" 100)" "$kib" ;;
      "merge window"*) row "$what, $LABEL_STACK" "$ms" "-" "-" "<= 100 ms" "$(within "$ms" 100)" "$kib" ;;
      *) row "$what, $SMALL_COUNT res" "$ms" "-" "-" "<= 200 ms" "$(within "$ms" 200)" "$kib" ;;
    esac
  done <"$WORK/.ui"
  [[ -s $WORK/.ui ]] || skip "windows" "-" "bench_ui failed: $(err_head)"
else
  skip "windows (offscreen)" "-" "bench_ui not built"
fi

if ! wants windows; then
  :
elif [[ -x $BIN/bench_preview ]]; then
  log "measuring: previews"
  QT_QPA_PLATFORM=offscreen "$BIN/bench_preview" --runs "$RUNS" >"$WORK/.preview" 2>"$WORK/.err" || true
  while IFS=$'\t' read -r what ms kib; do
    row "$what" "$ms" "-" "-" "<= 100 ms" "$(within "$ms" 100)" "$kib"
  done <"$WORK/.preview"
  [[ -s $WORK/.preview ]] || skip "previews" "-" "bench_preview failed: $(err_head)"
else
  skip "previews (offscreen)" "-" "bench_preview not built"
fi

# ---- GFF ----------------------------------------------------------------------------------------
# A 10 MB area instance file (.git) to JSON, and that JSON back to the same bytes, against a plain
# read of the GFF (gff get of one field: the file read and its tree built) and cat of it.
if ! wants gff; then
  :
elif have_cli; then
  log "measuring: gff"
  AREA=$WORK/area.git AREA_JSON=$WORK/area.json AREA_BACK=$WORK/area-back.git
  "$BIN/bench_generate_area" "$AREA" $((10 << 20)) >/dev/null
  "$CLI" gff to-json "$AREA" "$AREA_JSON"
  warm "$AREA" "$AREA_JSON"
  to_json=("$CLI" gff to-json "$AREA" "$AREA_JSON")
  from_json=("$CLI" gff from-json "$AREA_JSON" "$AREA_BACK")
  round_trip=(sh -c '"$1" gff to-json "$2" | "$1" gff from-json - "$3"' sh "$CLI" "$AREA" "$AREA_BACK")
  read_gff=("$CLI" gff get "$AREA" "Creature List[0].Tag")
  cat_area=(sh -c 'cat "$1" >/dev/null' sh "$AREA")
  LABEL_AREA="a $(($(stat -c %s "$AREA") >> 20)) MiB area (.git)"
  compare "gff to-json of $LABEL_AREA, vs a plain read of it (2: cat)" 8.0 nothing to_json nothing read_gff cat_area
  compare "gff from-json of its JSON, vs a plain read of the GFF (2: cat)" 5.0 nothing from_json nothing read_gff \
    cat_area
  compare "gff to-json | from-json of $LABEL_AREA, vs a plain read of it (2: cat)" 8.0 nothing round_trip nothing \
    read_gff cat_area
  cmp -s "$AREA" "$AREA_BACK" || NOTES+=("gff: the round trip of the area did not give its bytes back")
  rm -f "$AREA" "$AREA_JSON" "$AREA_BACK"
else
  skip "gff" "-" "tarnwick-cli not built"
fi

# ---- report ------------------------------------------------------------------------------------
DISK=$(df -PT "$WORK" | awk 'NR == 2 { print $2 }')
MEMORY=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
printf '\nTarnwick benchmarks (%s): %d runs each, medians, warm page cache; %s cores, %s memory, %s (%s)\n' \
  "$MODE" "$RUNS" "$(nproc)" "$MEMORY" "$DISK" "$(findmnt -no OPTIONS -T "$WORK" 2>/dev/null || echo "options unknown")"
printf '%s\n' "${ROWS[@]}" | awk -F'\t' '
  function line(a, b, c, d, e, f, g, h, i, j) {
    printf "| %-80s | %11s | %11s | %6s | %13s | %6s | %10s | %-7s | %8s | %10s |\n", a, b, c, d, e, f, g, h, i, j }
  function mib(kib) { return (kib == "-" || kib == "") ? "-" : sprintf("%.1f", kib / 1024) }
  BEGIN { line("measurement", "tarnwick ms", "baseline ms", "ratio", "baseline 2 ms", "ratio", "target", "result",
               "peak MiB", "peak limit")
          line("---", "---", "---", "---", "---", "---", "---", "---", "---", "---") }
  { line($1, $2, $3, $4, ($8 == "") ? "-" : $8, ($9 == "") ? "-" : $9, $5, $6, mib($7), mib($10)) }'
if ((${#NOTES[@]})); then printf '%s\n' "${NOTES[@]}"; fi
