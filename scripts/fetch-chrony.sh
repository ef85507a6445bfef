#!/usr/bin/env bash
# Unpacks Debian's chrony package into a folder of the build (default build/chrony) for the tests
# that run a real chronyd. The package conflicts with ntpsec, which other tests use, so it is
# fetched with `apt-get download` and unpacked with `dpkg-deb -x`, never installed. A folder that
# already holds the candidate version is left as it is.
set -euo pipefail
dest=$(realpath -m "${1:-$(dirname "$0")/../build/chrony}")

version=$(apt-cache policy chrony | awk '$1 == "Candidate:" { print $2 }')
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
  echo "fetch-chrony: no chrony package known to apt (run apt-get update)" >&2
  exit 1
fi
if [ "$(cat "$dest/.version" 2>/dev/null)" = "$version" ] && [ -x "$dest/usr/sbin/chronyd" ] &&
  [ -x "$dest/usr/bin/chronyc" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt's download sandbox user cannot write into a private temporary folder; root need not drop.
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
(cd "$work" && apt-get download -qq "${sandbox[@]}" "chrony=$version")
dpkg-deb -x "$work"/chrony_*.deb "$work/root"
for tool in usr/sbin/chronyd usr/bin/chronyc; do
  "$work/root/$tool" --version >/dev/null || {
    echo "fetch-chrony: $tool does not run (missing libraries? ldd shows which)" >&2
    exit 1
  }
done
echo "$version" >"$work/root/.version"
# Replaced in one move, so that a run stopped half-way leaves no folder that looks complete.
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$work/root" "$dest"
echo "fetch-chrony: chrony $version in $dest" >&2
