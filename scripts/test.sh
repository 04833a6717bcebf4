#!/usr/bin/env bash
# Installs the dependencies of the program and its tests, builds everything
# and runs the whole test suite; then runs the suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), and the
# fuzz harnesses for a short while (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
scripts/install-deps.sh --test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$Jobs"
(cd build && ctest --output-on-failure -j"$Jobs")

# Every target of the sanitizer build is instrumented, so are the BRVServ
# processes that the tests start and the modules they load. -O1 with line
# tables only keeps the build short and the stack traces readable.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRV_SANITIZE=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" >/dev/null
cmake --build build-asan -j"$Jobs"
(
  source scripts/sanitizer-env.sh
  cd build-asan && ctest --output-on-failure -j"$Jobs"
)

scripts/fuzz.sh 20
