#!/usr/bin/env bash
# Sets up a Debian 12 machine for Tarnwick and builds it, then starts the program or runs the tests.
#
#   ./dev.sh run          install what building needs, build, start build/bin/tarnwick
#   ./dev.sh test         install what building and testing need, build, run the whole test suite
#                         (no display needed); extra arguments go to ctest (./dev.sh test -R Reader)
#   ./dev.sh windows      install the mingw-w64 cross compiler and Wine, build Qt, the libraries,
#                         tarnwick.exe and tarnwick-cli.exe with their tests into build-windows/, run
#                         them under Wine, zip the programs (build-windows/tarnwick-VERSION-windows-x86_64.zip)
#   ./dev.sh deps SET...  only install the packages of the sets named: build, test, ci, bench, windows
#
# The build directory is build/ beside this script; TARNWICK_BUILD_DIR overrides it. A build
# directory that exists keeps the CMake options it was configured with.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${TARNWICK_BUILD_DIR:-$ROOT/build}

# The Debian packages each kind of work needs, and what uses them.
# build: the compiler, CMake, Ninja, pkg-config and Qt 6 Widgets; libgcrypt for SHA-1 digests;
# libsquish for the DXT blocks of DDS textures; libzstd and zlib for the compressed resources of
# E1.0 packs; Qt's image format plugins, whose TGA reader the previews use; nlohmann-json (headers
# only), which parses the JSON form of talk tables.
BUILD_PACKAGES=(qt6-base-dev cmake ninja-build g++ pkg-config libgcrypt20-dev libsquish-dev libzstd-dev zlib1g-dev
  qt6-image-formats-plugins nlohmann-json3-dev)
# test: GoogleTest; nlohmann-json, which parses the JSON output in tests/cli too; tests/package builds
# the Debian package (dpkg-deb, dpkg-shlibdeps) and checks it with file, desktop-file-validate, man
# and groff (which comes with man-db), update-mime-database, gio and appstreamcli.
TEST_PACKAGES=(libgtest-dev dpkg-dev file desktop-file-utils man-db shared-mime-info libglib2.0-bin appstream)
# ci: .ci/run's fuzzing of the pack reader needs clang and its libFuzzer; the sanitizers of its
# second build come with g++.
CI_PACKAGES=(clang libclang-rt-14-dev)
# bench: bench/run.sh measures peak memory with /usr/bin/time; zstd is the baseline of compressed packs.
BENCH_PACKAGES=(time zstd)

# windows: Debian's mingw-w64 compiler for 64-bit Windows with POSIX threads, Wine to run what it
# builds, the Windows builds of zlib and libgcrypt, the sources of GoogleTest (built for Windows
# here), dpkg-dev for `apt-get source` of zstd and libsquish (Debian has no Windows build of any of
# the three), nlohmann-json (headers only: the JSON of talk tables, and the command-line tests),
# zip, and qt6-base-dev, whose host tools (moc, rcc, uic) build Qt for Windows and the program
# against it.
# Wine's preloader (only suggested by wine64) reserves the addresses Windows programs expect before
# anything else is mapped; without it a Wine process now and then finds the shared user data page
# (0x7ffe0000) taken and exits at once ("failed to map the shared user data"), before the program's
# first line, so a test fails with no output of its own.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 wine64-preloader wine qt6-base-dev libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  libgtest-dev nlohmann-json3-dev dpkg-dev cmake ninja-build pkg-config zip)

log() { printf 'dev.sh: %s\n' "$*" >&2; }

# The comment at the top of this script, without its comment marks.
help_text() { sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

usage() {
  help_text >&2
  exit 2
}

# install_missing PACKAGE...: installs those that dpkg does not find installed.
install_missing() {
  local missing=() package
  for package in "$@"; do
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

# install_sets SET...: the packages of the sets named.
install_sets() {
  local packages=() set
  for set in "$@"; do
    case $set in
      build) packages+=("${BUILD_PACKAGES[@]}") ;;
      test) packages+=("${TEST_PACKAGES[@]}") ;;
      ci) packages+=("${CI_PACKAGES[@]}") ;;
      bench) packages+=("${BENCH_PACKAGES[@]}") ;;
      windows) packages+=("${WINDOWS_PACKAGES[@]}") ;;
      *) log "unknown package set \"$set\" (sets: build, test, ci, bench, windows)"; exit 2 ;;
    esac
  done
  install_missing "${packages[@]}"
}

