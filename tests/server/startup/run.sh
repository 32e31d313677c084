#!/usr/bin/env bash
# Memory that runs out before the greeting, in the built server itself.
#   run.sh refused SERVER SHIM   refuses each allocation from main's first
#                                statement to the greeting in turn, alone
#                                and with every later one (refusingmalloc.cpp,
#                                preloaded)
#   run.sh capped SERVER         caps the address space a page at a time
#                                through the start-up window: from where the
#                                dynamic loader cannot map the libraries to
#                                where the server greets
# A run must end in one of these ways:
#   - the greeting and the replies of an unrefused run, nothing on standard
#     error (a refusal the start absorbs, or a cap large enough);
#   - status 1, nothing on standard output and exactly the line below on
#     standard error;
#   - capped only: status 127 and the dynamic loader's own message, nothing
#     on standard output: the loader could not map the libraries or set up
#     the first thread, and no code of the server ever ran.
# Anything else (an abort, a signal, a part of a reply, another message)
# fails.  Each way that ends before the greeting must be met at least once.
set -u

mode=$1
server=$2
shim=${3:-}
line="vorlak-server: out of memory before the first request"
request=$'version\nquit\n'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run: ulimit cap (or "") then environment assignments; sets status,
# out and err.
run() {
  local cap=$1
  shift
  # The shell's own notice of a signal goes nowhere: the test reports it.
  (
    [ -n "$cap" ] && ulimit -v "$cap"
    printf '%s' "$request" | env "$@" "$server" >"$work/out" 2>"$work/err"
  ) 2>/dev/null
  status=$?
  out=$(cat "$work/out"; echo x)
  out=${out%x}
  err=$(cat "$work/err")
}

failures=0
fail() {
  echo "FAIL $1: status $status, standard output: $(printf '%q' "${out:0:120}"), standard error: $(printf '%q' "${err:0:200}")"
  failures=$((failures + 1))
}

# The way a run ended, or empty when it is none of those allowed.
judge() {
  local greeted=$1
  if [ "$status" -eq 0 ] && [ "$out" = "$greeted" ] && [ -z "$err" ]; then
    echo greeted
  elif [ "$status" -eq 1 ] && [ -z "$out" ] && [ "$err" = "$line" ]; then
    echo ended
  elif [ "$mode" = capped ] && [ "$status" -eq 127 ] && [ -z "$out" ] && [ -n "$err" ] && [ "$err" != "$line" ]; then
    # Only the dynamic loader ends so, with its message ("error while
    # loading shared libraries", "cannot allocate TLS data structures").
    echo loader
  fi
}

greeted=$'ok\n.\nok\nVORLAK version 3.5.2, Dec 2004 -- server.\n.\n'

case "$mode" in
refused)
  run "" LD_PRELOAD="$shim"
  before=${err#allocations before the greeting: }
  if [ "$status" -ne 0 ] || [ "$out" != "$greeted" ] || ! [[ "$before" =~ ^[0-9]+$ ]]; then
    fail "the unrefused run"
    exit 1
  fi
  # Without the runtime's room for exceptions the start is the same.
  run "" LD_PRELOAD="$shim" VORLAK_REFUSE_ROOM=1
  [ "$status" -eq 0 ] && [ "$out" = "$greeted" ] || fail "the run without the runtime's room"
  ended=0
  for variables in VORLAK_REFUSE= VORLAK_REFUSE_FROM= "VORLAK_REFUSE_ROOM=1 VORLAK_REFUSE_FROM="; do
    for ((k = 0; k < before; ++k)); do
      # shellcheck disable=SC2086 # the assignments are words of their own
      run "" LD_PRELOAD="$shim" $variables$k
      way=$(judge "$greeted")
      [ -z "$way" ] && fail "$variables$k"
      [ "$way" = ended ] && ended=$((ended + 1))
    done
  done
  echo "$before allocations before the greeting, each refused alone, with every later one, and so without the runtime's room for exceptions: $ended runs ended with the line, $failures failures"
  [ "$ended" -gt 0 ] || { echo "FAIL no refusal ended the server"; failures=$((failures + 1)); }
  ;;
capped)
  # The outcome is taken to change once each way: the loader fails below
  # some cap, the server greets from some higher one.
  outcome() {
    run "$1"
    judge "$greeted"
  }
  low=1024
  high=1048576
  if [ "$(outcome $low)" != loader ] || [ "$(outcome $high)" != greeted ]; then
    echo "FAIL the caps $low and $high KiB do not bracket the start"
    exit 1
  fi
  # The two caps, a page apart at most, between which the outcome turns
  # from being WAY to not (or from not to being it), by bisection.
  edge() {
    local way=$1 a=$low b=$high m first
    first=$([ "$(outcome $low)" = "$way" ] && echo y || echo n)
    while ((b - a > 4)); do
      m=$(((a + b) / 2))
      if [ "$([ "$(outcome $m)" = "$way" ] && echo y || echo n)" = "$first" ]; then a=$m; else b=$m; fi
    done
    echo "$a $b"
  }
  # The largest cap the loader fails under, and the least the server greets
  # at.
  read -r loaderFails _ < <(edge loader)
  read -r _ greets < <(edge greeted)
  declare -A ways=()
  for ((cap = loaderFails - 64; cap <= greets + 64; cap += 4)); do
    run "$cap"
    way=$(judge "$greeted")
    if [ -z "$way" ]; then
      fail "ulimit -v $cap"
    else
      ways[$way]=$((${ways[$way]:-0} + 1))
    fi
  done
  echo "caps from $((loaderFails - 64)) to $((greets + 64)) KiB a page apart: ${ways[loader]:-0} runs the loader refused, ${ways[ended]:-0} ended with the line, ${ways[greeted]:-0} greeted; $failures failures"
  [ "${ways[ended]:-0}" -gt 0 ] || { echo "FAIL no cap ended the server with the line"; failures=$((failures + 1)); }
  ;;
*)
  echo "usage: run.sh refused SERVER SHIM | run.sh capped SERVER" >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ]
