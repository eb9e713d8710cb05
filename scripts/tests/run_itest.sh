#!/usr/bin/env bash
# scripts/run from start to end on a PC of its own, in the browser shell (no display needed):
# a second start while it runs hands over, says so and changes no file; an interrupt (Ctrl+C)
# ends the run with status 0 and no failure line, the PC's automatic service it started reads
# stopped in the PC's service manager, and no process of the run is left, the service's program
# included.
# Usage: run_itest.sh <built tree>   (the tree's bin folder holds what mendly_run_programs builds)
set -euo pipefail
tree=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/run-itest-XXXXXX")
run_pid=

fail() {
  echo "FAILED: $*" >&2
  echo "--- scripts/run's output:" >&2
  cat "$work/run.log" >&2 || true
  exit 1
}

# The processes of this run: every one whose environment names this test's PC.
processes_of_run() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    # Processes that are gone, or not this user's, cannot be read: they are not the run's.
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "MENDLY_SIM_ROOT=$work/sim"; then
      echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    fi
  done
}

cleanup() {
  # Nothing of the run may outlive the test, whatever failed.
  if [[ -n "$run_pid" ]]; then kill -KILL -- "-$run_pid" 2>/dev/null || true; fi
  local pid rest
  while read -r pid rest; do kill -KILL "$pid" 2>/dev/null || true; done < <(processes_of_run)
  rm -rf "$work"
}
trap cleanup EXIT

# The small test PC with the helper registered as an automatic service, as after its install,
# and one of Windows' own services, which runs in a shared process with no program here.
sed 's/^{$/{\n  "services": [{"name": "MendlyHelper", "display_name": "Mendly Helper", "start_type": 2,\n    "binary_path": "\\"C:\\\\Program Files\\\\Mendly\\\\mendly-helper.exe\\""},\n    {"name": "Spooler", "display_name": "Print Spooler", "start_type": 2, "state": "running",\n     "binary_path": "C:\\\\Windows\\\\System32\\\\spoolsv.exe"}],/' \
  "$root/sim/profiles/tiny.json" >"$work/pc.json"

# Only the run's processes carry the PC's folder in their environment.
run=(env -u DISPLAY -u WAYLAND_DISPLAY MENDLY_SIM_PROFILE="$work/pc.json" MENDLY_SIM_ROOT="$work/sim"
  MENDLY_RUN_TREE="$tree" "$root/scripts/run")
# A group of its own, so that the interrupt reaches all of the run as Ctrl+C does.
setsid "${run[@]}" >"$work/run.log" 2>&1 &
run_pid=$!

lock="$work/sim/run/app.mendly.desktop.lock"
for _ in $(seq 600); do
  [[ -f "$lock" ]] && ! flock -n "$lock" true && break
  kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before the program ran"
  sleep 0.1
done
[[ -f "$lock" ]] && ! flock -n "$lock" true || fail "the program did not take the single-instance lock"
grep -q "started MendlyHelper" "$work/run.log" || fail "the PC did not start its automatic service"

installed="$work/sim/C/Program Files/Mendly"
before=$(stat -c '%i %Y' "$installed/mendly-desktop.exe" "$installed/mendly-helper.exe" "$installed/catalog")
second=$("${run[@]}" 2>&1) || fail "the second start ended with $?: $second"
[[ "$second" == *"Mendly is already running: its window was brought to the front."* ]] ||
  fail "the second start said: $second"
[[ "$second" != *"Address already in use"* ]] || fail "the second start started devservice: $second"
after=$(stat -c '%i %Y' "$installed/mendly-desktop.exe" "$installed/mendly-helper.exe" "$installed/catalog")
[[ "$before" == "$after" ]] || fail "the second start changed the installed files"

# What the quit prints comes after these lines.
lines_before_quit=$(wc -l <"$work/run.log")
kill -INT -- "-$run_pid"
for _ in $(seq 600); do
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$run_pid" 2>/dev/null && fail "scripts/run did not end within 60 s of the interrupt"
status=0
wait "$run_pid" || status=$?
run_pid=
# Ctrl+C is a normal end of a run: status 0, and no line of a failure on the way out (a service
# that did not stop, the connection trying devservice again, an event the windows did not get).
((status == 0)) || fail "scripts/run ended with status $status after Ctrl+C"
failures=$(tail -n "+$((lines_before_quit + 1))" "$work/run.log" |
  grep -E 'could not|did not stop|failed|trying again|os error' || true)
[[ -z "$failures" ]] || fail "the quit printed failures: $failures"
# sim-services says so only once the PC's service manager reads the service as stopped.
grep -q "stopped MendlyHelper" "$work/run.log" || fail "the PC's service was not stopped through its service manager"
left=$(processes_of_run)
[[ -z "$left" ]] || fail "processes of the run are left: $left"
echo "scripts/run: hands over, then ends what it started"
