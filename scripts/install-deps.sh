#!/usr/bin/env bash
# Installs the Debian packages that Brisvane needs:
#   scripts/install-deps.sh          building and running the program
#   scripts/install-deps.sh --demo   and the demo's mail server (run-demo.sh)
#   scripts/install-deps.sh --test   and the tests with their protocol peers
# Safe to run again: packages already installed are not fetched twice.
#
# The test peers (web, mail and FTP servers) are only run by the tests, each
# its own instance on loopback: installing them starts none of them, and the
# services of the packages installed here are disabled, so none starts at boot.
set -euo pipefail

# Building and running the program.
BUILD_PACKAGES=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libpcre2-dev libpugixml-dev libfmt-dev
  qt6-base-dev ca-certificates
  # the help file (chmcmd) and its reader
  fp-utils libchm-dev
)
# The demo's mail server.
DEMO_PACKAGES=(
  python3 python3-aiosmtpd
)
# The tests, benchmarks, fuzzing and formatting, and the real protocol peers.
TEST_PACKAGES=(
  git clang-format
  # the fuzz harnesses: clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  iproute2 procps locales python3 python3-aiosmtpd python3-pyftpdlib
  # the manual page's check
  groff-base
  dovecot-pop3d nginx-full libnginx-mod-http-dav-ext
  apache2 apache2-utils openssl
)
# System services that the packages above bring along.
PEER_SERVICES=(apache2 apache-htcacheclean nginx dovecot)

PACKAGES=("${BUILD_PACKAGES[@]}")
for arg in "$@"; do
  case "$arg" in
  --demo) PACKAGES+=("${DEMO_PACKAGES[@]}") ;;
  --test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: $0 [--demo] [--test]" >&2
    exit 2
    ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# While installing, no package may start its service (policy-rc.d answers
# 101, "action forbidden"); one that the machine had already stays as it was.
Policy=/usr/sbin/policy-rc.d
OwnPolicy=""
if [ ! -e "$Policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$Policy" >/dev/null
  $SUDO chmod 755 "$Policy"
  OwnPolicy=1
fi
cleanup() {
  if [ -n "$OwnPolicy" ]; then $SUDO rm -f "$Policy"; fi
}
trap cleanup EXIT

# Services present before this run are the machine's own and are left alone.
was_there=()
for s in "${PEER_SERVICES[@]}"; do
  if [ -e "/etc/init.d/$s" ] || [ -e "/lib/systemd/system/$s.service" ]; then
    was_there+=("$s")
  fi
done

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

for s in "${PEER_SERVICES[@]}"; do
  if [[ " ${was_there[*]} " == *" $s "* ]]; then
    continue
  fi
  if [ -e "/etc/init.d/$s" ] && command -v update-rc.d >/dev/null; then
    $SUDO update-rc.d "$s" disable >/dev/null 2>&1 || true
  fi
  if [ -e "/lib/systemd/system/$s.service" ] && command -v systemctl >/dev/null; then
    $SUDO systemctl disable "$s.service" >/dev/null 2>&1 || true
  fi
done
