#!/usr/bin/env bash
# Installs every Debian package and npm package the build, the program and the tests need.
# Installs only what is missing; safe to run again.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld clang-format
  libsqlite3-dev libxapian-dev nlohmann-json3-dev libssl-dev libbrotli-dev libmicrohttpd-dev libzip-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  # The window plays video through GStreamer: webm (VP8/VP9, Opus) and mp4 (H.264, AAC).
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl
  libgtest-dev libgmock-dev
  sqlite3 unzip wrk xvfb xauth x11-utils chromium webkit2gtk-driver dbus dbus-x11 gnome-keyring imagemagick fonts-noto-color-emoji
  # The validators of the installed desktop entry and AppStream metainfo.
  appstream desktop-file-utils
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# A machine that already has Node.js from elsewhere keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  kept=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || kept+=("$p"); done
  missing=("${kept[@]}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# npm packages from the committed lock file, only when the lock changed since the last install.
cd "$here/ui"
stamp=node_modules/.installed-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  # A registry connection can stall without ever timing out: give each try a bound, and try again.
  timeout 900 npm ci --no-audit --no-fund || timeout 900 npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
