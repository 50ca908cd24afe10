#!/usr/bin/env bash
# The programs as installed, away from the build tree:
#   InstalledCopyRewrites  cmake --install into a temporary prefix, moved elsewhere, serves a rewrite
#                          to the installed zendra-cli from its own data
#   BrokenDataIsNamed      a missing, cut-short or empty data file in the installed copy stops the
#                          service with a message naming that file
#   LocalServiceStarts     the installed zendra, set to a port of this machine where nothing answers,
#                          starts the zendra-rewrited beside it with the key (in no command line), and
#                          the service ends with it, killed or not; a port held by another program is
#                          named and left alone
#   DebianPackage          cpack -G DEB holds the programs, their dependencies (sunpinyin-data too, without
#                          which the service does not start) and the copyright file, and the unpacked
#                          package serves a rewrite
#
# usage: installed_programs.sh <case> <build folder> <cmake> <cpack>; ZENDRA_GUI=0 for a build
# without the desktop application. Everything runs on 127.0.0.1 in a temporary folder.
set -euo pipefail

case_name=$1
build=$2
cmake=$3
cpack=$4
gui=${ZENDRA_GUI:-1}

# The real path: the programs name their files by the path the system resolves for them.
work=$(cd "$(mktemp -d "${TMPDIR:-/tmp}/zendra-install-XXXXXX")" && pwd -P)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

install_to() {
    "$cmake" --install "$build" --prefix "$1" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "cmake --install $build --prefix $1"; }
}

