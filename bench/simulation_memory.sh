#!/usr/bin/env bash
# Memory of one long simulation session: 1,000 rounds of newXMLSystem2,
# getTransitions, getSuccessor and modelCheck sent to one server, with the
# resident set size sampled after every 100 rounds (ROUNDS is rounded up to
# a multiple of 100).  A flat column means no
# round leaves anything behind.
#   bash bench/simulation_memory.sh BUILD_DIR [ROUNDS]
set -eu
build=${1:-build-bench}
rounds=${2:-1000}
server=$build/server/vorlak-server
[ -x "$server" ] || { echo "no server at $server" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT

# Two processes meeting on a channel, a clock and an integer: enough for
# synchronised steps, a deadlock computation and a trace.
round() {
  cat <<'EOF'
newXMLSystem2
<nta>
<declaration>chan c; int n; clock x;</declaration>
<template><name>P</name>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 5</label></location>
<location id="b"><name>b</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 2</label><label kind="synchronisation">c!</label><label kind="assignment">n = n + 1, x = 0</label></transition>
<transition><source ref="b"/><target ref="a"/><label kind="guard">x &gt;= 1</label><label kind="assignment">x = 0</label></transition>
</template>
<template><name>Q</name>
<location id="q"><name>q</name></location>
<init ref="q"/>
<transition><source ref="q"/><target ref="q"/><label kind="synchronisation">c?</label></transition>
</template>
<system>system P, Q;</system>
</nta>
.
getTransitions
0
0
.
1
0
10
.
.
0
.
getSuccessor
0
0
.
1
0
10
.
.
0
.
2
0
1
1
1
.
modelCheck
A[] n < 3
.
EOF
}

# One block of 100 rounds, made once: the session, not the script, is
# what is measured.
for _ in $(seq 1 100); do round; done > "$work/block"

mkfifo "$work/in"
"$server" < "$work/in" > "$work/out" 2>/dev/null &
pid=$!
exec 3> "$work/in"
printf 'setOptions\ntrace 1\n.\n' >&3

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
# Waits until the server has answered the k-th "version" request.
sync_with() {
  while [ "$(grep -c '^VORLAK version' "$work/out" || true)" -lt "$1" ]; do sleep 0.02; done
}

echo "rounds  rss_kib"
done_rounds=0
mark=0
start=$(date +%s.%N)
while [ "$done_rounds" -lt "$rounds" ]; do
  cat "$work/block" >&3
  done_rounds=$((done_rounds + 100))
  printf 'version\n' >&3
  mark=$((mark + 1))
  sync_with "$mark"
  printf '%6d  %7d\n' "$done_rounds" "$(rss)"
done
end=$(date +%s.%N)
printf 'quit\n' >&3
exec 3>&-
wait "$pid" || true
errors=$(grep -c '^error' "$work/out" || true)
echo "errors in replies: $errors"
awk -v s="$start" -v e="$end" -v r="$rounds" 'BEGIN { printf "time: %.2f s for %d rounds\n", e - s, r }'
