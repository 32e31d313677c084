#!/usr/bin/env bash
# Whole verifications of the classic families: A[] of mutual exclusion (a
# full exploration, the property holds) on Fischer 5..9 and CSMA/CD 5..9.
# CSMA/CD's pairs ask both clocks to be at least 52; with a fourth argument
# "locations" they ask the bus to be idle instead, the same full exploration
# without property clock bounds (the pairs alone are reachable).
# Per model: states stored and explored and the seconds of the search, from
# the checker's statistics line (the load is not in that time), and the peak
# resident memory of the server process (load included; the load-only peak
# is printed beside it).  Each model runs with the server's default
# representation 1 (zones kept in minimal-constraint form) and with 0 (full
# matrices); a run longer than VORLAK_BENCH_TIMEOUT seconds (default 120) is
# cut off and shown as "timeout".
#   bash bench/verification.sh BUILD_BENCH_DIR [SIZES] [REPRESENTATIONS] [clocks|locations]
set -euo pipefail
dir=${1:-build-bench}
sizes=${2:-"5 6 7 8 9"}
representations=${3:-"1 0"}
conditions=${4:-clocks}
limit=${VORLAK_BENCH_TIMEOUT:-120}
server=$dir/server/vorlak-server
modelgen=$dir/bench/vorlak-modelgen
for tool in "$server" "$modelgen"; do
    [ -x "$tool" ] || { echo "verification.sh: $tool is missing" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "verification.sh: /usr/bin/time is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The mutual exclusion property of family $1 with $2 processes.
mutex() {
    local family=$1 n=$2 pairs="" i j
    for ((i = 1; i <= n; ++i)); do
        for ((j = i + 1; j <= n; ++j)); do
            if [ "$family" = fischer ]; then
                pair="P$i.cs and P$j.cs"
            else
                pair="S$i.Transm and S$j.Transm and S$i.x >= 52 and S$j.x >= 52"
                [ "$conditions" = clocks ] || pair="Bus.Idle and S$i.Transm and S$j.Transm"
            fi
            pairs="${pairs:+$pairs or }($pair)"
        done
    done
    echo "A[] not ($pairs)"
}

row='%-8s %3s %4s %8s %10s %10s %10s %10s %10s\n'
printf "$row" family n rep verdict stored explored seconds peak-KiB load-KiB
for family in fischer csma; do
    for n in $sizes; do
        "$modelgen" "$family" "$n" > "$work/model.xml"
        { echo newXMLSystem2; cat "$work/model.xml"; echo .; } > "$work/load.in"
        /usr/bin/time -f '%M' -o "$work/load.mem" "$server" < "$work/load.in" > /dev/null 2>&1
        for rep in $representations; do
            { printf 'setOptions\nrepresentation %s\n.\n' "$rep"; cat "$work/load.in"
              echo modelCheck; mutex "$family" "$n"; echo .; } > "$work/check.in"
            stored=- explored=- seconds=- peak=- status=0
            VORLAK_STATISTICS=1 timeout "$limit" /usr/bin/time -f '%M' -o "$work/check.mem" "$server" \
                < "$work/check.in" > "$work/check.out" 2> "$work/check.err" || status=$?
            if [ "$status" -eq 124 ]; then
                verdict=timeout seconds=">$limit"
            elif [ "$status" -ne 0 ]; then
                verdict="exit$status"
            else
                verdict=$(sed -n '/^ok$/{n;p}' "$work/check.out" | tail -1)
                read -r stored explored seconds < <(sed -n \
                    's/^Statistics: stored \([0-9]*\) explored \([0-9]*\) seconds \([0-9.]*\)$/\1 \2 \3/p' \
                    "$work/check.err" | tail -1) || true
                peak=$(cat "$work/check.mem")
            fi
            printf "$row" "$family" "$n" "$rep" "$verdict" "${stored:-?}" "${explored:-?}" "${seconds:-?}" \
                "$peak" "$(cat "$work/load.mem")"
        done
    done
done
