#!/usr/bin/env bash
# Stands in for the Access reader in tests: runs the real one ($VESK_REAL_JET_READER), except
# that a reading of table main hangs, as a reader stuck in a damaged file would. The reading
# from the table's start sends its first 64 KB and then nothing more; a reading of the table's
# last pages (--from-page) works, unless $VESK_STAND_IN_HANGS is "all": it then sends nothing.
set -u
reads_main=0
reads_end=0
for arg in "$@"; do
    [[ $arg == main ]] && reads_main=1
    [[ $arg == --from-page ]] && reads_end=1
done
if ((!reads_main)); then
    exec "$VESK_REAL_JET_READER" "$@"
fi
if ((reads_end)); then
    [[ ${VESK_STAND_IN_HANGS:-} == all ]] && exec sleep 600
    exec "$VESK_REAL_JET_READER" "$@"
fi
"$VESK_REAL_JET_READER" "$@" | head -c 65536
exec sleep 600
