#!/usr/bin/env bash
# Runs scripts/setup.sh against stand-ins for the package tools, as root or not, with or
# without sudo, and with an apt-get that works or fails in each of its steps: whenever a missing
# package cannot be installed the script must say why and exit with 1, and it must succeed
# when there is nothing to do or when the packages do get installed.
# Run as: bash setup_script_test.sh <setup.sh>
set -uo pipefail

setup=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The stand-ins read the case from the environment: FAKE_UID for id, FAKE_APT for apt-get
# (works, fails-update, fails-install, installs-nothing), and a state directory where apt-get
# notes each run and dpkg-query finds the packages that count as installed.
bin=$scratch/bin
mkdir -p "$bin"
ln -s "$(command -v grep)" "$bin/grep"
cat >"$bin/id" <<'STANDIN'
#!/bin/bash
echo "$FAKE_UID"
STANDIN
cat >"$bin/dpkg-query" <<'STANDIN'
#!/bin/bash
[ -e "$FAKE_STATE/installed" ] && echo 'install ok installed'
STANDIN
cat >"$bin/apt-get" <<'STANDIN'
#!/bin/bash
echo "$*" >>"$FAKE_STATE/apt-get-runs"
case "$FAKE_APT:$1" in
  fails-update:update | fails-install:install) exit 100 ;;
  works:install) : >"$FAKE_STATE/installed" ;;
esac
exit 0
STANDIN
cat >"$scratch/sudo" <<'STANDIN'
#!/bin/bash
echo sudo >>"$FAKE_STATE/apt-get-runs"
exec "$@"
STANDIN
chmod +x "$bin"/* "$scratch/sudo"

failures=0
# check <name> <uid> <sudo: yes|no> <apt-get> <installed already: yes|no> <exit code>
#   <text that the output must hold> <apt-get runs: yes|no>
check() {
  local name=$1 uid=$2 sudo=$3 apt=$4 already=$5 want_code=$6 want_text=$7 want_runs=$8
  local state=$scratch/state_${name// /_}
  mkdir -p "$state"
  [ "$already" = yes ] && touch "$state/installed"
  [ "$sudo" = yes ] && ln -sf "$scratch/sudo" "$bin/sudo" || rm -f "$bin/sudo"
  local output code
  output=$(env -i PATH="$bin" FAKE_UID="$uid" FAKE_APT="$apt" FAKE_STATE="$state" \
    "$BASH" "$setup" 2>&1)
  code=$?
  local runs=no
  [ -e "$state/apt-get-runs" ] && runs=yes
  if [ "$code" != "$want_code" ] || [[ "$output" != *"$want_text"* ]] ||
    [ "$runs" != "$want_runs" ]; then
    echo "FAILED: $name: exit $code (wanted $want_code), apt-get ran: $runs (wanted $want_runs)"
    echo "  output: $output"
    echo "  wanted it to hold: $want_text"
    failures=$((failures + 1))
  fi
}

check "nothing missing" 1000 no works yes 0 "" no
check "no root, no sudo" 1000 no works no 1 "run this script as root" no
check "root, update fails" 0 no fails-update no 1 "apt-get update failed" yes
check "root, install fails" 0 no fails-install no 1 "apt-get install failed" yes
check "root, packages still missing" 0 no installs-nothing no 1 "still not installed: cmake" yes
check "root, installed" 0 no works no 0 "setup: installing cmake" yes
check "sudo, installed" 1000 yes works no 0 "setup: installing cmake" yes
check "sudo, install fails" 1000 yes fails-install no 1 "sudo apt-get install failed" yes

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
