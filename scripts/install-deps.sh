#!/usr/bin/env bash
# Installs the Debian packages the project needs: only those missing, with one apt-get update.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libboost1.81-dev libprotobuf-dev protobuf-compiler libfmt-dev libzstd-dev zlib1g-dev
  libyaml-dev libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev libcrypt-dev
  python3 curl procps iproute2 man-db openssl
)
if [ "${SG_TEST_DEPS:-0}" = 1 ]; then
  # Real peers and tools of the tests and benchmarks: the tests install nothing themselves.
  packages+=(prometheus prometheus-node-exporter wrk chromium ntpsec util-linux mount zstd
    bash-completion zsh systemd dpkg-dev apache2-utils
    # What the chronyd and chronyc unpacked by scripts/fetch-chrony.sh load.
    libcap2 libedit2 libgnutls30 libnettle8 libseccomp2)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# Package scripts must not start daemons (ntpd, prometheus) on this machine.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod +x "$policy"
  created_policy=1
fi
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
[ $created_policy = 1 ] && "${sudo[@]}" rm -f "$policy"
exit 0
