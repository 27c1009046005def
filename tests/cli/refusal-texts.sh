#!/bin/bash
# Runs tarnwick-cli over every file of the fuzz corpus and over damaged copies of them (cut at many
# lengths, one 32-bit field overwritten), with the commands that read each kind, and prints one
# transcript: every command's exit status, standard error and a digest of standard output. The
# transcript is compared with the one kept beside this script, so that what users are told about a
# damaged or foreign file stays the same byte for byte.
#
#   refusal-texts.sh CLI CORPUS [EXPECTED]
# Without EXPECTED the transcript goes to standard output; with it, the run fails on any difference.
set -u
cli=$(realpath "$1")
corpus=$(realpath "$2")
expected=${3:+$(realpath "$3")}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
mkdir files
export LC_ALL=C
# Relative names throughout, so that the messages hold no folder of this run.
cp -r "$corpus" corpus
corpus=corpus

# Little-endian 32-bit words, as printf escapes.
le32() {
  local v=$1
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255))
}

# A HAK V1.0 pack of one resource NAME of type TYPE holding the bytes of FILE, without description.
one_resource_pack() {
  local name=$1 type=$2 file=$3 out=$4 size
  size=$(stat -c %s "$file")
  {
    printf 'HAK V1.0'
    printf "$(le32 0)$(le32 0)$(le32 1)$(le32 160)$(le32 160)$(le32 184)"
    head -c 128 /dev/zero
    printf '%s' "$name"
    head -c $((16 - ${#name})) /dev/zero
    printf "$(le32 0)$(le32 "$type")$(le32 192)$(le32 "$size")"
    cat "$file"
  } > "$out"
}

# The damaged copies of corpus file $1 into files/: every cut and every overwritten header word.
damage() {
  local file=$1 base size cut at
  base=$(basename "$file")
  size=$(stat -c %s "$file")
  cp "$file" "files/orig-$base"
  for cut in 0 3 7 8 12 20 31 32 44 55 56 63 64 100 159 160 184 192 $((size / 2)) $((size - 1)); do
    [ "$cut" -lt "$size" ] || continue
    head -c "$cut" "$file" > "files/cut$cut-$base"
  done
  for at in 8 12 16 20 24 28 32 36 40 44 48 52; do
    [ $((at + 4)) -le "$size" ] || continue
    cp "$file" "files/ff$at-$base"
    printf '\xff\xff\xff\xff' | dd of="files/ff$at-$base" bs=1 seek="$at" conv=notrunc status=none
    cp "$file" "files/big$at-$base"
    printf '\x00\x00\x01\x00' | dd of="files/big$at-$base" bs=1 seek="$at" conv=notrunc status=none
  done
}

for file in "$corpus"/*; do damage "$file"; done

# One command: its words, then its status, standard error as it is and standard output's digest.
run() {
  local status line
  "$cli" "$@" > out 2> err
  status=$?
  printf '== %s\nstatus %d\nstdout %s\n' "$*" "$status" "$(cksum < out)"
  while IFS= read -r line || [ -n "$line" ]; do printf '  %s\n' "$line"; done < err
}

for file in files/*; do
  name=$(basename "$file")
  case "$name" in
    *.hak)
      run list "$file"
      run list "$file" --salvage
      run list "$file" --sha1
      run info "$file"
      run verify "$file"
      # The first resource of the undamaged pack, which a damaged copy may no longer hold.
      first=$("$cli" list "corpus/${name#*-}" 2>/dev/null | sed -n 's/^0: \(.*\) ([0-9]*)$/\1/p')
      run cat "$file" "${first:-none.txt}" --force
      run find '*' "$file" --contains x
      ;;
    *.utc | *.ifo)
      run gff to-json "$file"
      case "$name" in *.utc) type=2027 ;; *) type=2014 ;; esac
      one_resource_pack module $type "$file" pack.hak
      run gff to-json pack.hak "module.${name##*.}"
      ;;
    *.tlk)
      run tlk list "$file"
      run tlk get "$file" 1
      ;;
    *.2da)
      one_resource_pack appearance 2017 "$file" pack.hak
      one_resource_pack appearance 2017 "$corpus/table.2da" good.hak
      run merge-2da merged.2da pack.hak good.hak --force
      run merge-2da merged.2da good.hak --base "$file" --force
      ;;
    *.dds | *.plt)
      case "$name" in *.dds) type=2033 ;; *) type=6 ;; esac
      one_resource_pack texture $type "$file" pack.hak
      run cat pack.hak "texture.${name##*.}" --png
      ;;
    *.key | *.bif)
      rm -rf game && mkdir -p game/data
      cp "$corpus/base.key" "$corpus/base.bif" game/data/
      cp "$file" "game/data/${name#*-}"
      run conflicts "$corpus/two-resources.hak" --game-dir game
      ;;
    *.nsym)
      rm -rf repo && mkdir -p repo/manifests repo/data
      sha=$(sha1sum < "$file" | cut -c1-40)
      cp "$file" "repo/manifests/$sha"
      run nwsync print repo "$sha"
      ;;
  esac
  # The module.ifo of a module, as the module command and the stacks read it.
  case "$name" in
    *module.ifo | *single-hak.ifo)
      one_resource_pack module 2014 "$file" files.mod
      run module files.mod --list
      run conflicts --module files.mod
      ;;
  esac
done > transcript

if [ -z "$expected" ]; then
  cat transcript
  exit 0
fi
if ! cmp -s transcript "$expected"; then
  diff "$expected" transcript | head -60
  echo "refusal-texts: the transcript differs from $(basename "$expected")" >&2
  exit 1
fi
