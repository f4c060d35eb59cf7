#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the client need, when missing; further
# packages named as arguments (the fuzz run's compiler) are installed with them.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-websockets-dev qt6-httpserver-dev libgl-dev
    qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
    qt6-translations-l10n
    qcoro-qt6-dev nlohmann-json3-dev libyaml-dev libssl-dev openssl libqrencode-dev libbenchmark-dev
    libcmark-gfm-dev libcmark-gfm-extensions-dev
    fonts-noto-cjk fonts-noto-core fonts-noto-color-emoji fonts-material-design-icons-iconfont
    xvfb xauth
    libglib2.0-bin gsettings-desktop-schemas
    "$@"
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
else
    SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
