# Progress for the release scripts: one line per step on stderr, with the time it took, and every
# line the step's commands print (compilers, dpkg, debootstrap) in the log file $STEP_LOG.
#   STEP_PREFIX  the word each line starts with (the script's name)
#   STEP_LOG     the log file; made if missing, appended to
# Sourced by bash scripts that run with `set -euo pipefail`.

STEP_PREFIX=${STEP_PREFIX:-release}
: "${STEP_LOG:?STEP_LOG names the log file}"
mkdir -p "$(dirname "$STEP_LOG")"
touch "$STEP_LOG"

# "1m05s" for 65 seconds.
step_duration() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

note() { printf '%s: %s\n' "$STEP_PREFIX" "$*" >&2; }

# step TEXT COMMAND...: runs COMMAND (a command or a function) with its output in the log, and
# prints "PREFIX: TEXT ... 42s". COMMAND runs in a subshell of its own with `set -e` in force, so a
# failing line inside a function stops it; a step that fails prints the end of the log and exits.
step() {
  local what=$1 t0=$SECONDS status=0
  shift
  printf '%s: %s ... ' "$STEP_PREFIX" "$what" >&2
  printf '\n==> %s (%s)\n' "$what" "$(date -u +%H:%M:%S)" >>"$STEP_LOG"
  # In the background, so that `set -e` holds inside (it is off in a tested context).
  ( set -e; "$@" ) >>"$STEP_LOG" 2>&1 </dev/null &
  wait $! || status=$?
  if [ "$status" -ne 0 ]; then
    printf 'FAILED after %s\n' "$(step_duration $((SECONDS - t0)))" >&2
    printf '%s: the last lines of %s:\n' "$STEP_PREFIX" "$STEP_LOG" >&2
    tail -n 25 "$STEP_LOG" | sed 's/^/    /' >&2
    exit "$status"
  fi
  printf '%s\n' "$(step_duration $((SECONDS - t0)))" >&2
}
