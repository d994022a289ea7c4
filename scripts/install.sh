#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs to build, run and test Halcyte.
# Idempotent: packages already present are left alone.
set -euo pipefail

apt_packages=(
  build-essential cmake ninja-build ccache lld pkg-config git clang
  libembree-dev libtbb-dev
  libpng-dev libgif-dev libjpeg-dev libtiff-dev libwebp-dev zlib1g-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  openexr libtiff-tools openimageio-tools ffmpeg imagemagick libmagickcore-6.q16-6-extra
  libopenexr-dev libsquish-dev python3-ephem
  libimage-exiftool-perl pngcheck stress-ng
  blender
  time
  python3 python3-pip unzip zip xxd
  python3-cryptography
  libcairo2-dev libpango1.0-dev libx11-dev libxext-dev fonts-open-sans
  xvfb xdotool xclip x11-xserver-utils x11-utils zenity
)
pip_packages=(numpy Pillow OpenEXR pyoidn mmh3 tifffile scipy)
pip_modules=(numpy PIL OpenEXR pyoidn mmh3 tifffile scipy)

# One query for every package (a package of several architectures has a line each; one
# installed is enough); a package dpkg has never heard of has no line.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${apt_packages[@]}" 2>/dev/null |
  sed -n 's/^\([^ :]*\)\(:[^ ]*\)\{0,1\} install ok installed$/\1/p' || true)
missing=()
for p in "${apt_packages[@]}"; do
  grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "INSTALL apt packages=${missing[*]}"
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# One interpreter tries every module and names the indexes of those it cannot import.
# (An interpreter that does not get through counts every module as missing.)
py_failed=$(python3 - "${pip_modules[@]}" <<'PY' 2>/dev/null
import importlib, sys
for i, module in enumerate(sys.argv[1:]):
    try:
        importlib.import_module(module)
    except BaseException:
        print(i)
PY
) || py_failed="${!pip_modules[*]}"
py_missing=()
for i in $py_failed; do
  py_missing+=("${pip_packages[$i]}")
done
if [ ${#py_missing[@]} -gt 0 ]; then
  echo "INSTALL pip packages=${py_missing[*]}"
  python3 -m pip install -q "${py_missing[@]}" 2>/dev/null \
    || python3 -m pip install -q --break-system-packages "${py_missing[@]}"
fi
