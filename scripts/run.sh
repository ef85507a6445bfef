#!/usr/bin/env bash
# Installs what is missing, builds the exporter as the package ships it into build-release/, and
# runs it in the foreground. Arguments are passed to the exporter (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/options.sh
scripts/install-deps.sh
BUILD_DIR=build-release scripts/build.sh "${release_options[@]}"
exec build-release/skewgauge "$@"
