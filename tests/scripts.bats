#!/usr/bin/env bats
# tests/scripts.bats - script/bootstrap, script/test, script/readme and the skip helper, with the commands they call stubbed.
#
# Each test copies the scripts into a scratch project with a small package list
# of its own, and puts stubs of dpkg-query, apt-get, id, sudo, cmake and ctest
# first on PATH. The stubs record how they were called in $calls.
# shellcheck disable=SC2016 # a stub's body is expanded when the stub runs

src=$(cd "$(dirname "$BATS_TEST_FILENAME")/.." && pwd)

setup() {
    project=$BATS_TEST_TMPDIR/project
    stubs=$BATS_TEST_TMPDIR/stubs
    calls=$BATS_TEST_TMPDIR/calls
    mkdir -p "$project/script" "$project/tests" "$stubs"
    cp "$src/script/bootstrap" "$src/script/test" "$src/script/lock" "$project/script/"
    cp "$src/tests/skip.sh" "$project/tests/"
    cat >"$project/script/packages" <<'EOF'
# a fixture
run      cmake
default  libgtest-dev
m32      g++-multilib libc6-dbg:i386
EOF
    : >"$calls"
    # dpkg-query answers from $BATS_TEST_TMPDIR/status: "package status... architecture"
    # lines, one for each architecture it is installed for; a package not listed is
    # unknown to dpkg.
    stub dpkg-query 'pkg=$4; grep "^$pkg " "$BATS_TEST_TMPDIR/status" 2>/dev/null | cut -d" " -f2- | grep . || exit 1'
    stub dpkg 'case $1 in --print-architecture) echo amd64 ;; *) echo i386 ;; esac'
    stub apt-get 'echo "debconf: delaying package configuration, since apt-utils is not installed" >&2
        [ "$1" = install ] && exit "${APT_INSTALL_STATUS:-0}"; exit 0'
    stub id 'echo "${STUB_UID:-0}"'
    stub sudo 'exit 1'
    status_of
    # The machine's own commands, for the tests that need a real one.
    system_path=$PATH
    export PATH="$stubs:$PATH" BATS_TEST_TMPDIR calls
    # CI as the run was given it, for a test that must not skip under CI=true.
    outer_ci=${CI:-}
    unset CI DEMO_SKIP_LOG
}

# stub NAME BODY: a command on PATH that logs its arguments, then runs BODY.
stub() {
    printf '#!/bin/sh\necho "%s $*" >>"$calls"\n%s\n' "$1" "$2" >"$stubs/$1"
    chmod +x "$stubs/$1"
}

# The statuses dpkg reports: every fixture package installed, then the lines given.
status_of() {
    printf '%s\n' "cmake install ok installed amd64" "libgtest-dev install ok installed amd64" \
        "g++-multilib install ok installed amd64" "libc6-dbg:i386 install ok installed i386" \
        >"$BATS_TEST_TMPDIR/status"
    for line in "$@"; do
        sed -i "/^${line%% *} /d" "$BATS_TEST_TMPDIR/status"
    done
    [ $# -eq 0 ] || printf '%s\n' "$@" >>"$BATS_TEST_TMPDIR/status"
}

@test "bootstrap says in one line that nothing is missing, and installs nothing" {
    cd "$project"
    run sh script/bootstrap m32
    [ "$status" -eq 0 ]
    [ "$output" = "bootstrap: nothing to install for m32" ]
    [ "$(grep -c '^apt-get' "$calls")" -eq 0 ]
}

@test "bootstrap takes a package as installed for this machine's architecture or for all, one line an architecture" {
    cd "$project"
    nothing="bootstrap: nothing to install for default"
    install="bootstrap: installing libgtest-dev from Debian's packages, for default: libgtest-dev"
    # ARCHITECTURE:STATE ... | what bootstrap says first. Two lines are how dpkg
    # lists libgtest-dev once libgtest-dev:i386 is there too, in either order: a
    # reader of the first line alone takes the foreign copy for the package.
    for case in "amd64:installed i386:installed|$nothing" "i386:installed amd64:installed|$nothing" \
        "all:installed|$nothing" "i386:installed|$install" "i386:installed amd64:config-files|$install" \
        "amd64:config-files i386:installed|$install"; do
        given=()
        for copy in ${case%%|*}; do
            case ${copy#*:} in
                installed) given+=("libgtest-dev install ok installed ${copy%%:*}") ;;
                config-files) given+=("libgtest-dev deinstall ok config-files ${copy%%:*}") ;;
            esac
        done
        status_of "${given[@]}"
        run sh script/bootstrap default
        echo "${case%%|*}: $output"
        [ "$status" -eq 0 ]
        [ "${lines[0]}" = "${case#*|}" ]
    done
}

@test "bootstrap installs what dpkg only knows of, or has left config files of" {
    cd "$project"
    for state in "unknown ok not-installed" "deinstall ok config-files" "install ok half-installed"; do
        status_of "libc6-dbg:i386 $state"
        : >"$calls"
        run sh script/bootstrap m32
        echo "$state: $output"
        [ "$status" -eq 0 ]
        [ "${lines[0]}" = "bootstrap: installing libc6-dbg:i386 from Debian's packages, for m32: libc6-dbg:i386" ]
        grep -qx 'apt-get install -y -qq libc6-dbg:i386' "$calls"
    done
}

@test "bootstrap keeps apt-get's and debconf's lines to itself when the install works" {
    cd "$project"
    status_of "g++-multilib unknown ok not-installed"
    run sh script/bootstrap m32
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 1 ]
    [[ $output != *debconf* ]]
}

@test "bootstrap fails, and shows why, when apt-get cannot install" {
    cd "$project"
    status_of "g++-multilib unknown ok not-installed"
    APT_INSTALL_STATUS=100 run sh script/bootstrap m32
    [ "$status" -eq 1 ]
    [[ $output == *"bootstrap: failed: apt-get install -y -qq g++-multilib"* ]]
    [[ $output == *debconf* ]]
}