# build [CMAKE_OPTION...]: configures (keeping the options an existing build directory has, but for
# those given) and builds.
build() {
  log "building in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja "$@"
  cmake --build "$BUILD"
}

# The program alone needs no test packages: a first build for `run` leaves the tests out, and `test`
# always builds them.
run_build_options() {
  [[ -f $BUILD/CMakeCache.txt ]] || echo -DTARNWICK_BUILD_TESTS=OFF
}

run_program() {
  local program=$BUILD/bin/tarnwick
  if [[ ! -x $program ]]; then
    log "the build made no $program (is TARNWICK_BUILD_UI off in $BUILD?)"
    exit 1
  fi
  if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-} ]]; then
    log "no display found (DISPLAY is not set): run it inside a desktop session, or under xvfb-run (package xvfb)"
  fi
  exec "$program" "$@"
}

run_tests() {
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
}

# as_root COMMAND...: runs it as root, through sudo when not root.
as_root() {
  if ((EUID == 0)); then
    "$@"
  else
    command -v sudo >/dev/null || { log "not root and no sudo: run $* by hand"; exit 1; }
    sudo "$@"
  fi
}

# The cross build for Windows: build-windows/ beside this script (TARNWICK_WINDOWS_BUILD_DIR
# overrides it), with the libraries built from source in its third-party/ (built once, kept).
WINDOWS_BUILD=${TARNWICK_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
WINDOWS_PREFIX=$WINDOWS_BUILD/third-party/prefix
WINDOWS_TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake

# Debian's source packages of the suite this machine runs, from the archive its packages come from:
# a deb-src entry made from each deb entry of the Debian sources but the security archive's (whose
# mirrors need not carry sources; the suite's own source is what is built).
add_debian_source_entries() {
  # zstd's source package is libzstd. Read whole: with pipefail, a grep -q that ends early would
  # fail apt-cache's write, and the test with it.
  [[ $'\n'$(apt-cache showsrc zstd 2>/dev/null) == *$'\nPackage: libzstd\n'* ]] && return 0
  local list=/etc/apt/sources.list.d/debian.sources classic=/etc/apt/sources.list
  if [[ -f $list ]]; then
    log "adding deb-src entries beside $list"
    awk -v RS= -v ORS='\n\n' '/^Types: deb\n/ && !/-security/ { sub(/^Types: deb\n/, "Types: deb-src\n"); print }' "$list" |
      as_root tee /etc/apt/sources.list.d/tarnwick-deb-src.sources >/dev/null
  elif [[ -f $classic ]] && grep -q '^deb ' "$classic"; then
    # The one-line form of the sources, as an installer from the installation media writes them.
    log "adding deb-src entries beside $classic"
    sed -n '/-security/d; s/^deb /deb-src /p' "$classic" | as_root tee /etc/apt/sources.list.d/tarnwick-deb-src.list >/dev/null
  else
    log "no $list or $classic to take the Debian archive from: add a deb-src entry by hand"
    exit 1
  fi
  # Its output goes to standard error: debian_source's callers read a folder from standard output.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null >&2
}

# cross_cmake SOURCE BUILD OPTION...: configures and builds a third-party library for Windows into
# the prefix.
cross_cmake() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" \
    -DTARNWICK_WINDOWS_PREFIX="$WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$WINDOWS_PREFIX" "$@"
  cmake --build "$build"
  cmake --install "$build"
}

# debian_source PACKAGE SOURCE-PACKAGE: unpacks Debian's source package of PACKAGE (once) into
# third-party/src/, where it unpacks as SOURCE-PACKAGE-VERSION/, and prints that folder.
debian_source() {
  local package=$1 unpacked=$2 sources=$WINDOWS_BUILD/third-party/src
  mkdir -p "$sources"
  if ! compgen -G "$sources/$unpacked-[0-9]*/" >/dev/null; then
    add_debian_source_entries
    log "fetching the source package of $package"
    (cd "$sources" && apt-get source -q "$package" </dev/null >&2)
  fi
  compgen -G "$sources/$unpacked-[0-9]*" | head -n 1
}

# zstd from Debian's source package, static, the library alone.
build_windows_zstd() {
  [[ -f $WINDOWS_PREFIX/lib/pkgconfig/libzstd.pc ]] && return 0
  local source
  source=$(debian_source zstd libzstd)
  cross_cmake "$source/build/cmake" "$WINDOWS_BUILD/third-party/zstd" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_MULTITHREAD_SUPPORT=OFF
}

