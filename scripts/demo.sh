#!/usr/bin/env bash
# Plays an example session against the server and shows each request with the
# reply it got.  The session file holds requests separated by lines "#---";
# lines starting with "# " before a request describe it.
set -euo pipefail
server=$1
session=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
awk -v dir="$tmp" 'BEGIN { n = 0 }
  /^#---/ { n++; next }
  /^# / { print substr($0, 3) > sprintf("%s/%03d.note", dir, n); next }
  { print > sprintf("%s/%03d.req", dir, n) }' "$session"
# The server is one process per prefix of the session, so each reply is shown
# under the request that caused it while the server still sees the whole
# conversation before it.
: > "$tmp/sent"
: > "$tmp/seen"
"$server" < /dev/null > "$tmp/seen"
echo "< (greeting)"
sed 's/^/< /' "$tmp/seen"
for req in "$tmp"/*.req; do
  note=${req%.req}.note
  echo
  [ -f "$note" ] && sed 's/^/# /' "$note"
  sed 's/^/> /' "$req"
  cat "$req" >> "$tmp/sent"
  "$server" < "$tmp/sent" > "$tmp/now" || true
  tail -c +$(( $(wc -c < "$tmp/seen") + 1 )) "$tmp/now" | sed 's/^/< /'
  mv "$tmp/now" "$tmp/seen"
done
