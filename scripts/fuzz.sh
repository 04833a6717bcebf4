#!/usr/bin/env bash
# Builds the fuzz harnesses of fuzz/ with clang in build-fuzz/ and runs all of
# them at once, each for the given number of seconds (default 20) on a copy
# of its seed corpus fuzz/corpus/<name>/ (so that a run never adds to the
# corpus of the repository). Fails when a harness crashes; the input that
# did it is kept in build-fuzz/artifacts/<name>/ and the harness's log is
# shown. Reproduce one with: build-fuzz/fuzz/fuzz_<name> <input>.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
Seconds=${1:-20}
if ! [[ $Seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds]" >&2
  exit 2
fi
Root=$PWD
Build=$Root/build-fuzz

cmake -S . -B "$Build" -DBRV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$Build" -j"$Jobs"

source scripts/sanitizer-env.sh

Work=$Build/run
rm -rf "$Work"
Names=()
Pids=()
for Harness in "$Build"/fuzz/fuzz_*; do
  Name=${Harness##*/fuzz_}
  mkdir -p "$Work/$Name/corpus" "$Build/artifacts/$Name"
  cp fuzz/corpus/"$Name"/* "$Work/$Name/corpus/"
  # -timeout: an input that takes longer than this counts as a crash.
  "$Harness" -max_total_time="$Seconds" -timeout=30 \
    -artifact_prefix="$Build/artifacts/$Name/" "$Work/$Name/corpus" >"$Work/$Name/log" 2>&1 &
  Names+=("$Name")
  Pids+=($!)
done

Failed=0
for I in "${!Pids[@]}"; do
  Name=${Names[$I]}
  if wait "${Pids[$I]}"; then
    echo "fuzz_$Name: no crash ($(grep -o 'Done [0-9]* runs' "$Work/$Name/log" | tail -n 1))"
  else
    echo "fuzz_$Name: FAILED (inputs in $Build/artifacts/$Name/)"
    tail -n 60 "$Work/$Name/log"
    Failed=1
  fi
done
exit "$Failed"
