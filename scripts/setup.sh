#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the benchmarks need.
# Idempotent: only missing packages are installed, and the package lists are refreshed
# only when something is missing. Installing needs root: the script runs apt-get as root (as CI
# does) or through sudo. Whenever a missing package cannot be installed (no root and no sudo,
# apt-get failing, or a package still missing afterwards) it says why and exits with 1.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev llvm
  libuv1-dev zlib1g-dev android-libboringssl-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev libboost-dev
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

fail() {
  echo "setup: $*" >&2
  exit 1
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    fail "missing packages: ${missing[*]}. Installing them needs root and there is no sudo" \
      "here: run this script as root (or install the packages as root yourself)."
  fi
  as_root=(sudo)
fi
if ! command -v apt-get >/dev/null 2>&1; then
  fail "missing packages: ${missing[*]}. There is no apt-get here to install them; this" \
    "project is built on Debian 12."
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
run_as=${as_root[*]:+${as_root[*]} }
"${as_root[@]}" apt-get update -q ||
  fail "${run_as}apt-get update failed, so these packages could not be installed: ${missing[*]}"
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" ||
  fail "${run_as}apt-get install failed, so these packages could not be installed: ${missing[*]}"

still_missing=()
for p in "${missing[@]}"; do
  installed "$p" || still_missing+=("$p")
done
if [ ${#still_missing[@]} -ne 0 ]; then
  fail "these packages are still not installed: ${still_missing[*]}"
fi
