#!/usr/bin/env bash
# Runs every transcript case in a folder against the server binary.
# A case NAME is NAME.in (the bytes sent on standard input), NAME.out (the
# exact reply bytes expected on standard output) and, optionally, NAME.status
# (the expected exit status; 0 when absent).
set -u
server=$1
dir=$2
pass=0
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for input in "$dir"/*.in "$dir"/*/*.in; do
  [ -e "$input" ] || continue
  case=${input%.in}
  name=${case#"$dir"/}
  expected_status=0
  [ -f "$case.status" ] && expected_status=$(tr -d ' \n' < "$case.status")
  timeout 60 "$server" < "$input" > "$tmp/out" 2> "$tmp/err"
  status=$?
  if [ "$status" -ne "$expected_status" ]; then
    echo "FAIL $name: exit status $status, expected $expected_status"
    sed 's/^/  stderr: /' "$tmp/err" | head -n 20
    fail=$((fail + 1))
  elif ! cmp -s "$tmp/out" "$case.out"; then
    echo "FAIL $name: reply differs"
    diff <(cat -A "$case.out") <(cat -A "$tmp/out") | head -n 40
    fail=$((fail + 1))
  else
    pass=$((pass + 1))
  fi
done
echo "transcripts: $pass passed, $fail failed"
[ "$fail" -eq 0 ] && [ "$pass" -gt 0 ]
