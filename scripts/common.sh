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
        # apt-get's lines are kept back, and shown only if it fails.
        echo "Installing the Debian packages this needs: ${missing[*]} ..." >&2
        local log
        log=$(mktemp)
        if ! { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; } \
            >"$log" 2>&1 </dev/null; then
            echo "Installing ${missing[*]} failed; what apt-get said:" >&2
            cat "$log" >&2
            rm -f "$log"
            exit 1
        fi
        rm -f "$log"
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
    cmake -S "$project_root" -B "$project_root/$directory" -G Ninja "${options[@]}" >/dev/null || return
    cmake --build "$project_root/$directory" -j "$jobs" "${targets[@]}"
}

# build_quietly DIR TARGET...: configures DIR and builds the targets with
# their output kept back. Says on standard error when there is something to
# compile (the first build takes a minute or so); shows the whole output, on
# standard error, only when the configuration or the build fails, and then
# returns their status.
build_quietly() {
    local directory=$1
    shift
    local log plan status=0
    log=$(mktemp) || return
    cmake -S "$project_root" -B "$project_root/$directory" -G Ninja >"$log" 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then
        # A dry run of ninja: is anything out of date?
        plan=$(cmake --build "$project_root/$directory" --target "$@" -- -n 2>&1 || true)
        [[ $plan == *"no work to do"* ]] || echo "Building $* in $directory/ ..." >&2
        cmake --build "$project_root/$directory" -j "$jobs" --target "$@" >>"$log" 2>&1 || status=$?
    fi
    if [ "$status" -ne 0 ]; then
        echo "The build failed (status $status). Its output:" >&2
        cat "$log" >&2
    fi
    rm -f "$log"
    return "$status"
}

build_packages=(cmake ninja-build g++ libfmt-dev libboost-dev libtomlplusplus-dev libeigen3-dev libsundials-dev libsuitesparse-dev nlohmann-json3-dev)
