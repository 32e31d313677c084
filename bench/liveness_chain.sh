#!/usr/bin/env bash
# Instructions (callgrind) of the liveness searches along one long path: a
# chain of N states (clock x; one location `run` with the invariant x <= 1 and
# a self-loop on x == 1 && c < N that counts c up and resets x; an edge on
# c == N to `end`).  Each property runs in a fresh server; the figure is the
# run with the property less the run that only loads the model, in total and
# per state of the chain.
#   bash bench/liveness_chain.sh BUILD_DIR N
set -eu
build=${1:?build dir}
n=${2:?chain length}
server=$build/server/vorlak-server
[ -x "$server" ] || { echo "liveness_chain.sh: $server is missing" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "liveness_chain.sh: valgrind is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  echo newXMLSystem2
  echo "<nta><declaration>clock x; int[0,$n] c;</declaration><template><name>P</name>"
  echo '<location id="r"><name>run</name><label kind="invariant">x &lt;= 1</label></location>'
  echo '<location id="e"><name>end</name></location><init ref="r"/>'
  echo "<transition><source ref=\"r\"/><target ref=\"r\"/><label kind=\"guard\">x == 1 &amp;&amp; c &lt; $n</label><label kind=\"assignment\">c = c + 1, x = 0</label></transition>"
  echo "<transition><source ref=\"r\"/><target ref=\"e\"/><label kind=\"guard\">c == $n</label></transition>"
  echo '</template><system>system P;</system></nta>'
  echo .
} > "$work/load.in"

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$server" < "$1" > "$work/reply" 2> "$work/err" ||
    { echo "liveness_chain.sh: the server failed" >&2; cat "$work/err" >&2; exit 1; }
  sed -n 's/^summary: //p' "$work/cg.out"
}

# Twenty discrete predicates whose answers change on every step, so that
# no decided form is kept from one push to the next.
changing=""
holding=""
for k in $(seq 0 19); do
  changing="$changing${changing:+ && }(c % 20 != $k || x <= 1)"
  holding="$holding${holding:+ || }(c % 20 == $k && x <= 1)"
done

base=$(instructions "$work/load.in")
printf '%-22s %14s %10s %s\n' property instructions per-state reply
for property in "E[] P.run or P.end" "E[] c < $n" "A<> P.end" "P.run --> P.end" "E[] x <= 1 or P.end" \
  "E[] $changing" "A<> P.end && ($holding)" "A<> not ($holding)"; do
  { cat "$work/load.in"; printf 'modelCheck\n%s\n.\n' "$property"; } > "$work/check.in"
  total=$(instructions "$work/check.in")
  reply=$(tail -n 2 "$work/reply" | head -n 1)
  printf '%-22.22s %14d %10d %s\n' "$property" $((total - base)) $(((total - base) / n)) "$reply"
done
