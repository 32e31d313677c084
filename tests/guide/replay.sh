#!/usr/bin/env bash
# Replays the examples of the client's guide against the server binary.
# usage: replay.sh SERVER GUIDE README [CAP]
#
# The guide's examples are fenced blocks: a block opened by "```request" is
# sent to the server, the block opened by "```reply" after it is what the
# server must answer to it, byte for byte, every line of it and nothing
# more.  All of them form one session, in the order they stand; it must end
# with exit status 0.  A block opened by "```capped-request" is sent to a
# server of its own whose address space is capped at CAP KiB, and the
# "```capped-reply" block after it is its whole answer; with no CAP (or 0:
# the sanitizers' runtime reserves more address space than any cap) those
# examples are not replayed.  Other fenced blocks are not sent.  Every
# command of the README's command table must have a section "## `command`"
# in the guide whose examples send that command.
set -u
export LC_ALL=C
server=$1
guide=$2
readme=$3
cap=${4:-0}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
# The mark that follows each example's request, with the example's number.
mark=replay-mark-

# The blocks of both kinds in one pass.  A plain example's request goes to
# the one request stream, its reply to a file of its own; a capped
# example's request and reply each to a file of their own; a table per kind
# holds each example's guide line.  After each plain example's request the
# stream sends a mark, a line that names no command: its "Unknown command"
# reply closes the example's reply, so a line that belongs to one reply
# cannot pass in the next one's block.
if ! awk -v dir="$tmp" -v mark="$mark" '
    BEGIN {
        printf "" > (dir "/requests"); printf "" > (dir "/lines"); printf "" > (dir "/capped-lines")
        kind = ""; want[""] = want["capped-"] = "request"
    }
    kind == "" && /^```(capped-)?(request|reply)$/ {
        kind = substr($0, 4)
        family = kind ~ /^capped-/ ? "capped-" : ""
        part = substr(kind, length(family) + 1)
        if (part != want[family]) { printf "guide line %d: a %s block where a %s%s block belongs\n", NR, kind, family, want[family]; bad = 1 }
        if (part == "request") { n[family]++; printf "%d\n", NR > (dir "/" family "lines") }
        file = family == "" && part == "request" ? dir "/requests" : dir "/" kind "." n[family]
        printf "" > file
        want[family] = part == "request" ? "reply" : "request"
        next
    }
    kind != "" && /^```$/ {
        if (kind == "request") print mark n[""] > file
        kind = ""
        next
    }
    kind != "" { print > file }
    END {
        if (kind != "") { print "guide: a block is not closed"; bad = 1 }
        if (want[""] != "request") { print "guide: the last request has no reply block"; bad = 1 }
        if (want["capped-"] != "request") { print "guide: the last capped request has no reply block"; bad = 1 }
        exit bad
    }' "$guide"; then
    exit 1
fi
examples=$(wc -l < "$tmp/lines")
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

# The answer cut at the marks' replies, one file per example.  After the
# session ends (quit) the examples left get what follows the last mark.
awk -v dir="$tmp" -v mark="$mark" -v examples="$examples" '
    function close_example() { for (i = 1; i <= held; i++) print line[i] > (dir "/actual." n); printf "" > (dir "/actual." n); held = 0 }
    BEGIN { n = 1; held = 0 }
    skip { skip = 0; if ($0 == ".") next }
    $0 == mark n ": Unknown command" && held > 0 && line[held] == "error" {
        held--
        close_example()
        n++
        skip = 1
        next
    }
    { line[++held] = $0 }
    END { close_example(); for (n++; n <= examples; n++) printf "" > (dir "/actual." n) }' "$tmp/actual"
for ((k = 1; k <= examples; k++)); do
    if ! cmp -s "$tmp/reply.$k" "$tmp/actual.$k"; then
        echo "FAIL: the reply differs from the example at guide line $(sed -n "${k}p" "$tmp/lines")"
        diff <(cat -A "$tmp/reply.$k") <(cat -A "$tmp/actual.$k") | head -n 40
        fail=1
    fi
done

# The examples replayed in a capped server of their own.
capped=$(wc -l < "$tmp/capped-lines")
if [ "$capped" -eq 0 ]; then
    echo "FAIL: the guide has no example of a capped server (exhausted memory)"
    fail=1
elif [ "$cap" -gt 0 ]; then
    for ((k = 1; k <= capped; k++)); do
        (ulimit -v "$cap" && exec timeout 60 "$server") < "$tmp/capped-request.$k" > "$tmp/capped-actual.$k" 2> "$tmp/err"
        status=$?
        if [ "$status" -ne 0 ] || ! cmp -s "$tmp/capped-reply.$k" "$tmp/capped-actual.$k"; then
            echo "FAIL: the capped server's reply (exit status $status) differs from the example at guide line $(sed -n "${k}p" "$tmp/capped-lines")"
            diff <(cat -A "$tmp/capped-reply.$k") <(cat -A "$tmp/capped-actual.$k") | head -n 40
            fail=1
        fi
    done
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

replayed=$examples
[ "$cap" -gt 0 ] && replayed="$examples + $capped capped"
[ "$fail" -eq 0 ] && echo "client guide: $replayed examples replayed, $(echo $commands | wc -w) commands covered"
exit "$fail"
