#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitizer build (scripts/build-sanitize.sh: clang,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a fixed time from its corpus in
# fuzz/corpus. New inputs go to a scratch folder, so the repository's corpus changes only when
# someone merges them in (fuzzer -merge=1 DEST SRC).
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
"$root/scripts/build-sanitize.sh" -- fuzzers
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for name in literal variant dispatch like condition xlsx report_filter jet; do
  mkdir -p "$scratch/$name"
  echo "fuzz: $name for ${seconds}s"
  # Spreadsheet files: inputs large enough to hold a bomb or a crafted count, and a memory limit
  # under which taking what a file declares (not what the reader allows) fails the run.
  options=(-rss_limit_mb=4096)
  if [ "$name" = xlsx ]; then options=(-max_len=1048576 -rss_limit_mb=2048 -malloc_limit_mb=1024); fi
  # Jet files: room for a few pages, and the same limits, under which a length the file claims
  # but does not hold fails the run.
  if [ "$name" = jet ]; then options=(-max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=512); fi
  (cd "$scratch" && "$root/build-sanitize/bin/${name}_fuzz" -max_total_time="$seconds" -timeout=10 "${options[@]}" \
     -print_final_stats=1 "$scratch/$name" "$root/fuzz/corpus/$name" 2>&1 | grep -E "^(stat::number_of_executed_units|Done|==)" || true)
  # A crash leaves its input in the scratch folder and a non-zero exit; report it and fail.
  # (Any one kind is enough: ls of the three answers success only when every kind is there.)
  found="$(compgen -G "$scratch/crash-*"; compgen -G "$scratch/leak-*"; compgen -G "$scratch/timeout-*")" || true
  if [ -n "$found" ]; then
    echo "fuzz: $name found a failing input:"; echo "$found"
    exit 1
  fi
done
