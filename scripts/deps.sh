#!/usr/bin/env bash
# Installs through apt-get whatever the build (and, with --peers, the tests'
# peer tools) needs and the machine lacks.
set -euo pipefail
pkgs=(g++ cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libjpeg62-turbo-dev libpng-dev zlib1g-dev libdeflate-dev libtiff-dev clang libclang-rt-14-dev
      libgs-dev)  # the plug-in tests' stand-in interpreter links Ghostscript's library
case "${1:-}" in
  --peers) pkgs+=(imagemagick libtiff-tools netpbm ghostscript libvips-tools libjpeg-turbo-progs libvips-dev) ;;
  --road) pkgs+=(imagemagick) ;;  # the road client's sample picture
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
