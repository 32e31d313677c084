#!/usr/bin/env bash
# Installs what a fresh machine lacks for building and testing; does nothing
# when every package is already there.
set -euo pipefail

# time: the bench scripts read peak memory through /usr/bin/time;
# clang-format: "make test" checks the formatting of the sources.
packages=(cmake g++ make pkg-config bison libxml2-dev zlib1g-dev libgtest-dev libbenchmark-dev time clang-format)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
