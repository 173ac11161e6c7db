#!/usr/bin/env bash
# The suites of the code that reads bytes others made (archives, DEFLATE,
# UTF-8 and UTF-16 text, the secret scanner and the redactor under it, the
# history scan), built with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-sanitize/ and run. A read past a buffer that a plain run passes
# over, an overflow, a leak or any other report ends its test at once and
# fails the run. Only what those suites need is built, so that the run costs
# CI a minute or two. Extra arguments go to cmake at configure time (e.g.
# -DKEST_WERROR=ON).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/deps.sh"
KEST_BUILD="${KEST_BUILD_SANITIZE:-$(dirname "$here")/build-sanitize}"
. "$here/env.sh"

suites=(archive history_scan inflate key_blocks redact secrets stream_scan upload_scan utf8)
# What they link: whole folders of src/, three steps, three support files.
# A missing piece shows as a link error naming it: add its file or folder.
only=(src/archive/ src/log/ src/output/ src/plan/ src/platform/ src/proc/ src/project/ src/redact/ src/secrets/
      src/tempdir/ src/util/ src/values/ src/steps/history_secrets src/steps/scan_secrets src/steps/upload_scan
      tests/support/sandbox tests/support/fake_program tests/support/test_platform)
for suite in "${suites[@]}"; do
  if [ ! -f "$KEST_ROOT/tests/${suite}_test.cpp" ]; then
    echo "scripts/sanitize.sh names the suite $suite, which tests/ no longer has: mend its list" >&2
    exit 1
  fi
  only+=("tests/${suite}_test.cpp")
done

# -O1 is what the sanitizers are meant to run at and line tables are all a
# report needs: both build faster than -O2 -g. GCC's warnings of values
# that may be used uninitialized are wrong under the sanitizers at -O1;
# the plain build keeps them.
kest_configure -DKEST_SANITIZE=ON -DKEST_BUILD_TESTS=ON -DKEST_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG -Wno-maybe-uninitialized" \
  "-DKEST_ONLY=$(IFS=";" && echo "${only[*]}")" "$@"
cmake --build "$KEST_BUILD" --target kest_tests

# The build makes every UndefinedBehaviorSanitizer check fatal; these make
# AddressSanitizer's stop the test too, and print the stack of each report.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_summary=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$KEST_BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 600 -E '^FolderLayers\.'