# libsquish (the DXT blocks of textures) from Debian's source package, static, without OpenMP.
build_windows_squish() {
  [[ -f $WINDOWS_PREFIX/include/squish.h ]] && return 0
  local source
  source=$(debian_source libsquish libsquish)
  cross_cmake "$source" "$WINDOWS_BUILD/third-party/squish" -DBUILD_SHARED_LIBS=OFF -DBUILD_SQUISH_WITH_OPENMP=OFF \
    -DBUILD_SQUISH_EXTRA=OFF
}

# GoogleTest from the sources libgtest-dev installs.
build_windows_gtest() {
  [[ -f $WINDOWS_PREFIX/lib/cmake/GTest/GTestConfig.cmake ]] && return 0
  cross_cmake /usr/src/googletest "$WINDOWS_BUILD/third-party/googletest" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF
}

# Qt 6 for Windows, from Debian's source packages of qt6-base and qt6-imageformats (its TGA plugin,
# which the previews read TGA textures through), built against the host's Qt tools (moc, rcc, uic of
# qt6-base-dev): for win32-g++ with the toolchain's POSIX-thread compilers, static (so the program
# is one file that imports only Windows' own DLLs), with only what the program and its tests use.
# The bundled copies of the third-party libraries go in; the tablet events are left out (Debian's
# source has no copy of their header). Built once, and again only when the Debian versions or this
# configuration change (the stamp in third-party/qt.stamp).
QT_CONFIGURE=(-xplatform win32-g++ -qt-host-path /usr -static -release -opensource -confirm-license -nomake examples
  -nomake tests -no-opengl -no-dbus -no-zstd -no-feature-sql -no-feature-network -no-feature-printsupport
  -no-feature-xml -no-feature-tabletevent -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype)
QT_IMAGEFORMATS_CONFIGURE=(-DFEATURE_tiff=OFF -DFEATURE_webp=OFF -DFEATURE_jasper=OFF -DFEATURE_mng=OFF
  -DFEATURE_macheif=OFF -DFEATURE_macjp2=OFF)
build_windows_qt() {
  local third=$WINDOWS_BUILD/third-party base formats stamp line
  base=$(debian_source qt6-base qt6-base)
  formats=$(debian_source qt6-imageformats qt6-imageformats)
  stamp=$third/qt.stamp
  line="qt6-base $(dpkg-parsechangelog -l "$base/debian/changelog" -S Version) ${QT_CONFIGURE[*]};"
  line+=" qt6-imageformats $(dpkg-parsechangelog -l "$formats/debian/changelog" -S Version) ${QT_IMAGEFORMATS_CONFIGURE[*]}"
  [[ -f $stamp && $(<"$stamp") == "$line" ]] && return 0
  log "building Qt for Windows (once; a second run reuses it)"
  rm -f "$stamp"
  rm -rf "$third/qt-build" "$third/qt-imageformats"
  mkdir -p "$third/qt-build"
  (cd "$third/qt-build" && "$base/configure" -prefix "$WINDOWS_PREFIX" "${QT_CONFIGURE[@]}" -- \
    -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" -DTARNWICK_WINDOWS_PREFIX="$WINDOWS_PREFIX" \
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake")
  cmake --build "$third/qt-build"
  cmake --install "$third/qt-build"
  # Qt's own toolchain file wraps this project's and finds the host's tools.
  cmake -S "$formats" -B "$third/qt-imageformats" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DTARNWICK_WINDOWS_PREFIX="$WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=Release "${QT_IMAGEFORMATS_CONFIGURE[@]}"
  cmake --build "$third/qt-imageformats"
  cmake --install "$third/qt-imageformats"
  printf '%s\n' "$line" >"$stamp"
}

# nlohmann-json has only headers: they and its CMake files go into the prefix as they are.
build_windows_json() {
  [[ -f $WINDOWS_PREFIX/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake ]] && return 0
  mkdir -p "$WINDOWS_PREFIX/include" "$WINDOWS_PREFIX/share/cmake"
  cp -r /usr/include/nlohmann "$WINDOWS_PREFIX/include/"
  cp -r /usr/share/cmake/nlohmann_json "$WINDOWS_PREFIX/share/cmake/"
}

