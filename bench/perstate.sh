#!/usr/bin/env bash
# Instructions per explored state of whole verifications, counted by
# callgrind: the run with the property less the run that only loads the
# model, over the explored count of the checker's statistics line.  Exact
# figures on a machine whose clock time varies.
#   bash bench/perstate.sh BUILD_DIR FAMILY N PROPERTY...
# FAMILY is one of vorlak-modelgen's; PROPERTY is a property text or one of
#   true      A[] true (every state explored)
#   one       the mutual exclusion of the first two processes
#   pairs     the mutual exclusion of every pair
# Example: bash bench/perstate.sh build-bench fischer 8 one pairs true
set -eu
build=${1:?build dir}
family=${2:?family}
n=${3:?size}
shift 3
server=$build/server/vorlak-server
modelgen=$build/bench/vorlak-modelgen
command -v valgrind >/dev/null || { echo "perstate.sh: valgrind is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$modelgen" "$family" "$n" > "$work/model.xml"

# Names the processes and the location that excludes the others.
case $family in
csma) proc=S loc=Transm ;;
fddi) proc=S loc=q1 ;;
*) proc=P loc=cs ;;
esac

property() {
  local i j p=""
  case $1 in
  true) echo "A[] true" ;;
  one) echo "A[] not ($proc""1.$loc and $proc""2.$loc)" ;;
  pairs)
    for ((i = 1; i <= n; ++i)); do
      for ((j = i + 1; j <= n; ++j)); do
        p="${p:+$p or }($proc$i.$loc and $proc$j.$loc)"
      done
    done
    echo "A[] not ($p)" ;;
  *) echo "$1" ;;
  esac
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$server" < "$1" > "$work/out" 2> "$work/err"
  sed -n 's/^summary: \([0-9]*\)$/\1/p; s/^totals: \([0-9]*\)$/\1/p' "$work/cg.out" | head -1
}

{ echo newXMLSystem2; cat "$work/model.xml"; echo .; } > "$work/load.in"
load=$(instructions "$work/load.in")
printf '%-8s %3s %10s %10s %12s  %s\n' family n verdict explored per-state property
for p in "$@"; do
  text=$(property "$p")
  { cat "$work/load.in"; echo modelCheck; echo "$text"; echo .; } > "$work/check.in"
  total=$(VORLAK_STATISTICS=1 instructions "$work/check.in")
  verdict=$(sed -n '/^ok$/{n;p}' "$work/out" | tail -1)
  explored=$(sed -n 's/^Statistics: stored [0-9]* explored \([0-9]*\) .*/\1/p' "$work/err" | tail -1)
  printf '%-8s %3s %10s %10s %12s  %s\n' "$family" "$n" "$verdict" "$explored" \
    "$(( (total - load) / explored ))" "$p"
done
