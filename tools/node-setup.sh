#!/usr/bin/env bash
# The Node.js that builds and tests the web app: the `node` on PATH when the web build tools
# support it, otherwise a current one from the npm registry, kept in .tools/node inside the
# project (the Makefile and the scripts put its bin/ first on PATH). The system's own Node.js
# is left as it is.
#   tools/node-setup.sh choose    prints what the build would use: "bundled" (.tools/node is
#                                 there and works), "system", or "download" (nothing usable)
#   tools/node-setup.sh install   downloads the bundled one when the choice is "download"
# NODE_TOOLS_DIR puts the bundled one elsewhere (the tests use it).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${NODE_TOOLS_DIR:-$root/.tools/node}
# The registry ships each platform's executable as a package of its own; npm comes along, so the
# build does not depend on the npm of an old system Node.js either.
NODE_VERSION=22.24.0
NPM_VERSION=11.19.1

# Whether a version as `node --version` prints it ("v20.19.0") is one that the web build tools
# support: 20.19 or later in 20, 22.13 or later in 22, or 24 and later.
supported() {
  [[ $1 =~ ^v([0-9]+)\.([0-9]+)\. ]] || return 1
  local major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]}
  ((major == 20 && minor >= 19 || major == 22 && minor >= 13 || major >= 24))
}

version_of() {
  "$1" --version 2>/dev/null || true
}

choose() {
  if [[ -x $dir/bin/node ]] && supported "$(version_of "$dir/bin/node")"; then
    echo bundled
  elif command -v node >/dev/null && supported "$(version_of node)"; then
    echo system
  else
    echo download
  fi
}

install() {
  [[ $(choose) == download ]] || return 0
  local arch
  case $(uname -m) in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *)
      echo "no Node.js package for $(uname -m); install Node.js 20.19 or later" >&2
      exit 1
      ;;
  esac
  echo "Installing Node.js $NODE_VERSION into $dir (the system's $(version_of node) is too old)"
  mkdir -p "$(dirname "$dir")"
  rm -rf "$dir".partial.*  # left by an interrupted run
  # Beside the final place, so that only a complete install is ever moved there.
  local partial
  partial=$(mktemp -d "$dir.partial.XXXXXX")
  chmod 755 "$partial"
  if ! npm install --global --prefix "$partial" --no-audit --no-fund --loglevel=error \
    "node-linux-$arch@$NODE_VERSION" "npm@$NPM_VERSION" ||
    ! supported "$(version_of "$partial/bin/node")"; then
    rm -rf "$partial"
    echo "could not install Node.js $NODE_VERSION from the npm registry" >&2
    exit 1
  fi
  rm -rf "$dir"
  mv "$partial" "$dir"
}

case ${1:-} in
  choose) choose ;;
  install) install ;;
  *)
    echo "usage: $0 choose|install" >&2
    exit 2
    ;;
esac