# apt-get as it behaves where Debian's archive cannot be reached: update warns
# and ends 0, or 100 with --error-on=any; an install fetches, and fails, unless
# apt's cache holds the packages ($APT_CACHED), which --print-uris then lists
# none of.
offline_apt() {
    stub apt-get 'case $1 in
        update)
            echo "W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving '"'deb.debian.org'"'" >&2
            echo "W: Some index files failed to download. They have been ignored, or old ones used instead." >&2
            case " $* " in *" --error-on=any "*) ;; *) exit 0 ;; esac
            echo "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving '"'deb.debian.org'"'" >&2
            echo "E: Some index files failed to download. They have been ignored, or old ones used instead." >&2
            exit 100 ;;
        install)
            [ -n "${APT_CACHED:-}" ] && exit 0
            case " $* " in *" --print-uris "*) echo "'"'http://deb.debian.org/debian/pool/main/g/gcc-defaults/g++-multilib_12.2.0-3_amd64.deb' g++-multilib_12.2.0-3_amd64.deb 1234 SHA256:00"'"; exit 0 ;; esac
            echo "E: Failed to fetch http://deb.debian.org/debian/pool/main/g/gcc-defaults/g++-multilib_12.2.0-3_amd64.deb  Temporary failure resolving '"'deb.debian.org'"'" >&2
            exit 100 ;;
    esac'
}

@test "bootstrap says in one line that Debian's archive cannot be reached, and what it has not installed" {
    cd "$project"
    offline_apt
    status_of "g++-multilib unknown ok not-installed" "libgtest-dev unknown ok not-installed"
    run sh script/bootstrap default m32
    echo "$output"
    [ "$status" -eq 1 ]
    [ "$output" = "bootstrap: Debian's archive cannot be reached (Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease Temporary failure resolving 'deb.debian.org'), so nothing is installed for default: libgtest-dev, m32: g++-multilib" ]
    [ "$(grep -c '^apt-get install' "$calls")" -eq "$(grep -c '^apt-get install .*--print-uris' "$calls")" ]
    # What apt's cache holds installs from there, and nothing is fetched.
    : >"$calls"
    APT_CACHED=1 run sh script/bootstrap default m32
    [ "$status" -eq 0 ]
    [ "$output" = "bootstrap: Debian's archive cannot be reached; installing libgtest-dev g++-multilib from apt's cache, for default: libgtest-dev, m32: g++-multilib" ]
    grep -qx 'apt-get install -y -qq --no-download libgtest-dev g++-multilib' "$calls"
}

@test "bootstrap without network, for real: apt-get in a network namespace with no route" {
    # Root's apt-get, kept off the machine's own lists: a scratch folder of lists
    # and archives, through APT_CONFIG.
    [ "$(PATH=$system_path id -u)" -eq 0 ] && PATH=$system_path unshare -n true 2>/dev/null ||
        { [ "$outer_ci" != true ] || { echo "FAIL: root and unshare -n are needed here, and CI=true"; return 1; }
          skip "needs root and a network namespace (unshare -n)"; }
    cd "$project"
    mkdir -p "$BATS_TEST_TMPDIR/apt/lists/partial" "$BATS_TEST_TMPDIR/apt/archives/partial"
    printf 'Dir::State::Lists "%s/apt/lists/";\nDir::Cache::Archives "%s/apt/archives/";\n' \
        "$BATS_TEST_TMPDIR" "$BATS_TEST_TMPDIR" >"$BATS_TEST_TMPDIR/apt/apt.conf"
    echo "demo     a-package-that-no-archive-has" >>script/packages
    APT_CONFIG=$BATS_TEST_TMPDIR/apt/apt.conf PATH=$system_path run unshare -n sh script/bootstrap demo
    echo "$output"
    [ "$status" -eq 1 ]
    [ "${#lines[@]}" -eq 1 ]
    [[ $output == "bootstrap: Debian's archive cannot be reached ("*"), so nothing is installed for demo: a-package-that-no-archive-has" ]]
}

@test "bootstrap names the command each user can type" {
    cd "$project"
    status_of "g++-multilib unknown ok not-installed"
    STUB_UID=1000 run sh script/bootstrap m32
    [ "$status" -eq 1 ]
    [ "$output" = "bootstrap: missing (m32: g++-multilib); install them with: sudo script/bootstrap m32" ]
    [ "$(grep -c '^apt-get' "$calls")" -eq 0 ]
    run sh script/bootstrap --command m32 default
    [ "$output" = "script/bootstrap m32 default" ]
    STUB_UID=1000 run sh script/bootstrap --command m32
    [ "$output" = "sudo script/bootstrap m32" ]
    # Where there is no sudo, root's own su runs it.
    rm "$stubs/sudo"
    ln -s "$(command -v dirname)" "$stubs/dirname"
    STUB_UID=1000 PATH=$stubs run "$(command -v sh)" script/bootstrap --command m32 default
    [ "$output" = "su -c 'script/bootstrap m32 default'" ]
}

@test "bootstrap --check names what is missing without installing it, even as root" {
    cd "$project"
    status_of "libgtest-dev unknown ok not-installed"
    run sh script/bootstrap --check run default
    [ "$status" -eq 1 ]
    [ "$output" = "bootstrap: missing (default: libgtest-dev); install them with: script/bootstrap run default" ]
    [ "$(grep -c '^apt-get' "$calls")" -eq 0 ]
}

@test "bootstrap refuses a part the list does not have" {
    cd "$project"
    run sh script/bootstrap m64
    [ "$status" -eq 2 ]
    [[ $output == *"no part 'm64'"* ]]
}

