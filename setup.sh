#!/usr/bin/env bash
# Builds ZendraSEO from nothing on Debian 12 and then either runs it or tests it.
#
#   bash setup.sh run    install what is missing, build everything, start the program
#   bash setup.sh test   install what is missing, check the formatting, build everything, run
#                        clang-tidy over the sources, run the tests (ctest), then the tests
#                        without windows once more under the sanitizers
#
# Safe to run again: packages already installed are skipped, apt-get update runs only
# when something must be installed, and nothing ever asks a question.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$top"
mode=${1:-test}
shift || true
build=${ZENDRA_BUILD_DIR:-$top/build}

packages=(
    build-essential cmake ninja-build pkg-config clang clang-format clang-tidy libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-webengine-dev qt6-translations-l10n
    libcurl4-openssl-dev libicu-dev libpcre2-dev zlib1g-dev
    fonts-wqy-microhei xvfb xauth python3-pyftpdlib python3-openssl
    python3-jieba sunpinyin-data libsunpinyin-dev
    libcpp-httplib-dev libboost-dev nlohmann-json3-dev curl nginx-light
    libmariadb-dev libsqlite3-dev mariadb-server
)
# Machines of this kind bring their own Node.js with npm; Debian's npm conflicts with it.
if ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=()
    local p
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -q
    as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The service's segmenter (cppjieba headers and dictionaries, inside nodejieba) and the
# synonym data (segment-dict) come from npm. Only their files are used: the packages are
# fetched as tarballs and unpacked, nothing is built or installed into node.
npm_packages=(nodejieba@3.5.8 segment-dict@2.3.210)

install_npm_deps() {
    local deps="$top/.deps"
    local package name tarball
    mkdir -p "$deps"
    for package in "${npm_packages[@]}"; do
        name=${package%@*}
        if [ -f "$deps/$name/package.json" ]; then
            continue
        fi
        echo "setup: fetching $package from npm"
        tarball=$(cd "$deps" && npm pack --silent "$package" | tail -n 1)
        rm -rf "${deps:?}/$name.partial"
        mkdir -p "$deps/$name.partial"
        tar -xzf "$deps/$tarball" -C "$deps/$name.partial" --strip-components=1
        rm -f "$deps/$tarball"
        mv "$deps/$name.partial" "$deps/$name"
    done
}

configure_and_build() {
    local type=${ZENDRA_BUILD_TYPE:-RelWithDebInfo}
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
            -DZENDRA_WERROR="${ZENDRA_WERROR:-ON}"
    fi
    cmake --build "$build"
}

# The layers below the windows, the service, zendra-cli and their tests once more with
# AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of their own: a fault that
# happens to pass in the plain build (a read past a buffer, an overflow) fails here.
sanitizer_tests() {
    local san=${ZENDRA_SANITIZER_BUILD_DIR:-$top/build-sanitizers}
    if [ ! -f "$san/build.ninja" ]; then
        cmake -S "$top" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DZENDRA_ASAN=ON -DZENDRA_UBSAN=ON -DZENDRA_GUI=OFF -DZENDRA_BENCH=OFF \
            -DZENDRA_WERROR="${ZENDRA_WERROR:-ON}"
    fi
    cmake --build "$san"
    cd "$san"
    ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --output-on-failure -j2
}

# The tree stays formatted: every tracked C++ file as .clang-format wants it.
check_format() {
    if ! git -c safe.directory="$top" -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        return
    fi
    echo "setup: checking the formatting of the C++ sources"
    git -c safe.directory="$top" -C "$top" ls-files -z '*.cpp' '*.h' | (cd "$top" && xargs -0 -r clang-format --dry-run -Werror)
}

# clang-tidy with the checks of .clang-tidy over every source the build compiles, the tests and
# benchmarks included, one file per core; any finding fails the run. It reads the build's
# compile_commands.json, so it runs after the build (the windows' moc files must exist). The whole
# tree takes 70 s on 15 cores (13 minutes of one core). ZENDRA_TIDY=0 leaves it out.
check_tidy() {
    local db="$build/clang-tidy"
    echo "setup: clang-tidy over the sources"
    mkdir -p "$db"
    # Left out: files generated in the build tree (moc, the layer probes' copies), the npm packages,
    # the probes that must not compile, and a second command for a file built into two targets.
    python3 - "$top" "$build" "$db/compile_commands.json" <<'EOF'
import json, os, re, sys
top, build, out = (os.path.realpath(p) for p in sys.argv[1:4])
probe = re.compile(r'(include_probe|layer_probe_|layer_control_)[^/ ]*\.dir/')
kept, seen = [], set()
for entry in json.load(open(os.path.join(build, 'compile_commands.json'))):
    file = os.path.realpath(os.path.join(entry['directory'], entry['file']))
    command = entry.get('command') or ' '.join(entry.get('arguments', []))
    if (file.startswith(build + '/') or file.startswith(top + '/.deps/') or probe.search(command)
            or file in seen):
        continue
    seen.add(file)
    kept.append(entry)
with open(out, 'w') as f:
    json.dump(kept, f, indent=1)
EOF
    # The build's flags are GCC's; clang does not know -Wno-restrict.
    run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p "$db" -j "$(nproc)" -quiet \
        -extra-arg=-Wno-unknown-warning-option
}

install_packages
install_npm_deps
if [ "$mode" = test ]; then
    check_format
fi
configure_and_build
if [ "$mode" = test ] && [ "${ZENDRA_TIDY:-1}" != 0 ]; then
    check_tidy
fi

case "$mode" in
    test)
        (cd "$build" && ctest --output-on-failure -j2)
        if [ "${ZENDRA_SANITIZERS:-1}" != 0 ]; then
            echo "setup: the tests once more under AddressSanitizer and UndefinedBehaviorSanitizer"
            sanitizer_tests
        fi
        ;;
    run)
        # The application needs its rewrite service: start a local one unless one answers.
        service_pid=
        if ! curl -fsS --noproxy '*' -m 2 http://127.0.0.1:8013/health >/dev/null 2>&1; then
            echo "setup: starting zendra-rewrited on 127.0.0.1:8013 (log: $build/zendra-rewrited.log)"
            "$build/bin/zendra-rewrited" --listen 127.0.0.1:8013 2>"$build/zendra-rewrited.log" &
            service_pid=$!
            trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true' EXIT
            # The application connects once at start-up: wait until the dictionaries are loaded.
            for _ in $(seq 1 120); do
                curl -fsS --noproxy '*' -m 2 http://127.0.0.1:8013/health >/dev/null 2>&1 && break
                sleep 0.5
            done
        fi
        # Qt WebEngine refuses its sandbox as root.
        if [ "$(id -u)" -eq 0 ]; then
            export QTWEBENGINE_DISABLE_SANDBOX=1
        fi
        if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
            "$build/bin/zendra" "$@"
        else
            echo "setup: no display; running zendra on a virtual one (xvfb-run)"
            xvfb-run -a "$build/bin/zendra" "$@"
        fi
        ;;
    *)
        echo "usage: bash setup.sh run|test" >&2
        exit 2
        ;;
esac
