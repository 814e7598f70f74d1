#!/usr/bin/env bash
# Installs every build, test and benchmark dependency from Debian's packages.
# Idempotent: packages already present are skipped; the package lists are
# refreshed once, only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev clang-format clang-16 libclang-rt-16-dev
  nlohmann-json3-dev libssl-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  libsystemd-dev systemd dbus dbus-daemon python3 python3-dbusmock python3-gi
  python3-jsonschema python3-yaml openapi-specification
  polkitd pkexec systemd-container lintian curl openssl
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  libqt6svg6 qcoro-qt6-dev qt6-qpa-plugins qt6-translations-l10n heaptrack
  libboost1.81-dev libmicrohttpd-dev libcpp-httplib-dev wrk
  xvfb xauth x11-utils imagemagick perl
  libavahi-client-dev libavahi-compat-libdnssd-dev avahi-daemon avahi-utils iproute2 util-linux bash-completion
  chromium chromium-driver python3-selenium libqrencode-dev zbar-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