# A scratch project for script/test: bootstrap stubbed out, ctest's status and
# its skips set by the test.
test_project() {
    printf '#!/bin/sh\nexit 0\n' >"$project/script/bootstrap"
    stub cmake 'exit 0'
    stub ctest 'for line in $CTEST_SKIPS; do echo "$line: the m32 build cannot run" >>"$DEMO_SKIP_LOG"; done
        exit "${CTEST_STATUS:-0}"'
}

@test "script/test ends with the tests' status, after the report of skips" {
    test_project
    for ctest_status in 0 8; do
        CTEST_STATUS=$ctest_status CTEST_SKIPS=skipped run sh "$project/script/test"
        echo "ctest $ctest_status: $output"
        if [ "$ctest_status" -eq 0 ]; then [ "$status" -eq 0 ]; else [ "$status" -ne 0 ]; fi
        [[ $output == *"Skipped on this machine:"*"the m32 build cannot run"* ]]
    done
}

@test "script/test fails when the build fails, before any test runs" {
    test_project
    stub cmake '[ "$1" = --build ] && exit 1; exit 0'
    run sh "$project/script/test"
    [ "$status" -ne 0 ]
    [ "$(grep -c '^ctest' "$calls")" -eq 0 ]
}

@test "script/test passes its arguments on to ctest" {
    test_project
    run sh "$project/script/test" -R layout
    [ "$status" -eq 0 ]
    grep -qx 'ctest --preset default -R layout' "$calls"
}

@test "two script/test at once take turns with the tree, and each reports its own skips" {
    test_project
    # A configure step that says which run it is, and tests that take a while.
    stub cmake '[ "$1" = --preset ] && echo "begin $RUN" >>"$calls"; exit 0'
    stub ctest 'sleep 1; echo "skipped: the $RUN build cannot run" >>"$DEMO_SKIP_LOG"; echo "end $RUN" >>"$calls"'
    RUN=first sh "$project/script/test" >"$BATS_TEST_TMPDIR/first" 2>&1 &
    RUN=second sh "$project/script/test" >"$BATS_TEST_TMPDIR/second" 2>&1 || true
    wait
    cat "$BATS_TEST_TMPDIR/first" "$BATS_TEST_TMPDIR/second" "$calls"
    # The one that waited said so, and neither began before the other had ended.
    [ "$(cat "$BATS_TEST_TMPDIR"/first "$BATS_TEST_TMPDIR"/second | grep -c "^lock: build/default is in use by another run; waiting for it$")" -eq 1 ]
    turns=$(grep -E '^(begin|end) ' "$calls" | tr '\n' ' ')
    [ "$turns" = "begin first end first begin second end second " ] ||
        [ "$turns" = "begin second end second begin first end first " ]
    for run in first second; do
        [[ $(cat "$BATS_TEST_TMPDIR/$run") == *"Skipped on this machine:"$'\n'"  the $run build cannot run" ]]
    done
    # Nothing is left behind: the lock is a file of the build folder, free again.
    flock -n "$project/build/default.lock" true
    [ "$(ls "$project/build")" = default.lock ]
}

@test "run_preset.sh and script/trace take turns with a tree, and a test run under one does not wait for it" {
    preset_project
    cp "$src/script/trace" "$project/script/"
    stub gdb 'exit 0'
    # A build that says when it begins and ends; tests that take a while, and
    # then trace the build they test.
    stub cmake 'case $1 in
        --list-presets) printf "%s\n" "  \"m32\" - 32-bit" ;;
        --build) echo "begin $RUN" >>"$calls"; sleep 0.5; echo "end $RUN" >>"$calls" ;;
        esac'
    stub ctest 'sleep 1; RUN=nested timeout 10 sh script/trace m32; echo "tested $RUN" >>"$calls"'
    cd "$project"
    RUN=tests sh tests/run_preset.sh m32 >"$BATS_TEST_TMPDIR/tests" 2>&1 &
    # The trace starts once the tests' run builds, under the lock.
    for _ in $(seq 100); do
        grep -q "^begin tests" "$calls" && break
        sleep 0.05
    done
    RUN=trace run sh script/trace m32
    wait
    cat "$BATS_TEST_TMPDIR/tests" "$calls"
    echo "$output"
    [ "${lines[0]}" = "lock: build/m32 is in use by another run; waiting for it" ]
    [ "${lines[1]}" = "trace: no program at $project/build/m32/app/inheritance-demo" ]
    [ "$(grep -E '^(begin|end|tested) ' "$calls" | tr '\n' ' ')" = "begin tests end tests begin nested end nested tested tests begin trace end trace " ]
}

@test "script/test reports each missing thing once, and under CI=true as a failure" {
    test_project
    CTEST_SKIPS="skipped skipped" run sh "$project/script/test"
    [ "$(grep -c 'the m32 build cannot run' <<<"$output")" -eq 1 ]
    CI=true CTEST_SKIPS=failed CTEST_STATUS=8 run sh "$project/script/test"
    [ "$status" -ne 0 ]
    [[ $output == *"Failed, since with CI=true nothing may be skipped:"*"the m32 build cannot run"* ]]
    [[ $output != *"Skipped on this machine"* ]]
}

