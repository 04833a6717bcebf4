#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# Safe to run again: packages already installed are not fetched twice.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config git clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev libpcre2-dev libpugixml-dev libfmt-dev
  qt6-base-dev
  # the help file (chmcmd) and its reader
  fp-utils libchm-dev
  # test tools and real protocol peers
  iproute2 procps locales python3 python3-aiosmtpd python3-pyftpdlib
  dovecot-pop3d nginx-full libnginx-mod-http-dav-ext
  apache2 apache2-utils ca-certificates openssl
)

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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
