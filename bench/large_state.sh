#!/usr/bin/env bash
# Peak resident size and time of verifying states of the largest sizes the
# type checker accepts: one array of 4,194,304 cells, then two of 2,500,000,
# on a model that never writes them (E<> a[0] == 1 answers F, E<> P.s1 T).
# Usage: bench/large_state.sh BUILD_DIR
set -eu
build=${1:-build-bench}
server=$build/server/vorlak-server
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run() { # declarations
  {
    echo newXMLSystem2
    echo "<nta><declaration>$1</declaration><template><name>P</name>"
    echo '<location id="a"><name>s0</name></location><location id="b"><name>s1</name></location>'
    echo '<init ref="a"/><transition><source ref="a"/><target ref="b"/></transition></template>'
    echo '<system>system P;</system></nta>'
    echo .
    printf 'modelCheck\nE<> a[0] == 1\n.\nmodelCheck\nE<> P.s1\n.\nquit\n'
  } > "$tmp/request"
  /usr/bin/time -f '%M %e' -o "$tmp/time" "$server" < "$tmp/request" > "$tmp/reply" 2> /dev/null
  read -r kb seconds < "$tmp/time"
  verdicts=$(grep -x '[TFM]' "$tmp/reply" | tr '\n' ' ')
  echo "$1: verdicts ${verdicts}max RSS ${kb} kB, ${seconds} s"
}

run 'int a[4194304];'
run 'int a[2500000]; int b[2500000];'