@test "skip.sh skips with the install command, and fails under CI=true" {
    cd "$project"
    log=$BATS_TEST_TMPDIR/skips
    DEMO_SKIP_LOG=$log run sh tests/skip.sh "the m32 build cannot run" m32
    [ "$status" -eq 77 ]
    [ "$output" = "SKIP: the m32 build cannot run; install it with: script/bootstrap m32" ]
    CI=true DEMO_SKIP_LOG=$log STUB_UID=1000 run sh tests/skip.sh "the m32 build cannot run" m32
    [ "$status" -eq 1 ]
    [ "$output" = "FAIL: the m32 build cannot run; install it with: sudo script/bootstrap m32 (with CI=true nothing may be skipped)" ]
    [ "$(cat "$log")" = "skipped: the m32 build cannot run; install it with: script/bootstrap m32
failed: the m32 build cannot run; install it with: sudo script/bootstrap m32" ]
}

@test "bootstrap with no part takes every part but the benchmark's and CI's, the README's drawing too" {
    cd "$project"
    printf '%s\n' "bench    hyperfine" "ci       shellcheck" "readme   graphviz" >>script/packages
    status_of "g++-multilib unknown ok not-installed" "hyperfine unknown ok not-installed" \
        "shellcheck unknown ok not-installed" "graphviz unknown ok not-installed"
    run sh script/bootstrap --check
    [ "$status" -eq 1 ]
    [ "$output" = "bootstrap: missing (m32: g++-multilib, readme: graphviz); install them with: script/bootstrap" ]
}

@test "skip.sh --need runs the command when the tool is there, and skips naming it when not" {
    cd "$project"
    stub present-tool 'exit 0'
    run sh tests/skip.sh --need present-tool m32 "the check" -- sh -c 'echo ran; exit 3'
    [ "$status" -eq 3 ]
    [ "$output" = ran ]
    run sh tests/skip.sh --need absent-tool m32 "the check" -- sh -c 'echo ran'
    [ "$status" -eq 77 ]
    [ "$output" = "SKIP: the check cannot run: absent-tool is missing; install it with: script/bootstrap m32" ]
}

@test "skip.sh --need names every missing tool, and each part that installs them once" {
    cd "$project"
    stub present-tool 'exit 0'
    run sh tests/skip.sh --need absent-one m32 --need present-tool default --need absent-two m32 \
        --need absent-three default "the check" -- sh -c 'echo ran'
    [ "$status" -eq 77 ]
    [ "$output" = "SKIP: the check cannot run: absent-one, absent-two and absent-three are missing; install it with: script/bootstrap m32 default" ]
    run sh tests/skip.sh --need present-tool m32 --need present-tool default "the check"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "packages_test.sh fails a lookup whose part does not install the tool, wherever the lookup is" {
    # It runs with the real dpkg, which it asks which package holds each tool.
    cp "$src/tests/packages_test.sh" "$project/tests/"
    cp "$src/script/packages" "$project/script/"
    # c++filt comes with binutils, which g++ brings only through gcc-12.
    printf '%s\n' 'sh tests/skip.sh --need c++filt run a-check || exit' >"$project/tests/right.sh"
    PATH=$system_path run bash "$project/tests/packages_test.sh" "$project"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ $output == *"c++filt: from binutils, which part run installs (g++ -> "*" -> binutils)"* ]]
    # Graphviz does not bring gdb: a lookup naming part readme for it is wrong, in
    # a shell script as in a Python string.
    for wrong in "sh tests/skip.sh --need gdb readme a-check" 'lookups = ("--need gdb readme",)'; do
        printf '%s\n' "$wrong" >"$project/script/wrong"
        PATH=$system_path run bash "$project/tests/packages_test.sh" "$project"
        echo "$wrong: $output"
        [ "$status" -eq 1 ]
        [[ $output == *"FAIL: gdb ("*") comes from no package that part readme"* ]]
    done
}

# run_preset.sh with a cmake whose configure step works or fails as the test
# says, and a ctest that ends with the status the test gives.
preset_project() {
    cp "$src/tests/run_preset.sh" "$project/tests/"
    stub cmake 'if [ "$1" = --preset ] && [ -n "${CONFIGURE_FAILS:-}" ]; then
        printf "%s\n" "-- Configuring incomplete" "CMake Error at cmake/linux-i686.cmake:2 (set):" \
            "  The C compiler \"gcc\" is not able to compile a" "  simple test program." >&2
        exit 1
    fi
    exit 0'
    stub ctest 'exit "${CTEST_STATUS:-0}"'
}

