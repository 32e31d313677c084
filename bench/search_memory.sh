#!/usr/bin/env bash
# Bytes per stored state of a full reachability search, for representations
# 0, 1 and 2 with trace 0 and 1, on counters 8 (5^8 = 390,625 states): the
# peak resident size of the server for the whole search minus that of a
# search that stops at once on the same model, divided by the state count.
# The bit-state table (the default 2^27 bits, 16 MiB) is included in the
# representation 2 figures.  Usage: bench/search_memory.sh BUILD_DIR
set -eu
build=${1:-build-bench}
server=$build/server/vorlak-server
gen=$build/bench/vorlak-modelgen
n=${COUNTERS:-8}
states=1
for _ in $(seq "$n"); do states=$((states * 5)); done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$gen" counters "$n" > "$tmp/model.xml"

# Peak resident kilobytes and seconds of one check.
check() { # representation trace property
  {
    echo newXMLSystem2; cat "$tmp/model.xml"; echo .
    printf 'setOptions\nrepresentation %s\ntrace %s\n.\n' "$1" "$2"
    printf 'modelCheck\n%s\n.\nquit\n' "$3"
  } > "$tmp/request"
  /usr/bin/time -f '%M %e' -o "$tmp/time" "$server" < "$tmp/request" > "$tmp/reply" 2> /dev/null
  cat "$tmp/time"
}

echo "counters $n: $states states"
printf '%-15s %-6s %12s %10s %8s\n' representation trace "bytes/state" "peak KB" seconds
for representation in 0 1 2; do
  for trace in 0 1; do
    read -r base _ < <(check "$representation" "$trace" "E<> c0 == 1")
    read -r full seconds < <(check "$representation" "$trace" "A[] c0 <= 4")
    printf '%-15s %-6s %12d %10d %8s\n' "$representation" "$trace" $(((full - base) * 1024 / states)) "$full" "$seconds"
  done
done
