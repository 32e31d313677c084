#!/usr/bin/env bash
# The cost of many verifications of a small model: one request loads a
# two-location model with one clock and asks COUNT (default 500) modelCheck
# commands with reuse off, so that every one builds its search afresh.  The
# instructions (callgrind) of that run less those of the run that only loads
# the model, in total and per verification, then the seconds and peak
# resident memory of a plain run.  What a verification allocates up front
# shows here, and far more under the address sanitizer: give a sanitizer
# build as BUILD_DIR to time that (with SKIP_CALLGRIND=1 to leave the
# instruction count out).
#   bash bench/small_checks.sh BUILD_DIR [COUNT]
set -eu
build=${1:?build dir}
count=${2:-500}
server=$build/server/vorlak-server
[ -x "$server" ] || { echo "small_checks.sh: $server is missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "small_checks.sh: /usr/bin/time is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/load.in" <<'EOF'
setOptions
reuse 0
.
newXMLSystem2
<nta>
<declaration>clock x; int n;</declaration>
<template><name>P</name>
<location id="a"><name>idle</name><label kind="invariant">x &lt;= 5</label></location>
<location id="b"><name>done</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 2</label><label kind="assignment">n = n + 1, x = 0</label></transition>
</template>
<system>system P;</system>
</nta>
.
EOF
{
  cat "$work/load.in"
  # Both kinds of reachability answer, in turn.
  for ((i = 0; i < count; ++i)); do
    if ((i % 2 == 0)); then
      printf 'modelCheck\nE<> P.done and n == 1\n.\n'
    else
      printf 'modelCheck\nA[] n <= 1\n.\n'
    fi
  done
} > "$work/check.in"

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$server" < "$1" > "$work/out" 2> "$work/err"
  sed -n 's/^summary: \([0-9]*\)$/\1/p; s/^totals: \([0-9]*\)$/\1/p' "$work/cg.out" | head -1
}

/usr/bin/time -f '%e %M' -o "$work/time" "$server" < "$work/check.in" > "$work/out" 2> "$work/err"
# A verdict is the line T, F or M right after the "ok" of a modelCheck; the
# setup requests answer "ok" too, but with no such line.
verdicts=$(awk 'previous == "ok" && /^[TFM]$/ { ++n } { previous = $0 } END { print n + 0 }' "$work/out")
read -r seconds peak < "$work/time"
printf '%-12s %s\n' verifications "$count" verdicts "$verdicts" seconds "$seconds" peak-KiB "$peak"
if [ "$verdicts" != "$count" ]; then
  echo "small_checks.sh: $verdicts verdicts for $count verifications" >&2
  exit 1
fi
if [ "${SKIP_CALLGRIND:-0}" != 1 ]; then
  command -v valgrind >/dev/null || { echo "small_checks.sh: valgrind is missing" >&2; exit 1; }
  load=$(instructions "$work/load.in")
  total=$(instructions "$work/check.in")
  printf '%-12s %s\n' instructions "$((total - load))" per-check "$(((total - load) / count))"
fi
