#!/usr/bin/env bash
# Installs, on Debian 12, every package the build, the tests, the fuzzing
# (scripts/fuzz.sh: clang, and libFuzzer from libclang-rt-14-dev) and the
# packaging (scripts/package.sh) need and that is not installed yet. Safe to
# run again.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libicu-dev libgtest-dev libcli11-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins
  # The history chart. Qt Charts needs Qt's OpenGL module at build time,
  # whose libqt6opengl6-dev qt6-base-dev only recommends.
  qt6-charts-dev libqt6opengl6-dev
  fonts-liberation fonts-dejavu-core
  locales-all
  zlib1g-dev libzstd-dev
  ncdu tmux
  zsh fish groff-base
  clang libclang-rt-14-dev
  dbus-daemon
  file dpkg-dev lintian appstream desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
