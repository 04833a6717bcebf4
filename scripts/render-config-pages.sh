#!/usr/bin/env bash
# Renders the pages of the configuration window offscreen to PNG files, the
# README's pictures (default folder docs/images; QT_SCALE_FACTOR=1.5 renders
# at that scale): the window on examples/registry.reg with a router chosen and
# external detection on, the Router page after a test from a saved status
# page and with its form-login panel, the Log page with lines. The pictures
# come from the window test that also checks that nothing on a page is
# clipped.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
Out="$(realpath -m "${1:-docs/images}")"
mkdir -p "$Out"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$Jobs" --target config_tests
QT_QPA_PLATFORM=offscreen BRV_RENDER_DIR="$Out" \
  build/tests/config_tests --gtest_filter=ReadmePicturesTest.RenderTheExampleSetupUnclipped
ls "$Out"/config-*.png
