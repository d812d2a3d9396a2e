#!/usr/bin/env bash
# Installs the Debian packages the build, the server and the tests need.
# Idempotent: does nothing when everything is already present.
# Usage: scripts/bootstrap.sh [--test]   (--test adds what only the tests need)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-url1.81-dev
  libsqlite3-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev
  libcairo2-dev fonts-dejavu-core zlib1g-dev libjs-chart.js
  libbrotli-dev
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev clang-format sqlite3 curl
    python3 python3-aiosmtpd openssl chromium fonts-noto-color-emoji
    nodejs wrk nginx-light strace
    clang libclang-rt-14-dev
    dpkg-dev lintian systemd iproute2
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node may come from another packaging than Debian's; any working node will do.
if command -v node >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [[ "${1:-}" == "--test" ]] && ! command -v npm >/dev/null 2>&1; then
  sudo=(); [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -q --no-install-recommends npm
fi
