#!/usr/bin/env bash
# Brisvane benchmark: builds BRVServ (Release, in build-bench/), installs the
# peer dynamic-DNS client inadyn when apt-get can, and runs bench/bench.py in a
# private network namespace of its own. Prints one table of medians. Needs
# root (the namespace and its veth pair). Arguments go to bench.py, e.g.
# --rounds 20 --idle-seconds 60. Contacts no host outside the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "The benchmark needs root (a network namespace of its own)." >&2
  exit 1
fi
if ! command -v inadyn >/dev/null && [ ! -x /usr/sbin/inadyn ]; then
  echo "Installing inadyn (the peer for the one-shot comparison)..." >&2
  apt-get install -y inadyn >/dev/null 2>&1 || echo "inadyn could not be installed; its rows stay empty." >&2
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(($(nproc) > 6 ? 6 : $(nproc)))" \
  --target BRVServ brv_savesettings_bench >/dev/null
exec unshare --net -- /usr/bin/python3 bench/bench.py \
  --brvserv "$PWD/build-bench/src/BRVServ" \
  --savebench "$PWD/build-bench/bench/brv_savesettings_bench" "$@"