@test "run_preset.sh configures once, then builds and ends with its tests' status, its log gone" {
    preset_project
    cd "$project"
    # Its configure step's log is gone by the time its tests run, as when it is skipped.
    mkdir "$BATS_TEST_TMPDIR/tmp"
    for ctest_status in 0 8; do
        : >"$calls"
        TMPDIR=$BATS_TEST_TMPDIR/tmp CTEST_STATUS=$ctest_status run sh tests/run_preset.sh m32
        [ "$status" -eq "$ctest_status" ]
        [ "$(cat "$calls")" = "cmake --preset m32 --fresh
cmake --build --preset m32
ctest --preset m32" ]
        [ -z "$(ls "$BATS_TEST_TMPDIR/tmp")" ]
    done
    TMPDIR=$BATS_TEST_TMPDIR/tmp CONFIGURE_FAILS=1 run sh tests/run_preset.sh m32
    [ "$status" -eq 77 ]
    [ -z "$(ls "$BATS_TEST_TMPDIR/tmp")" ]
}

@test "run_preset.sh configures afresh only a tree whose configure step never finished" {
    preset_project
    cd "$project"
    CONFIGURE_FAILS=1 run sh tests/run_preset.sh m32
    [ "$status" -eq 77 ]
    grep -qx "cmake --preset m32 --fresh" "$calls"
    mkdir -p build/m32
    : >build/m32/build.ninja
    : >"$calls"
    run sh tests/run_preset.sh m32
    [ "$status" -eq 0 ]
    [ "$(head -n 1 "$calls")" = "cmake --preset m32" ]
}

@test "run_preset.sh skips a build that cannot be set up, with CMake's reason, and fails under CI=true" {
    preset_project
    cd "$project"
    status_of "libc6-dbg:i386 deinstall ok config-files"
    CONFIGURE_FAILS=1 run sh tests/run_preset.sh m32
    [ "$status" -eq 77 ]
    [ "${lines[-1]}" = "SKIP: the m32 build cannot be set up here: The C compiler \"gcc\" is not able to compile a simple test program; install it with: script/bootstrap m32" ]
    [ "$(grep -c '^ctest' "$calls")" -eq 0 ]
    CI=true CONFIGURE_FAILS=1 run sh tests/run_preset.sh m32
    [ "$status" -eq 1 ]
    [[ ${lines[-1]} == "FAIL: the m32 build cannot be set up here: The C compiler \"gcc\" is not able to compile a simple test program; install it with: script/bootstrap m32 (with CI=true nothing may be skipped)" ]]
    # With the part's packages all there, installing would change nothing: no install is offered.
    status_of
    CONFIGURE_FAILS=1 run sh tests/run_preset.sh m32
    [ "$status" -eq 77 ]
    [ "${lines[-1]}" = "SKIP: the m32 build cannot be set up here: The C compiler \"gcc\" is not able to compile a simple test program" ]
}

@test "run_preset.sh builds a build whose programs this machine cannot run, runs only the tests that read it, and says why" {
    preset_project
    cd "$project"
    mkdir -p build/m32
    : >build/m32/build.ninja
    printf '%s\n' "DEMO_RUNS_HERE:INTERNAL=FALSE" \
        "DEMO_RUNS_HERE_REASON:INTERNAL=cannot execute binary file: Exec format error" \
        >build/m32/CMakeCache.txt
    for ci in "" true; do
        : >"$calls"
        CI=$ci run sh tests/run_preset.sh m32
        grep -qx "cmake --build --preset m32" "$calls"
        [ "$(grep '^ctest' "$calls")" = "ctest --preset m32 -L ^static\$" ]
    done
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "FAIL: the m32 build's other tests cannot run here: this machine cannot run its programs (cannot execute binary file: Exec format error) (with CI=true nothing may be skipped)" ]
    CI="" run sh tests/run_preset.sh m32
    [ "$status" -eq 77 ]
    [ "${lines[-1]}" = "SKIP: the m32 build's other tests cannot run here: this machine cannot run its programs (cannot execute binary file: Exec format error)" ]
    # A test that reads the build and fails fails the build's test, before any skip.
    CTEST_STATUS=8 run sh tests/run_preset.sh m32
    [ "$status" -eq 8 ]
    [[ $output != *SKIP* ]]
    # A machine that runs them goes on to the tests.
    sed -i 's/=FALSE$/=TRUE/' build/m32/CMakeCache.txt
    run sh tests/run_preset.sh m32
    [ "$status" -eq 0 ]
    [ "$(tail -n 1 "$calls")" = "ctest --preset m32" ]
}

# A PATH of the stubs and the few tools script/trace needs besides them.
trace_path() {
    local tool
    for tool in sh dirname basename mktemp rm sed grep tr cat awk mkdir flock tail; do
        ln -sf "$(command -v "$tool")" "$stubs/$tool"
    done
    cp "$src/script/trace" "$project/script/"
}

@test "script/trace names what is missing and the command that installs it, from any folder" {
    trace_path
    cd /
    PATH=$stubs run sh "$project/script/trace" m32
    [ "$status" -eq 77 ]
    [ "$output" = "SKIP: script/trace cannot run: gdb is missing; install it with: $project/script/bootstrap default" ]
    CI=true PATH=$stubs run sh "$project/script/trace" m32
    [ "$status" -eq 1 ]
    [[ $output == "FAIL: script/trace cannot run: gdb is missing; "*"(with CI=true nothing may be skipped)" ]]
    stub gdb 'exit 0'
    stub cmake '[ "$1" = --list-presets ] && printf "%s\n" "Available configure presets:" "" "  \"default\" - This host" "  \"m32\"     - 32-bit"'
    PATH=$stubs run sh "$project/script/trace" m33
    [ "$status" -eq 1 ]
    [ "$output" = "trace: no configure preset 'm33'; there are: default m32 " ]
    # The preset's build runs in the project's root, whatever the folder it is called from.
    stub cmake '[ "$1" = --list-presets ] && printf "%s\n" "  \"m32\" - 32-bit"; pwd >>"$calls"; exit 0'
    PATH=$stubs run sh "$project/script/trace" m32
    [ "$status" -eq 1 ]
    [ "$output" = "trace: no program at $project/build/m32/app/inheritance-demo" ]
    grep -qx "cmake --build --preset m32 --target inheritance-demo" "$calls"
    [ "$(grep -cx "$project" "$calls")" -ge 2 ]
    # A build whose configure step found that this machine cannot run its programs.
    mkdir -p "$project/build/m32"
    printf '%s\n' "DEMO_RUNS_HERE:INTERNAL=FALSE" "DEMO_RUNS_HERE_REASON:INTERNAL=cannot execute binary file: Exec format error" \
        >"$project/build/m32/CMakeCache.txt"
    PATH=$stubs run sh "$project/script/trace" m32
    [ "$status" -eq 1 ]
    [ "$output" = "trace: this machine cannot run the m32 build's programs (cannot execute binary file: Exec format error)" ]
}

# A scratch project for script/readme: its README, presets and pictures, no
# mistake programs, and the tools it looks up stubbed. cmake cannot configure
# (no compiler), unless the test stubs it again.
readme_project() {
    cp -r "$src/script/readme" "$src/script/facts.py" "$src/script/classes_gdb.py" "$src/script/demo" \
        "$src/script/trace_report.py" "$project/script/"
    cp "$src/CMakePresets.json" "$src/README.md" "$project/"
    mkdir -p "$project/mistakes" "$project/pictures" "$project/variants"
    cp "$src/pictures/dog.dot" "$src/pictures/dog.svg" "$project/pictures/"
    # The catalogue of variants, which the README lists, and their pages and pictures.
    cp "$src"/variants/*.patch "$src"/variants/*.md "$src"/variants/*.dot "$src"/variants/*.svg "$project/variants/"
    local tool
    for tool in gdb llvm-nm llvm-objdump llvm-undname c++filt dot; do stub "$tool" 'exit 0'; done
    stub cmake '[ "$1" = --preset ] || exit 0
        printf "%s\n" "CMake Error at CMakeLists.txt:2 (project):" "  No CMAKE_CXX_COMPILER could be found." >&2
        exit 1'
}

# The README and pictures of the scratch project, and its variants' pages and
# pictures, are still the ones it was given.
unchanged() {
    cmp "$project/README.md" "$src/README.md" && cmp "$project/pictures/dog.dot" "$src/pictures/dog.dot" &&
        cmp "$project/pictures/dog.svg" "$src/pictures/dog.svg" || return 1
    local file
    for file in "$project"/variants/*; do
        cmp "$file" "$src/variants/${file##*/}" || return 1
    done
}

