# Sourced by scripts/test.sh and scripts/fuzz.sh: how the sanitizers report.
# Any report ends the process with a stack trace; leaks are reported, except
# those inside the system libraries named in scripts/lsan.supp.
SanitizerRoot=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$SanitizerRoot/lsan.supp:print_suppressions=0
