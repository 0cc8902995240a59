#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Vesquin need, and only
# those that are missing. Run as root it uses apt-get; otherwise it says what to install.
# Usage: scripts/setup.sh run|package|windows|test
set -euo pipefail

# Liberation Sans has Arial's metrics (fontconfig puts it in Arial's place), so the status
# label's "Arial 14" takes the same room as on Windows; without it another face stands in.
build_packages=(cmake ninja-build g++ pkg-config libicu-dev qt6-base-dev qt6-qpa-plugins
                fonts-dejavu-core fonts-liberation2)
# The .deb: cpack needs file, and dpkg-shlibdeps (dpkg-dev) to name the libraries the program
# links; rsvg-convert renders the bitmap icons; git dates the package by the last commit.
package_packages=(file dpkg-dev librsvg2-bin git)
# The screen-reader test listens on a private AT-SPI bus with Debian's own Python; the window
# also runs under a headless Wayland compositor, with the GTK theme's larger font, and with
# Orca, whose speech (to speech-dispatcher) its debug log records. The placing tests refuse
# system calls with a seccomp filter and watch them with strace.
test_packages=(clang clang-format clang-tidy libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
               libseccomp-dev strace
               xvfb x11-utils x11-apps xauth xdotool netpbm desktop-file-utils appstream
               libxml2-utils shared-mime-info lintian wine64 unzip locales
               dbus-daemon at-spi2-core python3-pyatspi weston qt6-wayland qt6-gtk-platformtheme
               orca speech-dispatcher
               nemo nautilus python3-nautilus)  # real file managers with Vesquin's actions
# The Windows build: MinGW-w64, ICU and Qt from Debian's sources, GoogleTest's sources and
# the installer's maker; the icon's drawing and packing; signing.
windows_packages=(g++-mingw-w64-x86-64-posix dpkg-dev xz-utils perl python3 googletest nsis
                  librsvg2-bin icoutils osslsigncode openssl)

case "${1:-}" in
    run) wanted=("${build_packages[@]}") ;;
    package) wanted=("${build_packages[@]}" "${package_packages[@]}") ;;
    windows) wanted=("${build_packages[@]}" "${windows_packages[@]}") ;;
    test) wanted=("${build_packages[@]}" "${package_packages[@]}" "${test_packages[@]}"
                  "${windows_packages[@]}") ;;
    *) echo "usage: $0 run|package|windows|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Vesquin needs these Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "Installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg run (an unattended upgrade, say) may hold the lock for a while.
apt_options=(-o DPkg::Lock::Timeout=600)
apt-get "${apt_options[@]}" update -qq
apt-get "${apt_options[@]}" install -y -qq --no-install-recommends "${missing[@]}"