@test "script/readme --check skips the facts of a build that cannot be set up, fails under CI=true, and the write is refused" {
    readme_project
    cd "$project"
    run python3 script/readme --check
    [ "$status" -eq 77 ]
    [[ ${lines[-1]} == "SKIP: readme.facts left unchecked: "*"the m32 build cannot be set up here: No CMAKE_CXX_COMPILER could be found"*")" ]]
    # An install is offered for the builds whose packages are not all here.
    status_of "g++-multilib deinstall ok config-files"
    run python3 script/readme --check
    [ "$status" -eq 77 ]
    [[ ${lines[-1]} == "SKIP: readme.facts left unchecked: "*"); install it with: script/bootstrap m32" ]]
    CI=true run python3 script/readme --check
    [ "$status" -eq 1 ]
    [[ ${lines[-1]} == "FAIL: readme.facts left unchecked: "*"(with CI=true nothing may be skipped)" ]]
    run python3 script/readme
    [ "$status" -eq 1 ]
    [[ $output == "readme: cannot write the README's facts without these builds: "*"the msabi build cannot be set up here"* ]]
    unchanged
}

@test "script/readme configures anew a build tree made from other sources, for another generator or without a cache" {
    readme_project
    cd "$project"
    mkdir -p build/default build/m32 build/mingw build/asan
    printf '%s\n' "CMAKE_HOME_DIRECTORY:INTERNAL=$project" "CMAKE_GENERATOR:INTERNAL=Ninja" >build/default/CMakeCache.txt
    printf '%s\n' "CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere" "CMAKE_GENERATOR:INTERNAL=Ninja" >build/m32/CMakeCache.txt
    printf '%s\n' "CMAKE_HOME_DIRECTORY:INTERNAL=$project" "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" \
        >build/mingw/CMakeCache.txt
    touch build/default/build.ninja build/m32/build.ninja build/asan/build.ninja
    run python3 script/readme --check
    [[ $output == *"readme: build/m32 was configured from the sources in /elsewhere: configuring it anew"* ]]
    [[ $output == *"readme: build/mingw was configured for Unix Makefiles, not Ninja: configuring it anew"* ]]
    [[ $output == *"readme: build/asan has no CMakeCache.txt: configuring it anew"* ]]
    local preset
    for preset in m32 mingw asan; do grep -qx "cmake --preset $preset --fresh" "$calls"; done
    # A tree never configured is configured as usual, one that is fine only built.
    grep -qx "cmake --preset msabi" "$calls"
    [ "$(grep -c "^cmake --preset default" "$calls")" -eq 0 ]
    grep -q "^cmake --build --preset default" "$calls"
}

@test "script/readme refuses a read-only README or a marker out of place in one line, before it builds anything" {
    readme_project
    cd "$project"
    chmod 444 README.md
    run python3 script/readme
    [ "$status" -eq 1 ]
    [ "$output" = "readme: README.md is read-only, so nothing is written; chmod u+w README.md lets it be" ]
    [ "$(stat -c %a README.md)" = 444 ]
    chmod 644 README.md
    # A variant's picture is written with the README: read-only, it stops the write too.
    local picture
    picture=$(find variants -name '*.svg' | sort | head -n 1)
    [ -n "$picture" ]
    chmod 444 "$picture"
    run python3 script/readme
    [ "$status" -eq 1 ]
    [ "$output" = "readme: $picture is read-only, so nothing is written; chmod u+w $picture lets it be" ]
    chmod 644 "$picture"
    # The closing marker of the first block gone: the write would take the prose after it.
    line=$(grep -n -m 1 -x '<!-- /readme -->' README.md | cut -d: -f1)
    sed -i "${line}d" README.md
    for mode in "" --check; do
        run python3 script/readme ${mode:+"$mode"}
        [ "$status" -eq 1 ]
        [[ $output =~ ^"readme: README.md:"[0-9]+": 'output' has no closing marker before "[^$'\n']*$ ]]
    done
    sed -i "${line}i <!-- /readme -->" README.md
    unchanged
    [ "$(grep -c "^cmake" "$calls")" -eq 0 ]
}

@test "script/readme without Graphviz writes nothing, in one line that names it and its install, before it builds" {
    readme_project
    cd "$project"
    rm "$stubs/dot"
    # A PATH of the stubs and the few tools the run needs: Graphviz's dot is not on it.
    local tool
    for tool in sh dirname; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
    ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$stubs/python3"
    PATH=$stubs run python3 script/readme
    [ "$status" -eq 77 ]
    [ "$output" = "SKIP: script/readme cannot run: dot is missing; install it with: script/bootstrap readme" ]
    CI=true PATH=$stubs run python3 script/readme
    [ "$status" -eq 1 ]
    [ "$output" = "FAIL: script/readme cannot run: dot is missing; install it with: script/bootstrap readme (with CI=true nothing may be skipped)" ]
    unchanged
    [ "$(grep -c "^cmake" "$calls")" -eq 0 ]
}

