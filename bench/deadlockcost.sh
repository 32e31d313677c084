#!/usr/bin/env bash
# What the deadlock test costs beside the search it runs in, counted by
# callgrind: instructions per stored state of `A[] not deadlock` and of a
# baseline that names deadlock (so the same extrapolation and the same
# stored states) but never evaluates it, as its first conjunct, clock free,
# is false everywhere.  Each figure is the run less the run that only loads
# the model, over the stored count of the checker's statistics line; ratio
# is the test's figure over the baseline's.
#   bash bench/deadlockcost.sh BUILD_DIR [FAMILY:N...]
# Default rows: fischer:5 fischer:6 fddi:6 fddi:7.
set -eu
build=${1:?build dir}
shift
rows=${*:-fischer:5 fischer:6 fddi:6 fddi:7}
server=$build/server/vorlak-server
modelgen=$build/bench/vorlak-modelgen
command -v valgrind >/dev/null || { echo "deadlockcost.sh: valgrind is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two locations of the first process, which it is never in at once.
baseline() {
  case $1 in
  fddi) echo "E<> S1.q0 and S1.q1 and deadlock" ;;
  csma) echo "E<> S1.Wait and S1.Transm and deadlock" ;;
  *) echo "E<> P1.A and P1.cs and deadlock" ;;
  esac
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$server" < "$1" > "$work/out" 2> "$work/err"
  sed -n 's/^summary: \([0-9]*\)$/\1/p; s/^totals: \([0-9]*\)$/\1/p' "$work/cg.out" | head -1
}

# Prints "instructions-per-stored-state stored verdict" of one property.
perStored() {
  { cat "$work/load.in"; echo modelCheck; echo "$1"; echo .; } > "$work/check.in"
  local total stored verdict
  total=$(VORLAK_STATISTICS=1 instructions "$work/check.in")
  verdict=$(sed -n '/^ok$/{n;p}' "$work/out" | tail -1)
  stored=$(sed -n 's/^Statistics: stored \([0-9]*\) .*/\1/p' "$work/err" | tail -1)
  echo "$(( (total - load) / stored )) $stored ${verdict:-?}"
}

printf '%-8s %3s %9s %12s %12s %7s  %s\n' family n stored test base ratio verdicts
for row in $rows; do
  family=${row%%:*}
  n=${row#*:}
  "$modelgen" "$family" "$n" > "$work/model.xml"
  { echo newXMLSystem2; cat "$work/model.xml"; echo .; } > "$work/load.in"
  load=$(instructions "$work/load.in")
  read -r test stored verdict < <(perStored "A[] not deadlock")
  read -r base baseStored baseVerdict < <(perStored "$(baseline "$family")")
  if [ "$stored" != "$baseStored" ]; then
    echo "deadlockcost.sh: $family $n stores $stored states for the test, $baseStored for the baseline" >&2
  fi
  awk -v f="$family" -v n="$n" -v s="$stored" -v t="$test" -v b="$base" -v v="$verdict/$baseVerdict" \
    'BEGIN { printf "%-8s %3s %9s %12s %12s %6.2fx  %s\n", f, n, s, t, b, t / b, v }'
done
