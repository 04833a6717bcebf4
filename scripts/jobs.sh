# Sourced by the build scripts: Jobs is how many compilers and tests run at
# once. JOBS, else CMAKE_BUILD_PARALLEL_LEVEL, else every CPU.
Jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
if ! [[ $Jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) must be a positive number, not \"$Jobs\"" >&2
  exit 2
fi
