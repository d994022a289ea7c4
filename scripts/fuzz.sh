#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for a while; inputs that make a target fail are kept in tests/fuzz/corpus/, which
# the ordinary test build replays. Not part of make test.
#   scripts/fuzz.sh [seconds per target, default 60] [build folder, default build]
set -euo pipefail
exec python3 "$(dirname "$0")/fuzz.py" "$@"
