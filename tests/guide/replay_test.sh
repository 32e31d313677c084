#!/usr/bin/env bash
# Checks that the guide's replay fails on a guide with a wrong reply.
# usage: replay_test.sh SERVER GUIDE README [CAP]
#
# Each case doctors a copy of the guide and asks that replay.sh fail on it
# and name the guide line of the example whose reply is wrong:
#   middle    a line in the middle of the longest reply is changed;
#   boundary  the last line of a reply is moved to the start of the next
#             reply, so that the whole answer is the same bytes;
#   capped    (with a CAP, as replay.sh takes it) a line in the middle of
#             the first capped example's reply is changed.
set -u
export LC_ALL=C
server=$1
guide=$2
readme=$3
cap=${4:-0}
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# The reply blocks: per line, the guide line of the example's request
# block, the first and the last line of the reply's text (last < first for
# an empty reply).
awk '/^```request$/ && !inside { request = NR; inside = 1; next }
     /^```reply$/ && !inside { first = NR + 1; inside = 2; next }
     /^```$/ && inside { if (inside == 2) print request, first, NR - 1; inside = 0 }' \
    "$guide" > "$tmp/replies"

# Runs the replay on the doctored copy and expects it to name the example
# in the failure line that starts with the given words.
expect_failure() {
    local name=$1 example=$2 failure=${3:-"the reply differs"}
    if bash "$here/replay.sh" "$server" "$tmp/$name.md" "$readme" "$cap" > "$tmp/$name.out" 2>&1; then
        echo "FAIL ($name): the replay passes a guide with a wrong reply at the example of guide line $example"
        fail=1
    elif ! grep -q "^FAIL: $failure.* from the example at guide line $example\$" "$tmp/$name.out"; then
        echo "FAIL ($name): the replay does not name the example at guide line $example:"
        sed 's/^/  /' "$tmp/$name.out" | head -n 20
        fail=1
    fi
}

# middle: the longest reply's middle line gets a word in front.
read -r example first last < <(awk '{ print $3 - $2, $0 }' "$tmp/replies" | sort -k1,1nr -k2,2n | head -n 1 | cut -d' ' -f2-)
middle=$(( (first + last) / 2 ))
awk -v at="$middle" 'NR == at { $0 = "changed " $0 } { print }' "$guide" > "$tmp/middle.md"
expect_failure middle "$example"

# boundary: the first reply of two lines or more gives its last line to the
# next example's reply.
read -r example last next < <(awk 'previous != "" { split(previous, p, " "); print p[1], p[3], $2; exit }
                                   { previous = $3 > $2 ? $0 : "" }' "$tmp/replies")
awk -v from="$last" -v to="$next" 'NR == from { held = $0; next } NR == to { print held } { print }' "$guide" > "$tmp/boundary.md"
expect_failure boundary "$example"

# capped: the first capped reply's middle line gets a word in front.
cases="a changed reply line and a moved reply line"
if [ "$cap" -gt 0 ]; then
    read -r example first last < <(awk '/^```capped-request$/ && !inside { request = NR; inside = 1; next }
                                        /^```capped-reply$/ && !inside { first = NR + 1; inside = 2; next }
                                        /^```$/ && inside { if (inside == 2) { print request, first, NR - 1; exit } inside = 0 }' "$guide")
    middle=$(( (first + last) / 2 ))
    awk -v at="$middle" 'NR == at { $0 = "changed " $0 } { print }' "$guide" > "$tmp/capped.md"
    expect_failure capped "$example" "the capped server's reply"
    cases="$cases, and a changed capped reply line"
fi

[ "$fail" -eq 0 ] && echo "client guide replay: $cases all fail"
exit "$fail"