# windows_dll NAME: where the cross build's DLL NAME lies (the compiler's runtimes, the mingw-w64
# libraries, those built from source); nothing when it is none of theirs.
windows_dll() {
  local dir
  for dir in "$WINDOWS_PREFIX/bin" /usr/x86_64-w64-mingw32/lib /usr/lib/gcc/x86_64-w64-mingw32/*-posix; do
    [[ -f $dir/$1 ]] && { echo "$dir/$1"; return 0; }
  done
  return 1
}

# The zip for Windows: tarnwick.exe and tarnwick-cli.exe in a folder of the program's name and
# version, with every DLL they import (objdump -p) that Windows itself does not have, and those that
# they import; the programs without their debugging information. Today the compiler's runtimes, Qt
# and its plugins (the TGA reader among them) are linked in and nothing goes beside them.
package_windows() {
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WINDOWS_BUILD/CMakeCache.txt")
  local name=tarnwick-$version-windows-x86_64
  local stage=$WINDOWS_BUILD/package/$name system32=$WINEPREFIX/drive_c/windows/system32
  rm -rf "$WINDOWS_BUILD/package" "$WINDOWS_BUILD"/tarnwick*-windows-x86_64.zip
  mkdir -p "$stage"
  local queue=() done=" " file dll found exe
  for exe in tarnwick.exe tarnwick-cli.exe; do
    [[ -f $WINDOWS_BUILD/bin/$exe ]] || continue
    x86_64-w64-mingw32-strip -o "$stage/$exe" "$WINDOWS_BUILD/bin/$exe"
    queue+=("$WINDOWS_BUILD/bin/$exe")
  done
  while ((${#queue[@]} > 0)); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
      [[ $done == *" ${dll,,} "* ]] && continue
      done+="${dll,,} "
      # API sets (api-ms-win-*, ext-ms-*) are names that Windows' loader maps onto its own DLLs.
      [[ ${dll,,} == api-ms-win-* || ${dll,,} == ext-ms-* ]] && continue
      if found=$(windows_dll "$dll"); then
        log "packing $dll beside the programs"
        cp "$found" "$stage/"
        queue+=("$found")
      elif [[ ! -f $system32/${dll,,} && ! -f $system32/$dll ]]; then
        log "${file##*/} needs $dll, which is neither Windows' nor the cross build's"
        exit 1
      fi
    done
  done
  (cd "$WINDOWS_BUILD/package" && zip -q -r "../$name.zip" "$name")
  log "made $WINDOWS_BUILD/$name.zip"
}

windows() {
  install_sets windows
  build_windows_zstd
  build_windows_squish
  build_windows_gtest
  build_windows_json
  build_windows_qt
  # Wine keeps its own Windows in a prefix of the build tree, made once, quietly but for the errors of
  # memory and of loading that end a process before its first line; the build runs the test
  # programs too, to list their tests.
  export WINEPREFIX=${WINEPREFIX:-$WINDOWS_BUILD/wine} WINEDEBUG=${WINEDEBUG:--all,err+virtual,err+module}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  log "building for Windows in $WINDOWS_BUILD"
  cmake -S "$ROOT" -B "$WINDOWS_BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" \
    -DTARNWICK_WINDOWS_PREFIX="$WINDOWS_PREFIX" -DTARNWICK_BUILD_UI=ON -DTARNWICK_BUILD_TESTS=ON "$@"
  cmake --build "$WINDOWS_BUILD"
  ctest --test-dir "$WINDOWS_BUILD" --output-on-failure --timeout 600 -j "$(nproc)" </dev/null
  if [[ -f $WINDOWS_BUILD/bin/tarnwick-cli.exe ]]; then
    package_windows
    # The same session on both builds, where the Linux one has been built (./dev.sh test).
    if [[ -x $BUILD/bin/tarnwick-cli ]]; then
      "$ROOT/tests/windows/compare-cli.sh" "$BUILD/bin/tarnwick-cli" "$WINDOWS_BUILD/bin/tarnwick-cli.exe"
    else
      log "no $BUILD/bin/tarnwick-cli: the comparison with the Linux build is left out (./dev.sh test builds it)"
    fi
  fi
}

(($# >= 1)) || usage
command=$1
shift
case $command in
  run) install_sets build; build $(run_build_options); run_program "$@" ;;
  test) install_sets build test; build -DTARNWICK_BUILD_TESTS=ON; run_tests "$@" ;;
  windows) windows "$@" ;;
  deps) (($# >= 1)) || usage; install_sets "$@" ;;
  -h|--help) help_text; exit 0 ;;
  *) log "unknown command \"$command\""; usage ;;
esac
