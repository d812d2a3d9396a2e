#!/usr/bin/env bash
# Builds the Debian package with CPack, with Debian's hardening flags, in
# build/package; prints the path of the .deb. JOBS bounds the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DBUILD_TESTING=OFF -DRALLYBOARD_BENCH=OFF -DRALLYBOARD_PACKAGE=ON >/dev/null
cmake --build "$dir" --parallel "${JOBS:-$(nproc)}" --target rallyboard package_docs
rm -f "$dir"/rallyboard_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/rallyboard_*.deb
