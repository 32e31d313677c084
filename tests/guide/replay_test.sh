#!/usr/bin/env bash
# Checks that the guide's replay fails on a guide with a wrong reply.
# usage: replay_test.sh SERVER GUIDE README
#
# Each case doctors a copy of the guide and asks that replay.sh fail on it
# and name the guide line of the example whose reply is wrong:
#   middle    a line in the middle of the longest reply is changed;
#   boundary  the last line of a reply is moved to the start of the next
#             reply, so that the whole answer is the same bytes.
set -u
export LC_ALL=C
server=$1
guide=$2
readme=$3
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

# Runs the replay on the doctored copy and expects it to name the example.
expect_failure() {
    local name=$1 example=$2
    if bash "$here/replay.sh" "$server" "$tmp/$name.md" "$readme" > "$tmp/$name.out" 2>&1; then
        echo "FAIL ($name): the replay passes a guide with a wrong reply at the example of guide line $example"
        fail=1
    elif ! grep -q "^FAIL: the reply differs from the example at guide line $example\$" "$tmp/$name.out"; then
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

[ "$fail" -eq 0 ] && echo "client guide replay: a changed reply line and a moved reply line both fail"
exit "$fail"