@test "an interrupt or a TERM ends script/readme in one line, and the debuggers it started with it" {
    readme_project
    cd "$project"
    stub cmake 'exit 0'
    stub gdb 'echo $$ >>"$BATS_TEST_TMPDIR/gdb.pids"; exec sleep 30'
    # Each build's tree and program, as a build leaves them, for the debugger to read.
    local preset
    for preset in default m32 mingw msabi clang asan; do
        mkdir -p "build/$preset/app"
        : >"build/$preset/app/inheritance-demo"
        : >"build/$preset/build.ninja"
        printf '%s\n' "CMAKE_HOME_DIRECTORY:INTERNAL=$project" "CMAKE_GENERATOR:INTERNAL=Ninja" \
            >"build/$preset/CMakeCache.txt"
    done
    # Job control, so that the run in the background takes interrupts as in a terminal.
    set -m
    local signal status pid
    for signal in INT:130 TERM:143; do
        : >"$BATS_TEST_TMPDIR/gdb.pids"
        python3 script/readme --check >"$BATS_TEST_TMPDIR/said" 2>&1 &
        pid=$!
        # Each build's gdb has started: one a build.
        for _ in $(seq 100); do
            [ "$(wc -l <"$BATS_TEST_TMPDIR/gdb.pids")" -lt 6 ] || break
            sleep 0.05
        done
        [ "$(wc -l <"$BATS_TEST_TMPDIR/gdb.pids")" -eq 6 ]
        kill -s "${signal%:*}" "$pid"
        status=0
        wait "$pid" || status=$?
        echo "$signal: $status $(cat "$BATS_TEST_TMPDIR/said")"
        [ "$status" -eq "${signal#*:}" ]
        [ "$(cat "$BATS_TEST_TMPDIR/said")" = "readme: stopped by SIG${signal%:*}; nothing is written" ]
        while read -r pid; do
            if kill -0 "$pid" 2>/dev/null; then
                echo "gdb $pid runs on"
                xargs kill <"$BATS_TEST_TMPDIR/gdb.pids" 2>/dev/null
                return 1
            fi
        done <"$BATS_TEST_TMPDIR/gdb.pids"
    done
    unchanged
}

@test "script/trace --json prints the debugger's records, and without it their report" {
    trace_path
    ln -sf "$(command -v timeout)" "$stubs/timeout"
    # A debugger that writes records. (Its first run, which only loads the
    # program, has no file to write.)
    stub gdb '[ -n "${TRACE_RECORDS:-}" ] || exit 0
        echo "{\"from\": \"records\"}" >"$TRACE_RECORDS"'
    : >"$project/program"
    PATH=$stubs run sh "$project/script/trace" --json --program "$project/program"
    [ "$status" -eq 0 ]
    [ "$output" = '{"from": "records"}' ]
    # The report is its printer's (python3 -B script/trace_report.py PROGRAM
    # RECORDS), of those records and that program; the static reader's tools are there.
    stub llvm-nm 'exit 0'
    stub llvm-undname 'exit 0'
    stub python3 'echo "the report of $3: $(cat "$4")"'
    PATH=$stubs run sh "$project/script/trace" --program "$project/program"
    [ "$status" -eq 0 ]
    [ "$output" = "the report of $project/program: {\"from\": \"records\"}" ]
    # A printer that cannot print: its last line, once.
    stub python3 'echo "Traceback" >&2; echo "the records are not of this program'"'"'s facts: a table at X" >&2; exit 1'
    PATH=$stubs run sh "$project/script/trace" --program "$project/program"
    [ "$status" -eq 1 ]
    [ "$output" = "trace: the records are not of this program's facts: a table at X" ]
}

@test "script/trace ends in one line, at once, when stdout is closed, the program is none, or the build is another tree's" {
    trace_path
    stub cmake '[ "$1" = --list-presets ] && printf "%s\n" "  \"m32\" - 32-bit"; exit 0'
    # stdout closed: said before anything runs.
    PATH=$stubs run sh -c '"$0" m32 >&-' "$project/script/trace"
    [ "$status" -eq 1 ]
    [ "$output" = "trace: standard output is closed: there is nowhere to write the trace" ]
    [ ! -s "$calls" ]
    # A build folder that another clone configured, copied here.
    mkdir -p "$project/build/m32"
    echo "CMAKE_HOME_DIRECTORY:INTERNAL=$BATS_TEST_TMPDIR/other-clone" >"$project/build/m32/CMakeCache.txt"
    mkdir "$BATS_TEST_TMPDIR/other-clone"
    stub gdb 'exit 0'
    PATH=$stubs run sh "$project/script/trace" m32
    [ "$status" -eq 1 ]
    [ "$output" = "trace: build/m32 belongs to another tree, $BATS_TEST_TMPDIR/other-clone; configure it for this one: cd $project && cmake --preset m32 --fresh" ]
    [ "$(grep -c -- --build "$calls")" -eq 0 ]
    # A program that is not one, as the real gdb reads it.
    rm "$stubs/gdb"
    ln -s "$(PATH=$system_path command -v gdb)" "$stubs/gdb"
    head -c 4096 /dev/urandom >"$BATS_TEST_TMPDIR/junk"
    PATH=$stubs run sh "$project/script/trace" --program "$BATS_TEST_TMPDIR/junk"
    [ "$status" -eq 1 ]
    [ "$output" = "trace: gdb cannot load the program: \"$BATS_TEST_TMPDIR/junk\": not in executable format: file format not recognized" ]
    # Under Wine it is said before Wine is asked for anything.
    PATH=$stubs run sh "$project/script/trace" --program "$BATS_TEST_TMPDIR/junk" --wine "$BATS_TEST_TMPDIR/prefix"
    [ "$status" -eq 1 ]
    [ "$output" = "trace: gdb cannot load the program: \"$BATS_TEST_TMPDIR/junk\": not in executable format: file format not recognized" ]
    [ ! -e "$BATS_TEST_TMPDIR/prefix" ]
}

