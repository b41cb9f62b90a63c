#!/usr/bin/env bash
# The options of scripts/test and scripts/demo, run against stand-ins for cmake, ctest and
# dpkg-query that only note their calls: --help prints the usage and starts nothing, and the job
# count (-j N, --jobs N, --jobs=N, TOLVA_JOBS) reaches the build and the test run.
set -uo pipefail
top=${1:?usage: script-options.sh <source-dir>}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/build"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$scratch" >"$scratch/bin/$tool"
done
printf '#!/bin/sh\necho "dpkg-query $*" >> "%s/calls"\necho "install ok installed"\n' "$scratch" >"$scratch/bin/dpkg-query"
chmod +x "$scratch/bin/"*

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Runs a script with the stand-ins; its output in $scratch/out, its calls in $scratch/calls.
run() {
  rm -f "$scratch/calls"
  env PATH="$scratch/bin:$PATH" TOLVA_BUILD_DIR="$scratch/build" TOLVA_DEMO_DIR="$scratch/demo" \
    TOLVA_FUZZ_SECONDS=0 TOLVA_SKIP_SETUP=1 "$@" >"$scratch/out" 2>&1
}
calls() { cat "$scratch/calls" 2>/dev/null; }

for script in test demo; do
  for help in --help -h; do
    run "$top/scripts/$script" $help
    rc=$?
    [ $rc = 0 ] || fail "scripts/$script $help ended with $rc"
    grep -q "^usage: scripts/$script" "$scratch/out" || fail "scripts/$script $help printed no usage: $(cat "$scratch/out")"
    [ -z "$(calls)" ] || fail "scripts/$script $help ran: $(calls)"
  done
  [ ! -e "$scratch/demo" ] || fail "scripts/$script --help made the demo folder"
  for bad in "-j 0" "--jobs x" "-j"; do
    run "$top/scripts/$script" $bad
    rc=$?
    [ $rc = 2 ] || fail "scripts/$script $bad ended with $rc, not 2"
    [ -z "$(calls)" ] || fail "scripts/$script $bad ran: $(calls)"
  done
done

# Every script: -h or --help prints its usage and does nothing else (no build, no package
# check, no file written: scripts/tolva-ini --help once wrote a Tolva.ini for a database "--help").
mkdir -p "$scratch/cwd"
for script in "$top"/scripts/*; do
  name=$(basename "$script")
  for args in "--help" "-h"; do
    rm -f "$scratch/calls"
    (cd "$scratch/cwd" && env PATH="$scratch/bin:$PATH" TOLVA_BUILD_DIR="$scratch/build" \
      TOLVA_DEMO_DIR="$scratch/demo" TOLVA_FUZZ_BUILD_DIR="$scratch/fuzz" TOLVA_SKIP_SETUP=1 \
      "$script" $args >"$scratch/out" 2>&1)
    rc=$?
    [ $rc = 0 ] || fail "scripts/$name $args ended with $rc"
    grep -q "^usage: scripts/$name" "$scratch/out" || fail "scripts/$name $args printed no usage: $(cat "$scratch/out")"
    [ -z "$(calls)" ] || fail "scripts/$name $args ran: $(calls)"
    [ -z "$(ls -A "$scratch/cwd")" ] || fail "scripts/$name $args wrote: $(ls -A "$scratch/cwd")"
    [ ! -e "$scratch/fuzz" ] || fail "scripts/$name $args made the fuzz build folder"
  done
done

# scripts/test: the count for the build and for ctest.
while IFS='|' read -r jobs_env args want; do
  [ "$want" != '$(nproc)' ] || want=$(nproc)
  run env ${jobs_env:+TOLVA_JOBS=$jobs_env} "$top/scripts/test" $args
  grep -q "^cmake --build .* -j $want\$" <<<"$(calls)" || fail "scripts/test $args (TOLVA_JOBS=$jobs_env): build not -j $want: $(calls)"
  grep -q "^ctest .*-j $want " <<<"$(calls)" || fail "scripts/test $args (TOLVA_JOBS=$jobs_env): ctest not -j $want: $(calls)"
done <<'CASES'
|-j 3|3
|--jobs 2|2
|--jobs=5|5
|-j7|7
6||6
6|-j 2|2
||$(nproc)
CASES

# scripts/demo: the count for its build, the option anywhere on the line.
for args in "-j 3" "--no-start --jobs 3" "dorvak -j3 --no-start"; do
  run "$top/scripts/demo" $args
  grep -q "^cmake --build .* -j 3 --target" <<<"$(calls)" || fail "scripts/demo $args: build not -j 3: $(calls)"
done
run env TOLVA_JOBS=4 "$top/scripts/demo" --no-start
grep -q "^cmake --build .* -j 4 --target" <<<"$(calls)" || fail "scripts/demo with TOLVA_JOBS=4: $(calls)"

[ $failures = 0 ] && echo "script options: all cases hold"
exit $((failures > 0))
