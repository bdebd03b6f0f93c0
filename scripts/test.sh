#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages), builds the
# suite three times (plain, with AddressSanitizer + UndefinedBehaviorSanitizer,
# and with ThreadSanitizer, as large outputs are written from a second thread)
# and runs the whole test suite on each build; then builds the fuzz targets
# with clang and runs each under libFuzzer for FUZZ_SECONDS (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing cmake ninja-build g++ zlib1g-dev libdeflate-dev libgtest-dev mandoc groff-base pkg-config \
  libadplug-dev libgme-dev

jobs=$(nproc 2>/dev/null || echo 2)
for variant in plain sanitize thread; do
  case $variant in
    plain) dir=build opts=(-DCMAKE_BUILD_TYPE=Release -DTUNDREL_SANITIZE=OFF -DTUNDREL_TSAN=OFF) ;;
    sanitize) dir=build-asan opts=(-DCMAKE_BUILD_TYPE=Debug -DTUNDREL_SANITIZE=ON -DTUNDREL_TSAN=OFF) ;;
    thread) dir=build-tsan opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNDREL_SANITIZE=OFF -DTUNDREL_TSAN=ON) ;;
  esac
  cmake -S . -B $dir $(cmake_generator) -DTUNDREL_TESTS=ON "${opts[@]}"
  cmake --build $dir -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir $dir --output-on-failure --no-tests=error -j "$jobs"
done

# Third build: the libFuzzer targets (clang), each run for a short fixed time
# from its own seeds and the corpus, two at a time; any finding fails the
# run. Without a usable clang the deterministic smoke tests above stand in.
fuzz_seconds=${FUZZ_SECONDS:-15}
clang_fuzzer_works() {
  command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}
if ! clang_fuzzer_works; then
  install_missing clang || true
  if command -v clang >/dev/null 2>&1; then
    clang_major=$(clang -dumpversion | cut -d. -f1)
    install_missing "libclang-rt-$clang_major-dev" || true
  fi
fi
if clang_fuzzer_works; then
  cmake -S . -B build-fuzz $(cmake_generator) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Release -DTUNDREL_FUZZ=ON -DTUNDREL_TESTS=OFF
  cmake --build build-fuzz -j "$jobs"
  rm -rf build-fuzz/ci-run
  FUZZ_PARALLEL=2 scripts/fuzz.sh build-fuzz "$fuzz_seconds" build-fuzz/ci-run
else
  echo "clang with libFuzzer is not usable here: the fuzz targets ran only as smoke tests"
fi
