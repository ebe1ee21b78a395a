# The sanitizer build's folder and run-time settings, for tools/sanitize.sh and
# tools/soak (sourced; $top is the source folder).
build=${QUORVEL_SANITIZE_BUILD_DIR:-$top/build-sanitize}

# Configures and builds Quorvel and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in $build.
build_sanitized() {
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON >/dev/null
    ninja -C "$build" -j"$(nproc)"
}

# LeakSanitizer checks every test process and every run of the program at its end.
# verify_asan_link_order=0: the end-to-end tests preload their clock recorder ahead of
# gcc's shared sanitizer runtime. intercept_tls_get_addr=0: gcc 12's LeakSanitizer
# misreads glibc's dynamic TLS of loaded plugins and dies ("Tracer caught signal 11").
export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:intercept_tls_get_addr=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
