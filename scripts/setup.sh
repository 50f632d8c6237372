#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build ccache lld pkg-config git curl ca-certificates
  clang-16 libclang-rt-16-dev llvm-16
  libboost1.81-dev libboost-url1.81-dev libboost-system1.81-dev
  nlohmann-json3-dev libsqlite3-dev sqlite3 libssl-dev libsodium-dev libsecret-1-dev
  libfmt-dev libpcre2-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-4-dev libwebkitgtk-6.0-dev webkit2gtk-driver glib-networking
  xvfb xauth xdotool x11-utils imagemagick dbus-x11
  nodejs
  libarchive-dev
  bubblewrap python3 python3-numpy python3-pandas python3-matplotlib
  libvips-dev libcairo2-dev libqpdf-dev libpoppler-cpp-dev libtesseract-dev libleptonica-dev tesseract-ocr-eng ffmpeg zlib1g-dev
  libxml2-dev
  libxlsxwriter-dev
  poppler-utils file unzip
  libhowardhinnant-date-dev
  libgstreamer1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev gstreamer1.0-plugins-bad gstreamer1.0-plugins-good gstreamer1.0-nice
  python3-onnx
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's nodejs may come without npm; a nodejs build that bundles npm conflicts with the npm package.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi

if [ -f package.json ] && { [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; }; then
  npm ci --no-audit --no-fund --loglevel=error
fi
echo "setup: done"
