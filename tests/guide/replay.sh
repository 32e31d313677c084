#!/usr/bin/env bash
# Replays the examples of the client's guide against the server binary.
# usage: replay.sh SERVER GUIDE README
#
# The guide's examples are fenced blocks: a block opened by "```request" is
# sent to the server, the block opened by "```reply" after it is what the
# server must answer, byte for byte.  All of them form one session, in the
# order they stand; it must end with exit status 0.  Every command of the
# README's command table must have a section "## `command`" in the guide
# whose examples send that command.
set -u
export LC_ALL=C
server=$1
guide=$2
readme=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# The blocks, cut into the request stream, the expected reply stream and a
# table of where each example's reply starts (byte offset, guide line).
if ! awk -v requests="$tmp/requests" -v replies="$tmp/expected" -v table="$tmp/examples" '
    BEGIN { printf "" > requests; printf "" > replies; printf "" > table; kind = ""; want = "request"; offset = 0 }
    kind == "" && /^```(request|reply)$/ {
        kind = substr($0, 4)
        if (kind != want) { printf "guide line %d: a %s block where a %s block belongs\n", NR, kind, want; bad = 1 }
        if (kind == "request") { start = NR; printf "%d %d\n", offset, NR > table }
        want = kind == "request" ? "reply" : "request"
        next
    }
    kind != "" && /^```$/ { kind = ""; next }
    kind == "request" { print > requests }
    kind == "reply" { print > replies; offset += length($0) + 1 }
    END {
        if (kind != "") { print "guide: a block is not closed"; bad = 1 }
        if (want != "request") { print "guide: the last request has no reply block"; bad = 1 }
        exit bad
    }' "$guide"; then
    exit 1
fi
examples=$(wc -l < "$tmp/examples")
if [ "$examples" -eq 0 ]; then
    echo "guide: no examples"
    exit 1
fi

timeout 120 "$server" < "$tmp/requests" > "$tmp/actual" 2> "$tmp/err"
status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL: the session ended with exit status $status"
    sed 's/^/  stderr: /' "$tmp/err" | head -n 20
    fail=1
fi
if ! cmp -s "$tmp/expected" "$tmp/actual"; then
    # The first byte that differs, and the example whose reply holds it.
    first=$(cmp "$tmp/expected" "$tmp/actual" 2>/dev/null | awk '{ print $5 + 0 }')
    # One a prefix of the other: the first byte past the shorter, counted
    # from 1 as cmp counts.
    [ -z "$first" ] && first=$(( ($(wc -c < "$tmp/expected") < $(wc -c < "$tmp/actual") ? $(wc -c < "$tmp/expected") : $(wc -c < "$tmp/actual")) + 1 ))
    line=$(awk -v at="$first" '$1 < at { line = $2 } END { print line }' "$tmp/examples")
    echo "FAIL: the replies differ from the example at guide line $line on"
    diff <(cat -A "$tmp/expected") <(cat -A "$tmp/actual") | head -n 40
    fail=1
fi

# Every command of the README's table has its section, and its examples
# send the command.
commands=$(awk '/^\| command \| what it does \|$/ { on = 1; next }
                on && /^\|---/ { next }
                on && /^\| `[A-Za-z0-9]+` \|/ { split($0, cell, "`"); print cell[2]; next }
                on { exit }' "$readme")
if [ -z "$commands" ]; then
    echo "FAIL: no command table in $readme"
    fail=1
fi
for command in $commands; do
    if ! grep -qxF "## \`$command\`" "$guide"; then
        echo "FAIL: the guide has no section \"## \`$command\`\""
        fail=1
        continue
    fi
    if ! awk -v heading="## \`$command\`" -v command="$command" '
        $0 == heading { on = 1; next }
        on && /^## / { exit }
        on && /^```request$/ { inside = 1; next }
        inside && /^```$/ { inside = 0; next }
        inside && $0 == command { found = 1 }
        END { exit !found }' "$guide"; then
        echo "FAIL: the section of $command has no example that sends it"
        fail=1
    fi
done

[ "$fail" -eq 0 ] && echo "client guide: $examples examples replayed, $(echo $commands | wc -w) commands covered"
exit "$fail"
