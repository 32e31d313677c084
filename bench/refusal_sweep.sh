#!/usr/bin/env bash
# Refuses every allocation of the refusal test's sessions in turn, not only
# the sample the test suite runs, and prints each session's tally: how many
# refusals were answered as exhausted memory, by another error reply, left
# the replies unchanged, or failed (a signal, a stray exit, a lost or changed
# reply, a leaked block).  Minutes, not seconds: a bench, not a test.
#   bash bench/refusal_sweep.sh BUILD_DIR SESSION... [-- JOBS]
# SESSION is one of Commands Searches Variants Liveness Failures
# FailuresAgain LongReply BeforeTheGreeting Language Orders Reductions
# Boundaries Simulation Indexed Whole (the refusal test's names), or all; on 8 cores the
# first three take a minute or two each, Liveness about half an hour.
# BUILD_DIR is a build with the test programs (make build: build).
# Example: bash bench/refusal_sweep.sh build Commands Searches
set -eu
build=${1:?build dir}
shift
sessions=()
jobs=$(nproc)
while [ $# -gt 0 ]; do
    case $1 in
    --) jobs=${2:?jobs}; shift 2 ;;
    *) sessions+=("$1"); shift ;;
    esac
done
[ ${#sessions[@]} -gt 0 ] || { echo "refusal_sweep.sh: name the sessions to sweep (or all)" >&2; exit 1; }
[ "${sessions[*]}" != all ] ||
    sessions=(Commands Searches Variants Liveness Failures FailuresAgain LongReply BeforeTheGreeting
        Language Orders Reductions Boundaries Simulation Indexed Whole)
test=$build/tests/refusal_tests
[ -x "$test" ] || { echo "refusal_sweep.sh: $test is missing; build the tests first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for session in "${sessions[@]}"; do
    "$test" --every --jobs="$jobs" --gtest_filter="AllocationRefusal.$session" > "$work/out" 2>&1 || status=1
    # The tally and the indented lines under it: other errors' messages and
    # the failing refusals.
    sed -n '/^[a-z][a-z ,]*: [0-9]* allocations/,/^\[/p' "$work/out" | grep -v '^\[' || true
done
exit $status
