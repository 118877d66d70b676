# Shared by the scripts: where the project is, and the Debian packages it needs.
# Sourced, not run.

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# require_packages PACKAGE...: installs the missing ones when run as root,
# otherwise names them and stops.
require_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "Installing ${missing[*]} ..."
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

# configure_and_build DIR [CMAKE OPTION...] [--target TARGET...]
configure_and_build() {
    local directory=$1
    shift
    local options=() targets=()
    while [ $# -gt 0 ]; do
        if [ "$1" = --target ]; then
            shift
            targets=(--target "$@")
            break
        fi
        options+=("$1")
        shift
    done
    cmake -S "$project_root" -B "$project_root/$directory" -G Ninja "${options[@]}" >/dev/null
    cmake --build "$project_root/$directory" -j "$jobs" "${targets[@]}"
}

build_packages=(cmake ninja-build g++ libfmt-dev libboost-dev libtomlplusplus-dev)