# start_service <prefix> <log> [options...]: runs <prefix>/bin/zendra-rewrited on a free port and
# waits until it listens (port= its port) or ends (port= empty, status= its exit status).
start_service() {
    local prefix=$1 log=$2
    shift 2
    "$prefix/bin/zendra-rewrited" --listen 127.0.0.1:0 "$@" </dev/null 2>"$log" &
    local pid=$!
    pids+=("$pid")
    port=
    status=
    # Loading the dictionaries takes a moment; the port is known once the log names it.
    while :; do
        port=$(sed -n 's/.* listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log" | head -n 1)
        if [ -n "$port" ]; then
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            status=0
            wait "$pid" || status=$?
            return 0
        fi
        sleep 0.1
    done
}

# rewrite <prefix> <port> <article>: the installed zendra-cli's rewrite of the article for a new
# task "t", on standard output.
rewrite() {
    local run=$work/run-$2
    mkdir -p "$run/wenjian/t"
    local cli_status=0
    printf '%s' "$3" | "$1/bin/zendra-cli" --run-dir "$run" --service "127.0.0.1:$2" rewrite --task t \
        2>"$work/cli.log" || cli_status=$?
    if [ "$cli_status" -ne 0 ]; then
        cat "$work/cli.log" >&2
        fail "zendra-cli rewrite through $1: exit status $cli_status"
    fi
}

data_files=(dict/jieba.dict.utf8 dict/hmm_model.utf8 dict/user.dict.utf8 dict/idf.utf8 dict/stop_words.utf8
    synonyms/pangu.synonym.txt synonyms/synonyms.txt)
programs=(zendra-rewrited zendra-cli)
if [ "$gui" = 1 ]; then
    programs+=(zendra)
fi

installed_copy_rewrites() {
    local prefix=$work/prefix
    install_to "$prefix"
    local file
    for file in "${programs[@]/#/bin/}" "${data_files[@]/#/share/zendra/}" share/doc/zendra/LICENSE.cppjieba \
        share/doc/zendra/copyright \
        share/doc/zendra/examples/zendra-rewrited.conf lib/systemd/system/zendra-rewrited.service \
        lib/systemd/user/zendra-publish-due.service lib/systemd/user/zendra-publish-due.timer; do
        [ -f "$prefix/$file" ] || fail "cmake --install put no $file into the prefix"
    done
    if [ "$gui" = 1 ]; then
        for file in share/zendra/html.htm share/applications/zendra.desktop \
            share/icons/hicolor/scalable/apps/zendra.svg; do
            [ -f "$prefix/$file" ] || fail "cmake --install put no $file into the prefix"
        done
    fi
    grep -q "^ExecStart=$prefix/bin/zendra-rewrited " "$prefix/lib/systemd/system/zendra-rewrited.service" ||
        fail "the unit does not start the installed program"
    grep -q "^ExecStart=$prefix/bin/zendra-cli publish-due$" "$prefix/lib/systemd/user/zendra-publish-due.service" ||
        fail "the publishing unit does not start the installed zendra-cli"
    if command -v systemd-analyze >/dev/null 2>&1; then
        systemd-analyze verify "$prefix/lib/systemd/system/zendra-rewrited.service" ||
            fail "systemd-analyze verify found faults in the unit"
    fi

    # Moved away from where it was installed, and given a synonym table of one pair and no pangu
    # pairs: only its own data explains a service with one synonym entry that writes 十分 for 非常.
    local moved=$work/moved
    mv "$prefix" "$moved"
    printf '非常>十分\n' >"$moved/share/zendra/synonyms/synonyms.txt"
    : >"$moved/share/zendra/synonyms/pangu.synonym.txt"
    start_service "$moved" "$work/moved.log"
    [ -n "$port" ] || { cat "$work/moved.log" >&2; fail "the moved installation's service did not start"; }
    grep -q ", 1 synonym entries," "$work/moved.log" ||
        { cat "$work/moved.log" >&2; fail "the service did not load the installed synonym table"; }
    local html
    html=$(rewrite "$moved" "$port" "李明认为这个方法非常重要。")
    [[ $html == *这个方法十分重要* && $html == *李明* ]] || fail "unexpected rewrite: $html"

    # The application starts a new run directory with the installed editor page, not its built-in one.
    if [ "$gui" = 1 ]; then
        printf '\n<!-- the installed page -->\n' >>"$moved/share/zendra/html.htm"
        # As root, without the sandbox variable: the program turns the sandbox off itself and says so.
        local sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
        if [ "$(id -u)" -eq 0 ]; then
            sandbox=(-u QTWEBENGINE_DISABLE_SANDBOX)
        fi
        env "${sandbox[@]}" QT_QPA_PLATFORM=offscreen "$moved/bin/zendra" --run-dir "$work/app-run" \
            </dev/null >"$work/app.log" 2>&1 &
        local app=$!
        pids+=("$app")
        # The page is written (renamed into place whole) before the window opens.
        while [ ! -f "$work/app-run/html.htm" ]; do
            kill -0 "$app" 2>/dev/null || { cat "$work/app.log" >&2; fail "zendra ended before writing html.htm"; }
            sleep 0.1
        done
        cmp -s "$moved/share/zendra/html.htm" "$work/app-run/html.htm" ||
            fail "the application did not start the run directory with the installed html.htm"
        if [ "$(id -u)" -eq 0 ]; then
            grep -q "已关闭沙箱运行" "$work/app.log" || { cat "$work/app.log" >&2; fail "zendra did not say it runs without the sandbox as root"; }
            sleep 2
            kill -0 "$app" 2>/dev/null || { cat "$work/app.log" >&2; fail "zendra ended as root without the sandbox variable"; }
        fi
        [ "$(stat -c %a "$work/app-run")" = 700 ] || fail "the run directory zendra made is not its owner's alone"
    fi

    # A program copied away without a share folder beside it falls back to the build tree's copy.
    mkdir -p "$work/lone/bin"
    cp "$moved/bin/zendra-rewrited" "$work/lone/bin/"
    start_service "$work/lone" "$work/lone.log"
    [ -n "$port" ] || { cat "$work/lone.log" >&2; fail "a program without its data folder did not start"; }
    if grep -q ", 1 synonym entries," "$work/lone.log"; then
        fail "a program without its data folder used another installation's data"
    fi
}

broken_data_is_named() {
    local prefix=$work/prefix
    install_to "$prefix"
    local hmm_size
    hmm_size=$(stat -c %s "$prefix/share/zendra/dict/hmm_model.utf8")
    # what | file under share/zendra | how it is broken
    local cases=(
        "removed dictionary|dict/jieba.dict.utf8|remove"
        "dictionary cut in a line|dict/jieba.dict.utf8|cut-line"
        "model cut in half|dict/hmm_model.utf8|cut-half"
        "empty model|dict/hmm_model.utf8|empty"
        "removed user dictionary|dict/user.dict.utf8|remove"
        "folder for the idf table|dict/idf.utf8|folder"
        "empty stop words|dict/stop_words.utf8|empty"
        "removed pangu pairs|synonyms/pangu.synonym.txt|remove"
        "removed synonym table|synonyms/synonyms.txt|remove"
    )
    local n=0 entry what file how copy target
    for entry in "${cases[@]}"; do
        IFS='|' read -r what file how <<<"$entry"
        n=$((n + 1))
        # Hard links share the untouched files; a broken file is always a new one.
        copy=$work/copy-$n
        cp -al "$prefix" "$copy"
        target=$copy/share/zendra/$file
        rm -f "$target"
        case $how in
        cut-line) { head -n 1000 "$prefix/share/zendra/$file"; printf '方法 6'; } >"$target" ;;
        cut-half) head -c $((hmm_size / 2)) "$prefix/share/zendra/$file" >"$target" ;;
        empty) : >"$target" ;;
        folder) mkdir "$target" ;;
        esac
        start_service "$copy" "$copy.log"
        [ -z "$port" ] || fail "$what: the service started"
        # 1 to 125 is the program's own answer; 126 and above mean it could not run or was killed.
        if [ "$status" -eq 0 ] || [ "$status" -gt 125 ]; then
            cat "$copy.log" >&2
            fail "$what: exit status $status"
        fi
        grep -qF "$target" "$copy.log" || { cat "$copy.log" >&2; fail "$what: the message does not name $target"; }
    done
}

