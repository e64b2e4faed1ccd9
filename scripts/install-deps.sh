#!/usr/bin/env bash
# Installs every Debian package the project needs; quiet and quick when all are present.
set -euo pipefail

packages=(
  build-essential cmake git clang-format
  libboost-all-dev zlib1g-dev qtbase5-dev libtinyxml-dev
  swig python3-dev python3-numpy python3-pytest
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev python3-tifffile python3-h5py
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
