#!/usr/bin/env bash
# Memory of a long diagnostic trace: a counter that steps once a time unit
# up to N, checked with E<> c == N and trace 1, so the reply holds an N-step
# trace (about 80 bytes a step).  For each server given:
#   - the smallest address-space cap (ulimit -v, KiB, to 1,000) under which
#     the N-step reply is written whole, found by bisection, each run's reply
#     compared with the uncapped one;
#   - the peak resident size (/usr/bin/time maximum resident set size) of
#     the uncapped check with an M-step trace.
#   bash bench/trace_memory.sh [N [M]] SERVER...
# Example: bash bench/trace_memory.sh 300000 100000 build-bench/server/vorlak-server \
#              ../old/build-bench/server/vorlak-server
set -eu
n=300000
m=100000
[[ ${1:-} =~ ^[0-9]+$ ]] && { n=$1; shift; }
[[ ${1:-} =~ ^[0-9]+$ ]] && { m=$1; shift; }
[ $# -gt 0 ] || { echo "trace_memory.sh: name the servers" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

request() { # steps file
  cat > "$2" <<XML
newXMLSystem2
<nta>
<declaration>clock x; int[0,$1] c;</declaration>
<template><name>C</name>
<location id="l"><name>run</name><label kind="invariant">x &lt;= 1</label></location>
<init ref="l"/>
<transition><source ref="l"/><target ref="l"/><label kind="guard">x == 1 &amp;&amp; c &lt; $1</label><label kind="assignment">c = c + 1, x = 0</label></transition>
</template>
<system>system C;</system>
</nta>
.
setOptions
trace 1
.
modelCheck
E<> c == $1
.
quit
XML
}
request "$n" "$tmp/long"
request "$m" "$tmp/peak"

# Whether the server writes the whole reply under the cap (KiB).
whole() { # server cap
  (ulimit -v "$2"; "$1" < "$tmp/long" > "$tmp/capped" 2> /dev/null) || true
  cmp -s "$tmp/capped" "$tmp/reference"
}

printf '%-60s %14s %12s %16s\n' server "reply bytes" "least cap" "peak RSS (M)"
for server in "$@"; do
  "$server" < "$tmp/long" > "$tmp/reference"
  grep -q '^ok$' "$tmp/reference" || { echo "trace_memory.sh: $server gives no trace" >&2; exit 1; }
  low=10000
  high=1000000
  whole "$server" $high || { echo "trace_memory.sh: $server needs more than $high KiB" >&2; exit 1; }
  while [ $((high - low)) -gt 1000 ]; do
    mid=$(((low + high) / 2))
    if whole "$server" $mid; then high=$mid; else low=$mid; fi
  done
  /usr/bin/time -f '%M' -o "$tmp/time" "$server" < "$tmp/peak" > /dev/null
  printf '%-60s %14d %12d %16d\n' "$server" "$(wc -c < "$tmp/reference")" "$high" "$(cat "$tmp/time")"
done
