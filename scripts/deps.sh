#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, test and run.
# Idempotent: only missing packages are installed. Installing needs root: as
# another user it goes through sudo when that is installed, and otherwise says
# which command to run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format git
  clang
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-multimedia-dev qt6-qpa-plugins libxkbcommon-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtquick-window
  qml6-module-qtmultimedia
  qt6-translations-l10n libwayland-client0
  libssl-dev libicu-dev libpng-dev openssl
  ffmpeg
  fonts-noto-cjk fonts-noto-color-emoji
  xvfb xauth
  libxcb1-dev libxcb-shape0-dev libxcb-xfixes0-dev
  xcompmgr xdotool trayer dbus
  openbox icewm fluxbox xfwm4 x11-utils
)
# Only `make bench` (scripts/deps.sh --bench): perf, to find out why a figure misses its goal,
# and stress-ng, to load the machine while a scenario runs. dbus (above) gives the tray test and
# each benchmark session a bus of their own.
if [ "${1:-}" = "--bench" ]; then
  packages+=(linux-perf stress-ng)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps: installing needs root, and sudo is not installed. As root, run:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