# free_port: a port of 127.0.0.1 nobody holds just now.
free_port() {
    command -p python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_app <prefix> <run dir> <log>: the installed zendra, offscreen (app= its pid).
start_app() {
    mkdir -p "$work/tmp"
    TMPDIR=$work/tmp QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=offscreen "$1/bin/zendra" --run-dir "$2" </dev/null >"$3" 2>&1 &
    app=$!
    pids+=("$app")
}

# wait_for <seconds> <what> <command...>: until the command succeeds.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local tries=$((seconds * 10))
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "$what"
        sleep 0.1
    done
}

local_service_starts() {
    [ "$gui" = 1 ] || { echo "no desktop application in this build"; return 0; }
    local prefix=$work/prefix
    install_to "$prefix"
    local port key=local-key-Zq7
    port=$(free_port)
    local run=$work/run
    mkdir -p "$run/wenjian/t"
    printf '[主机]\r\n主机=127.0.0.1\r\n[主端口]\r\n主端口=%s\r\n[备用主机]\r\n备用主机=127.0.0.1\r\n[备用端口]\r\n备用端口=%s\r\n[密钥]\r\n密钥=%s\r\n' \
        "$port" "$port" "$key" >"$run/改写服务.ini"
    chmod 600 "$run/改写服务.ini"

    start_app "$prefix" "$run" "$work/app.log"
    wait_for 60 "zendra did not say it started its service: $(cat "$work/app.log")" \
        grep -q "已启动本机改写服务 127.0.0.1:$port" "$work/app.log"
    local service
    service=$(pgrep -P "$app" -x zendra-rewrited) || fail "no zendra-rewrited runs under zendra"
    [ "$(readlink "/proc/$service/exe")" = "$prefix/bin/zendra-rewrited" ] || fail "the service is not the installed one"
    if tr '\0' ' ' <"/proc/$service/cmdline" | grep -q "$key"; then
        fail "the key is on the service's command line"
    fi
    # The key's file is gone once the service has read it.
    [ -z "$(find "$work/tmp" -path '*zendra-rewrited-*' -name key)" ] || fail "the key file was left behind"
    [ "$(curl -s "http://127.0.0.1:$port/health")" = ok ] || fail "the started service does not answer /health"
    [ "$(curl -s -o /dev/null -w '%{http_code}' -H 'X-Zendra-Key: wrong' --data x "http://127.0.0.1:$port/rewrite")" = 401 ] ||
        fail "the started service takes a wrong key"
    # The installed zendra-cli on the same run directory sends the key of 改写服务.ini.
    local html
    html=$(printf '李明认为这个方法非常重要。' | "$prefix/bin/zendra-cli" --run-dir "$run" rewrite --task t 2>"$work/cli.log") ||
        { cat "$work/cli.log" >&2; fail "zendra-cli could not rewrite through the started service"; }
    [[ $html == *李明* ]] || fail "unexpected rewrite: $html"

    # Killed, zendra runs no destructor: the service still ends with it.
    kill -KILL "$app"
    wait "$app" 2>/dev/null || true
    wait_for 10 "the service outlived the zendra that started it" bash -c "! kill -0 $service 2>/dev/null"
    # A web server that is not a rewrite service holds the port: named, and no service is started.
    local other
    other=$(free_port)
    local python
    python=$(command -pv python3)
    (cd "$work" && exec "$python" -m http.server --bind 127.0.0.1 "$other" >/dev/null 2>&1) &
    pids+=("$!")
    wait_for 10 "the web server did not start" curl -s -o /dev/null "http://127.0.0.1:$other/"
    sed -i "s/主端口=$port/主端口=$other/; s/备用端口=$port/备用端口=$other/" "$run/改写服务.ini"
    start_app "$prefix" "$run" "$work/app2.log"
    wait_for 60 "zendra did not name the other program on the port: $(cat "$work/app2.log")" \
        grep -q "127.0.0.1:$other 上有别的程序在回答，不是改写服务" "$work/app2.log"
    ! pgrep -P "$app" -x zendra-rewrited >/dev/null || fail "zendra started a service on a port another program holds"
    kill "$app"
}

debian_package() {
    "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
    local debs=("$work"/package/zendra_*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        fail "cpack made no single zendra_*.deb: ${debs[*]}"
    fi
    local deb=${debs[0]}

    dpkg-deb -c "$deb" >"$work/contents"
    local file
    for file in "${programs[@]/#/usr/bin/}" "${data_files[@]/#/usr/share/zendra/}" \
        usr/lib/systemd/system/zendra-rewrited.service usr/share/doc/zendra/copyright; do
        grep -q " \./$file\$" "$work/contents" || { cat "$work/contents" >&2; fail "the package holds no $file"; }
    done
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $depends == *libc6* && $depends == *libicu* ]] || fail "Depends lacks the shared libraries: '$depends'"
    # The service reads its language model from sunpinyin-data and does not start without it.
    [[ $depends == *sunpinyin-data* ]] || fail "Depends lacks sunpinyin-data: '$depends'"
    if [ "$gui" = 1 ]; then
        [[ $(dpkg-deb -f "$deb" Recommends) == *fonts-wqy-microhei* ]] || fail "Recommends lacks the fonts"
    fi
    dpkg-deb -e "$deb" "$work/control"
    [ -x "$work/control/postinst" ] || fail "the package has no postinst"

    dpkg-deb -x "$deb" "$work/root"
    grep -q "^ExecStart=/usr/bin/zendra-rewrited " "$work/root/usr/lib/systemd/system/zendra-rewrited.service" ||
        fail "the packaged unit does not start /usr/bin/zendra-rewrited"
    grep -q "^MemoryMax=[0-9]" "$work/root/usr/lib/systemd/system/zendra-rewrited.service" ||
        fail "the packaged unit sets no MemoryMax="
    # Machine-readable (DEP-5), naming the data the package ships with its licence.
    local copyright=$work/root/usr/share/doc/zendra/copyright
    grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$copyright" ||
        fail "the copyright file is not in the machine-readable format"
    local paragraph
    for paragraph in "Files: usr/share/zendra/dict/*|License: Expat" \
        "Files: usr/share/zendra/synonyms/pangu.synonym.txt|License: ISC"; do
        grep -A3 -F "${paragraph%%|*}" "$copyright" | grep -q -F "${paragraph#*|}" ||
            fail "the copyright file does not give ${paragraph%%|*} its licence"
    done
    start_service "$work/root/usr" "$work/package.log"
    [ -n "$port" ] || { cat "$work/package.log" >&2; fail "the unpacked package's service did not start"; }
    local html
    html=$(rewrite "$work/root/usr" "$port" "李明认为这个方法非常重要，他在上海这样说。")
    [[ $html == *李明* && $html == *上海* ]] || fail "unexpected rewrite: $html"
}

case $case_name in
InstalledCopyRewrites) installed_copy_rewrites ;;
BrokenDataIsNamed) broken_data_is_named ;;
LocalServiceStarts) local_service_starts ;;
DebianPackage) debian_package ;;
*) fail "no case $case_name" ;;
esac
echo "ok: $case_name"
