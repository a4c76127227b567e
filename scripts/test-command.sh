# What scripts/run-tests.sh does with each build's tests, sourced by it, and by the tests of the
# command itself (tests/Scripts), which try it on a small tree of stand-ins.

# zentrak_clear_test_environment: unsets the variables that change which tests the runners run or
# how they run them, so that the command runs the same tests whatever the environment says.
zentrak_clear_test_environment() {
    local variable
    for variable in $(compgen -e); do
        case $variable in
            # GoogleTest: the filter, shards, repeats, shuffling, what a failure does, output files.
            GTEST_* | TESTBRIDGE_* | XML_OUTPUT_FILE | TEST_PREMATURE_EXIT_FILE) ;;
            # pytest's options and plugins; Python's module path, warnings, optimisation, start-up.
            PYTEST_* | PYTHON*) ;;
            # CTest's own: jobs, timeouts, what no tests means, the configuration a test runs in.
            CTEST_* | CMAKE_CONFIG_TYPE | DASHBOARD_TEST_FROM_CTEST) ;;
            # What the sanitizers report and whether they stop the program.
            ASAN_OPTIONS | UBSAN_OPTIONS | TSAN_OPTIONS | LSAN_OPTIONS | MSAN_OPTIONS) ;;
            # libusb's log level (it overrides the program's own), the simulated bus and the
            # libraries loaded into every program, GLib's debugging in umockdev.
            LIBUSB_DEBUG | UMOCKDEV_* | LD_PRELOAD | LD_LIBRARY_PATH | G_DEBUG | G_MESSAGES_DEBUG) ;;
            # Wine's prefix, architecture, debug channels and DLL overrides: each case makes its own.
            WINE*) ;;
            # The compilers and flags a build configured for the first time would take.
            CC | CXX | CFLAGS | CXXFLAGS | CPPFLAGS | LDFLAGS | CMAKE_TOOLCHAIN_FILE) ;;
            *) continue ;;
        esac
        unset "$variable"
    done
}

# zentrak_test_jobs: how many tests of a build run at once: as many as the machine has cores, at
# least two (most wait on simulated devices).
zentrak_test_jobs() {
    local cores
    cores=$(nproc)
    echo $((cores >= 2 ? cores : 2))
}

# The CTest labels (tests/CMakeLists.txt) a build must have tests of; fewer means the tree was
# configured without them, and a run of the rest would pass for a run of all.
zentrak_required_kinds() {   # BUILD
    case $1 in
        plain) echo unit usb view end-to-end package windows docs ;;
        fuzz) echo fuzz ;;
        *) echo unit usb view end-to-end ;;
    esac
}

zentrak_check_test_kinds() {   # BUILD DIR: every kind the build must have is in its test list
    local kind missing=()
    for kind in $(zentrak_required_kinds "$1"); do
        [ "$(cd "$2" && ctest -N -L "^$kind\$" | grep -c '^ *Test *#')" -gt 0 ] || missing+=("$kind")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "error: the $1 build has no tests labelled ${missing[*]} ($(cd "$2" && ctest -N | tail -n 1)): see its CMakeCache.txt" >&2
    return 1
}

# zentrak_run_build_tests BUILD DIR [ctest arguments...]: every test of the build in DIR, its results
# in DIR/ctest-results.xml; fails when a test fails or the build lacks a kind of test it must have.
zentrak_run_build_tests() {
    local build=$1 dir=$2 status=0
    shift 2
    rm -f "$dir/ctest-results.xml"
    zentrak_check_test_kinds "$build" "$dir" || status=1
    # In the background, waited for: a signal's trap (zentrak_stop_on_signals) runs at once, not
    # once ctest has ended.
    (cd "$dir" && ctest -j "$(zentrak_test_jobs)" --output-on-failure --no-tests=error --timeout 600 \
                        --output-junit "$dir/ctest-results.xml" "$@") &
    wait $! || status=1
    return $status
}

# zentrak_stop_descendants PID: sends TERM to every process below PID, the deepest first.
zentrak_stop_descendants() {
    local child
    for child in $(pgrep -P "$1"); do
        zentrak_stop_descendants "$child"
        kill -TERM "$child" 2>/dev/null || true
    done
}

# zentrak_stop_on_signals: a TERM or HUP sent to the command alone (timeout's, a CI step's, a closed
# terminal's) ends what it started too: no ctest and no test goes on without it, under an X server
# that has gone, holding the checkout's lock. So does Ctrl-C, which a command started in the
# background, as ctest is, would not see.
zentrak_stop_on_signals() {
    trap 'zentrak_stop_descendants $$; exit 130' INT
    trap 'zentrak_stop_descendants $$; exit 143' TERM
    trap 'zentrak_stop_descendants $$; exit 129' HUP
}
