#!/usr/bin/env bash
# Runs the station headless on virtual sensors and checks what it logs.
#   run_station_capture.sh STATION RECORDER MODE OUTDIR
#   MODE: two-sensors | record-replay | stall
# Each station frame computes every sensor's optical flow (about half a second a sensor on
# llvmpipe): the runs are kept short.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/stationrun.sh"
station="$1"; recorder="$2"; mode="$3"; out="$4"
mkdir -p "$out"
log="$out/station-capture-$mode.log"

run_station() {   # run_station SENSORS FRAMES
  headless_station QUENLOFT_EXIT_AFTER_FRAMES="$2" QUENLOFT_SENSORS="$1" "$station" > "$log" 2>&1
  expect_status_zero $? "$log"
}

# expect_frames SERIAL: it opened, and frame sets were taken in.
expect_frames() {
  grep -q "ofxLibfreenect2: $1 has opened and start running thread" "$log" || { echo "no open line for $1"; exit 1; }
  local taken
  taken=$(sed -n "s/.*ofxLibfreenect2: $1 stopped after [0-9]* frame sets (\([0-9]*\) taken.*/\1/p" "$log")
  [[ -n "$taken" && "$taken" -gt 0 ]] || { echo "no frame set of $1 was taken"; exit 1; }
  echo "ok: $1 took $taken frame sets"
}

case "$mode" in
  two-sensors)
    run_station "synthetic:VS0001;synthetic:VS0002,seed=2" 6
    expect_frames VS0001
    expect_frames VS0002
    ;;
  record-replay)
    recording="$out/station-capture.qrec"
    rm -f "$recording"
    QUENLOFT_SENSORS="synthetic:VS0001" "$recorder" --serial VS0001 --frames 8 "$recording" || { echo "recording failed"; exit 1; }
    [[ -s "$recording" ]] || { echo "no recording at $recording"; exit 1; }
    run_station "replay:$recording,serial=REPLAY1" 10
    expect_frames REPLAY1
    rm -f "$recording"
    ;;
  stall)
    # The sensor stops after 10 sets; the station must still run its frames and leave. The
    # screenshot's log line marks the last frame: the time from it to the exit is printed.
    shot="$out/station-capture-stall.png"
    headless_station QUENLOFT_EXIT_AFTER_FRAMES=15 QUENLOFT_SCREENSHOT="$shot" \
      QUENLOFT_SENSORS="synthetic:VS0001,stall_after=10" timed_exit "$station" > "$log" 2>&1
    expect_status_zero $? "$log"
    grep -q "VS0001 stopped after 10 frame sets" "$log" || { echo "expected exactly 10 frame sets"; exit 1; }
    expect_frames VS0001
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