# A scratch project in which script/trace traces a Windows program through a
# Wine launcher of the test's: the launcher makes no prefix, and for the
# debugger stub's run it records its process and runs BODY (its arguments are
# PREFIX winedbg --gdb --no-start --port PORT PROGRAM). gdb loads any program,
# and gives the port from Python; with a script to run, it is the real one.
# Called again, it only puts another launcher in place.
wine_stub() {
    local tool
    if [ ! -e "$stubs/sh" ]; then
        trace_path
        for tool in sleep date head timeout; do ln -sf "$(command -v "$tool")" "$stubs/$tool"; done
        cp "$src/script/trace.py" "$project/script/"
    fi
    mkdir -p "$project/cmake"
    printf '#!/bin/sh\n[ "${2:-}" = winedbg ] || exit 0\necho $$ >>"%s"\n%s\n' \
        "$BATS_TEST_TMPDIR/stub.pids" "$1" >"$project/cmake/wine-run.sh"
    stub gdb 'case "$*" in
        *" -x "*) exec '"$(PATH=$system_path command -v gdb)"' "$@" ;;
        *socket*) exec '"$(python3 -c 'import sys; print(sys.executable)')"' -c "import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])" ;;
    esac'
    stub wine 'exit 0'
    : >"$project/program.exe"
    : >"$BATS_TEST_TMPDIR/stub.pids"
}

# Runs script/trace on the Windows program; $elapsed is how long it took, in
# seconds. (Each test shows what it said, for when a check fails.)
trace_windows() {
    local start=$SECONDS
    PATH=$stubs run sh "$project/script/trace" --program "$project/program.exe" --wine "$BATS_TEST_TMPDIR/prefix"
    elapsed=$((SECONDS - start))
}

# No process of the stub runs on once the trace has ended.
stub_gone() {
    local pid state
    while read -r pid; do
        state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
        [ "${state%% *}" = Z ] && continue
        echo "the stub's process $pid runs on"
        kill -KILL "$pid"
        return 1
    done <"$BATS_TEST_TMPDIR/stub.pids"
    [ -s "$BATS_TEST_TMPDIR/stub.pids" ]
}

@test "script/trace ends in one line, at once, when Wine's debugger stub ends before it listens" {
    wine_stub 'echo "wine: could not load kernel32.dll, status c0000135"; exit 1'
    # Waited for, it would take the whole bound.
    DEMO_STUB_WAIT=60 trace_windows
    echo "status $status after $elapsed s: $output"
    [ "$status" -eq 1 ]
    [ "$output" = "trace: Wine's debugger stub ended before it listened; Wine said: wine: could not load kernel32.dll, status c0000135" ]
    [ "$elapsed" -lt 10 ]
    stub_gone
}

@test "script/trace ends in one line, in a bounded time, and ends the stub, when Wine's debugger stub hangs" {
    # A stub that never listens: after the bound.
    wine_stub 'echo "0024:err:winedbg: still starting"; exec sleep 600'
    DEMO_STUB_WAIT=2 trace_windows
    echo "status $status after $elapsed s: $output"
    [ "$status" -eq 1 ]
    [[ $output =~ ^"trace: Wine's debugger stub did not listen in the "[2-9]" s it was waited for; Wine said: 0024:err:winedbg: still starting"$ ]]
    [ "$elapsed" -lt 15 ]
    stub_gone
    # A stub that takes gdb's connection and never answers: after gdb's own
    # timeouts, one a packet it tries (5 s each, 70 s in all; here 1 s each).
    wine_stub 'exec '"$(python3 -c 'import sys; print(sys.executable)')"' -c "import socket, sys, time
s = socket.socket(); s.bind((\"127.0.0.1\", int(sys.argv[1]))); s.listen(); c = s.accept(); time.sleep(600)" "$6"'
    DEMO_STUB_REPLY_WAIT=1 trace_windows
    echo "status $status after $elapsed s: $output"
    [ "$status" -eq 1 ]
    [[ $output =~ ^"trace: the debugger could not follow the run; gdb: winedbg does not answer ("[^$'\n']*"): Wine could not start the program; Wine said: "[^$'\n']*$ ]]
    [ "$elapsed" -lt 30 ]
    stub_gone
}

@test "binary_test.sh names the first line of the output that differs from the nine, and what the nine have there" {
    # The probe's one fact that the output case reads, as its object holds it.
    printf '@@LAYOUT printed-apart=0000000016;' >"$BATS_TEST_TMPDIR/layout.o"
    nine='alien evil spider cyborg\nrata rata xsy xsy\ndog\nhau hau\ncat\nmiau nyau\nI am TestInterf()\n0x20 0x10\nI am Dog()\n'
    # What the program writes | the one line that the test says.
    cases=(
        "$nine|"
        'alien evil spider cyborg\nrata rata xsy xsy\ndog\nhau hau\nzzz\ncat\nmiau nyau\nI am TestInterf()\n0x20 0x10\nI am Dog()\n|line 5 is "zzz$", expected "cat$"'
        'alien evil spider cyborg\nrata rata xsy xsy\ndog\nhau hau\ncat\nmiau nyau\nI am TestInterf()\n0x20 0x10\n|line 9 is missing, expected "I am Dog()$"'
        "${nine}zzz\\n|line 10 is \"zzz\$\", expected no line"
    )
    for case in "${cases[@]}"; do
        printf '#!/bin/sh\nprintf '"'%s'"'\n' "${case%%|*}" >"$stubs/program"
        chmod +x "$stubs/program"
        run bash "$src/tests/binary_test.sh" output --layout "$BATS_TEST_TMPDIR/layout.o" -- "$stubs/program"
        echo "$case: status $status: $output"
        said=$(grep -c 'differs from the nine lines' <<<"$output" || true)
        if [ -z "${case#*|}" ]; then
            [ "$status" -eq 0 ] && [ "$said" -eq 0 ]
        else
            [ "$status" -ne 0 ]
            [ "$(grep -c "FAIL \[output\]: stdout differs from the nine lines: ${case#*|}\$" <<<"$output")" -eq 1 ]
        fi
    done
}
