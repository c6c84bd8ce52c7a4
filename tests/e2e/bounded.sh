# Sourced by the end-to-end scripts, with their name and time limit set:
#   name=demo_e2e; time_limit=180; source bounded.sh "$@"
# Reads the two arguments (the demo program and vesk-mkdb) into $demo and $mkdb, and runs the
# calling script again under `timeout`, which ends its whole process group (the script, Xvfb,
# the program) when the time runs out.
if (($# != 2)); then
    echo "usage: $0 VESK_DEMO VESK_MKDB" >&2
    exit 2
fi
demo=$(realpath "$1")
mkdb=$(realpath "$2")

if [[ -z "${VESK_E2E_BOUNDED:-}" ]]; then
    export VESK_E2E_BOUNDED=1
    status=0
    timeout --kill-after=10 "$time_limit" bash "$0" "$@" || status=$?
    if ((status == 124 || status == 137)); then
        echo "$name: FAILED: did not finish within ${time_limit} seconds" >&2
    fi
    exit "$status"
fi
