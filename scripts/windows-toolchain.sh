#!/usr/bin/env bash
# Builds the static Windows libraries that the Windows program needs, from Debian's own
# source packages: ICU and Qt's base modules at the versions of the installed Linux
# packages, and GoogleTest from /usr/src/googletest, all with Debian's MinGW-w64 for
# x86_64-w64-mingw32. The result goes to a cache folder outside the clone, named after
# the versions and this recipe, and is reused while it is complete. Prints that folder,
# the prefix to configure the Windows build with, as the last line of its output.
# Usage: scripts/windows-toolchain.sh    (JOBS=n sets the parallel jobs, default nproc)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain_file=$repo/cmake/mingw-w64-x86_64.cmake
jobs=${JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32

installed_version() { dpkg-query -W -f="\${$2}" "$1"; }
icu_version=$(installed_version libicu-dev source:Version)
qt_version=$(installed_version qt6-base-dev source:Version)
gtest_version=$(installed_version googletest Version)
# A change to the commands of this script or of the toolchain file is a new recipe and a
# new folder; a change to comments is not.
recipe=$(grep -hv '^ *#' "$0" "$toolchain_file" | sha256sum | cut -c1-8)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/vesquin
prefix=$cache_root/windows-icu$icu_version-qt$qt_version-gtest$gtest_version-$recipe
prefix=${prefix//:/_}

mkdir -p "$cache_root"
# One build at a time; a second caller waits and then finds the finished folder.
exec 9>"$cache_root/.windows-toolchain.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d "$cache_root/build.XXXXXX")
# An unfinished prefix is never left to look like a finished one.
trap 'rm -rf "$work"; [ -f "$prefix/.complete" ] || rm -rf "$prefix"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"

step() { echo "== windows-toolchain: $* ($(date +%T))" >&2; }
# Runs a build step with its output in a log, shown only when the step fails.
logged() {
    local name=$1
    shift
    if ! "$@" >"$work/$name.log" 2>&1; then
        tail -n 80 "$work/$name.log" >&2
        echo "windows-toolchain: $name failed" >&2
        exit 1
    fi
}

# Fetches a source package into $work/$2 with an apt configuration of its own, so the
# machine's sources stay as they are. apt checks the signed release files and, through
# them, the .dsc; dpkg-source checks every file against the .dsc as it unpacks.
apt_dir=$work/apt
fetch_source() {
    local package=$1 version=$2 folder=$3
    (cd "$work/download" && apt-get "${apt_options[@]}" -qq source --download-only \
        "$package=$version" >&2)
    logged "unpack-$package" dpkg-source -x "$work/download/${package}_${version#*:}.dsc" \
        "$work/$folder"
}
setup_apt() {
    local codename mirror=${DEBIAN_MIRROR:-http://deb.debian.org}
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    local signed="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" \
        "$work/download"
    cat >"$apt_dir/sources.list" <<EOF
deb-src $signed $mirror/debian $codename main
deb-src $signed $mirror/debian $codename-updates main
deb-src $signed $mirror/debian-security $codename-security main
EOF
    # The private folders lie where apt's unprivileged download user cannot reach.
    apt_options=(-o "APT::Sandbox::User=$(id -un)"
                 -o "Dir::Etc::SourceList=$apt_dir/sources.list"
                 -o "Dir::Etc::SourceParts=$apt_dir/parts"
                 -o "Dir::State::Lists=$apt_dir/lists"
                 -o "Dir::Cache=$apt_dir/cache")
    apt-get "${apt_options[@]}" -qq update >&2
}

step "fetching icu $icu_version and qt6-base $qt_version"
setup_apt
fetch_source icu "$icu_version" icu
fetch_source qt6-base "$qt_version" qtbase

# ICU's cross build runs tools built for this machine, so a native build comes first; the
# Windows build then needs only the libraries and the data.
step "building ICU for this machine (its tools)"
icu_options=(--disable-tests --disable-samples --disable-extras --disable-icuio
             --disable-layoutex)
mkdir "$work/icu-native" "$work/icu-windows"
logged icu-native bash -c "cd '$work/icu-native' &&
    '$work/icu/source/configure' ${icu_options[*]} && make -j $jobs"

step "building ICU for Windows, static"
logged icu-windows bash -c "cd '$work/icu-windows' &&
    '$work/icu/source/configure' ${icu_options[*]} --disable-tools --host=$triplet \
        --with-cross-build='$work/icu-native' --enable-static --disable-shared \
        --with-data-packaging=static --prefix='$prefix' \
        CC=$triplet-gcc-posix CXX=$triplet-g++-posix &&
    make -j $jobs && mkdir -p '$prefix/bin' && make install"
# The install leaves the real data library in bin/ and a stub in lib/; and CMake's FindICU
# looks for libicu*.a while static ICU calls its libraries libsicu*.a.
mv "$prefix/bin/sicudt.a" "$prefix/lib/libsicudt.a"
for library in "$prefix"/lib/libsicu*.a; do
    ln -sf "$(basename "$library")" "$prefix/lib/lib${library##*/libs}"
done

# Only the Widgets stack; Debian's tarball lacks sqlite and wintab. Direct2D stays on,
# which the Windows platform plugin needs to link.
step "building Qt $qt_version for Windows, static"
mkdir "$work/qt-windows"
(cd "$work/qt-windows" && logged qt-configure "$work/qtbase/configure" -prefix "$prefix" -release -static \
    -static-runtime -xplatform win32-g++ -opensource -confirm-license -nomake examples \
    -nomake tests -qt-host-path /usr -no-icu -no-dbus -no-feature-sql -no-feature-tabletevent \
    -no-feature-network -no-feature-printsupport -no-feature-testlib -no-feature-xml \
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre \
    -- -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
logged qt-build cmake --build "$work/qt-windows" --parallel "$jobs"
logged qt-install cmake --install "$work/qt-windows"

step "building GoogleTest $gtest_version for Windows, static"
logged gtest-configure cmake -S /usr/src/googletest -B "$work/gtest-windows" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix"
logged gtest-build cmake --build "$work/gtest-windows" --parallel "$jobs"
logged gtest-install cmake --install "$work/gtest-windows"

touch "$prefix/.complete"
step "done"
echo "$prefix"
