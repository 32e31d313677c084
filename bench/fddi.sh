#!/usr/bin/env bash
# Time and peak memory of a full exploration under plain matrices
# (representation 0) and zones kept as minimal constraint graphs
# (representation 1, the default), on models with many clocks and few
# discrete states (FDDI 6..12) and with many discrete states (Fischer 6..9).
# Breadth first, no trace.  FDDI checks that no two stations hold the token
# together; Fischer checks A[] true, which explores every state without
# depending on the generator's names.  Times are processor seconds of the
# server; each run is repeated (REPEAT, default 3, the representations
# taking turns) and the least time is shown; ratio is representation 1 over
# 0.
#
#   bash bench/fddi.sh BUILD_DIR          (make bench passes build-bench)
#   FDDI="6 8" FISCHER="" REPEAT=1 bash bench/fddi.sh build-bench
set -u

build=${1:-build-bench}
server=$build/server/vorlak-server
modelgen=$build/bench/vorlak-modelgen
repeat=${REPEAT:-3}
limit=${LIMIT:-900}
fddiSizes=${FDDI-6 7 8 9 10 11 12}
fischerSizes=${FISCHER-6 7 8 9}

for tool in "$server" "$modelgen"; do
  if [ ! -x "$tool" ]; then
    echo "fddi.sh: $tool is not built" >&2
    exit 1
  fi
done

gnuTime=""
if [ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1; then
  gnuTime=/usr/bin/time
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No two of stations S1..Sn in q1, q2, q3, q5, q6 or q7 at once.
fddiProperty() {
  local n=$1 i j p="A[] !(false"
  holds() { echo "(S$1.q1 || S$1.q2 || S$1.q3 || S$1.q5 || S$1.q6 || S$1.q7)"; }
  for ((i = 1; i <= n; ++i)); do
    for ((j = i + 1; j <= n; ++j)); do
      p+=" || ($(holds $i) && $(holds $j))"
    done
  done
  echo "$p)"
}

# One request: options, the model, the property.
request() {
  local representation=$1 model=$2 property=$3
  printf 'setOptions\norder 0\ntrace 0\nrepresentation %s\n.\nnewXMLSystem2\n' "$representation"
  cat "$model"
  printf '.\nmodelCheck\n%s\n.\n' "$property"
}

# Runs a request file; prints "seconds kilobytes verdict": the processor
# time (user and system, to the millisecond, which a loaded machine disturbs
# less than the wall clock) and the peak resident size ("-" without GNU time).
runOnce() {
  local in=$1 out=$work/out stats=$work/stats clock=$work/clock kb="-" TIMEFORMAT='%3U %3S'
  : >"$stats"
  if [ -n "$gnuTime" ]; then
    { time timeout "$limit" "$gnuTime" -f '%M' -o "$stats" "$server" <"$in" >"$out" 2>/dev/null; } 2>"$clock"
  else
    { time timeout "$limit" "$server" <"$in" >"$out" 2>/dev/null; } 2>"$clock"
  fi
  [ -s "$stats" ] && kb=$(tail -n 1 "$stats")
  local verdict
  verdict=$(tail -n 2 "$out" | head -n 1)
  echo "$(awk '{ printf "%.3f", $1 + $2 }' "$clock") $kb ${verdict:-?}"
}

# The least time and the largest peak of $repeat runs of each request, the
# two representations taking turns so that a change of load on the machine
# falls on both; prints "t0 m0 v0 t1 m1 v1".
measurePair() {
  local r i t m v
  local -a best=("" "") peak=("-" "-") verdict=("?" "?")
  for ((r = 0; r < repeat; ++r)); do
    for i in 0 1; do
      read -r t m v < <(runOnce "$work/in$i")
      verdict[i]=$v
      if [ -z "${best[i]}" ] || awk -v a="$t" -v b="${best[i]}" 'BEGIN { exit !(a < b) }'; then
        best[i]=$t
      fi
      if [ "$m" != "-" ] && { [ "${peak[i]}" = "-" ] || [ "$m" -gt "${peak[i]}" ]; }; then
        peak[i]=$m
      fi
    done
  done
  echo "${best[0]} ${peak[0]} ${verdict[0]} ${best[1]} ${peak[1]} ${verdict[1]}"
}

printf '%-8s %3s  %9s %9s  %9s %9s  %6s  %s\n' family N "rep0 s" "rep0 MB" "rep1 s" "rep1 MB" ratio verdicts
row() {
  local family=$1 n=$2 property=$3 model=$work/model.xml
  if ! "$modelgen" "$family" "$n" >"$model" 2>"$work/err"; then
    printf '%-8s %3s  no model: %s\n' "$family" "$n" "$(head -n 1 "$work/err")"
    return
  fi
  request 0 "$model" "$property" >"$work/in0"
  request 1 "$model" "$property" >"$work/in1"
  local t0 m0 v0 t1 m1 v1
  read -r t0 m0 v0 t1 m1 v1 < <(measurePair)
  awk -v f="$family" -v n="$n" -v t0="$t0" -v m0="$m0" -v t1="$t1" -v m1="$m1" -v v="$v0/$v1" '
    function mb(k) { return k == "-" ? "-" : sprintf("%.1f", k / 1024) }
    BEGIN {
      ratio = (t0 + 0 > 0) ? sprintf("%.2f", t1 / t0) : "-"
      printf "%-8s %3s  %9s %9s  %9s %9s  %6s  %s\n", f, n, t0, mb(m0), t1, mb(m1), ratio, v
    }'
}

for n in $fddiSizes; do
  row fddi "$n" "$(fddiProperty "$n")"
done
for n in $fischerSizes; do
  row fischer "$n" "A[] true"
done
