#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6 qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev zlib1g-dev libdeflate-dev
  libedf-dev libsamplerate0-dev
  libcurl4-openssl-dev python3
  libhidapi-dev libhidapi-hidraw0
  fonts-wqy-microhei fonts-dejavu-core
  poppler-utils xvfb xauth x11-apps imagemagick
  libgloox-dev libgnutls28-dev libsqlite3-dev qtkeychain-qt6-dev qt6-webengine-dev
  prosody openssl gnome-keyring dbus dbus-x11 python3-aiosmtpd
  faketime shared-mime-info locales
  help2man librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream man-db
  libedf-dev python3-mne
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
