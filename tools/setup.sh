#!/usr/bin/env bash
# Installs what building, running and testing need, skipping whatever is already there:
# Debian packages with apt-get (as root or through sudo), a current Node.js from the npm registry
# into .tools/node when the system's is too old for the web build (tools/node-setup.sh), and the
# npm packages of web/ and tests/.
#   tools/setup.sh run     what building and running the program needs
#   tools/setup.sh test    that, plus the tools the tests and benchmarks use
set -euo pipefail
cd "$(dirname "$0")/.."
PATH="$PWD/.tools/node/bin:$PATH"

build_packages=(cmake ninja-build g++ pkg-config libwebkit2gtk-4.1-dev libboost1.81-dev
  nlohmann-json3-dev libbrotli-dev libavahi-core-dev)
test_packages=(libgtest-dev googletest clang clang-format libclang-rt-14-dev xvfb xauth openbox
  webkit2gtk-driver iproute2 xdotool wmctrl chromium libreoffice-writer-nogui
  libreoffice-calc-nogui libreoffice-impress-nogui pandoc weasyprint poppler-utils fonts-dejavu-core)

packages=("${build_packages[@]}")
[ "${1:-run}" = test ] && packages+=("${test_packages[@]}")
# Debian's Node.js and npm, if there are none at all, to fetch a newer Node.js with.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

tools/node-setup.sh install

# npm ci again whenever the lock file is newer than the last install.
install_npm() {
  local dir=$1
  if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
    [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
install_npm web
[ "${1:-run}" = test ] && install_npm tests
exit 0
