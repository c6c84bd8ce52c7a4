#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (FUZZ_SECONDS, 60 by
# default) from its corpus. Whatever a fuzzer finds is saved under fuzz/regressions/, where the
# ordinary test run replays it, and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DVESK_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_connectionstring fuzz_opentable vesk-mkdb

# Seeds for opening tables: small real databases, made fresh, and the real Access files of the
# tests, Jet and ACE; the 200,000-record file is left out, as it would weigh the corpus down.
seeds="$build/seeds/opentable"
rm -rf "$seeds" && mkdir -p "$seeds"
"$build/tools/vesk-mkdb" --rows 3 "$seeds/three-records.mdb"
"$build/tools/vesk-mkdb" --rows 0 "$seeds/empty.mdb"
printf '%s\n' "CREATE TABLE main (field1 TEXT, \"fi\"\"eld2\" BLOB, field3 REAL);" \
    "INSERT INTO main VALUES ('a', x'00ff', 1.5), (NULL, NULL, NULL);" \
    "CREATE VIEW v AS SELECT * FROM main;" > "$seeds/schema.sql"
"$build/tools/vesk-mkdb" --sql "$seeds/schema.sql" "$seeds/odd-schema.mdb" && rm "$seeds/schema.sql"
cp tests/data/jet/*.mdb tests/data/jet/*.accdb "$seeds/"
find tests/data/jet-main -maxdepth 1 -type f \( -name '*.mdb' -o -name '*.accdb' \) -size -1024k \
    -exec cp -t "$seeds/" {} +

status=0
export ASAN_OPTIONS=detect_leaks=1
for target in connectionstring opentable; do
    found="$build/found/$target"
    mkdir -p "$found" "$build/corpus/$target"
    extra=()
    [[ $target == opentable ]] && extra=("$seeds")
    echo "Fuzzing $target for ${seconds}s"
    if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="$found/" "$build/corpus/$target" "fuzz/corpus/$target" "${extra[@]}" \
        >"$build/fuzz-$target.log" 2>&1; then
        status=1
        tail -n 40 "$build/fuzz-$target.log"
    fi
    for artifact in "$found"/*; do
        [[ -f $artifact ]] || continue
        cp "$artifact" "fuzz/regressions/$target/"
        echo "Found $(basename "$artifact"): saved to fuzz/regressions/$target/" >&2
        status=1
    done
done
exit $status
