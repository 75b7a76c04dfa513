# Shell helpers of the scripts that run the real station executable; sourced, not run:
#   source "$(dirname "${BASH_SOURCE[0]}")/../support/stationrun.sh"

# headless_station [-u NAME]... [NAME=VALUE]... COMMAND...: COMMAND (a program or one of these
# functions) in the station's headless mode, without a display, with the variables set and without
# those named by -u. Runs in a subshell: the caller's variables stay as they are. Not for a
# station to be signalled: in the background the job's pid is a shell, not the station.
headless_station() (
  unset DISPLAY
  while [[ "${1:-}" == -u ]]; do unset "$2"; shift 2; done
  export QUENLOFT_HEADLESS=1
  while [[ "${1:-}" == *=* ]]; do export "$1"; shift; done
  "$@"
)

# timed_exit STATION: runs STATION with its output passed through and, after it, the line
# "exit S s after the last frame": S from the screenshot's "saved " line (the last frame) to the
# exit. Leaves with the station's status.
timed_exit() {
  python3 -c '
import subprocess, sys, time
p = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
last = None
for line in p.stdout:
    sys.stdout.write(line)
    if "saved " in line: last = time.monotonic()
p.wait()
if last is not None: print("exit %.3f s after the last frame" % (time.monotonic() - last))
sys.exit(p.returncode)' "$1"
}

# expect_status_zero RC LOG: prints LOG; the script fails unless the station left with status 0.
expect_status_zero() {
  cat "$2"
  [[ $1 -eq 0 ]] || { echo "station exited with $1"; exit 1; }
}

# wait_for_port LOG PATTERN: the port a background server printed (sed pattern with one group),
# waited for up to five seconds.
wait_for_port() {
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n "$2" "$1" | head -1)
    [[ -n "$port" ]] && { echo "$port"; return 0; }
    sleep 0.05
  done
  return 1
}
