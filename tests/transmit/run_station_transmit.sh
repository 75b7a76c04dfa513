#!/usr/bin/env bash
# The station transmitting for real, headless on a replayed recording.
#   run_station_transmit.sh STATION RECORDER RECEIVER CHECKER MODE OUTDIR
#   MODE: save         to the reference receiver with --save; the saved depth against the recording
#         save-driver  the same with QUENLOFT_RGTC_ENCODER=driver (the GL driver's RGTC encoder)
#         hung-server  to a server that accepts connections and never answers; the station must
#                      still leave within a second of its last frame
set -uo pipefail
station="$1"; recorder="$2"; receiver="$3"; checker="$4"; mode="$5"; out="$6"
mkdir -p "$out"
work="$out/station-transmit-$mode"
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT

recording="$work/scene.qrec"
QUENLOFT_SENSORS="synthetic:VS0001" "$recorder" --serial VS0001 --frames 10 "$recording" > "$work/record.log" 2>&1 \
  || { cat "$work/record.log"; echo "recording failed"; exit 1; }

# wait_for_port LOG PATTERN: the port a background server printed (sed pattern with one group).
wait_for_port() {
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n "$2" "$1" | head -1)
    [[ -n "$port" ]] && { echo "$port"; return 0; }
    sleep 0.05
  done
  return 1
}

case "$mode" in
  save|save-driver)
    encoder=precise
    encoderEnv=()
    if [[ "$mode" == save-driver ]]; then encoder=driver; encoderEnv=(QUENLOFT_RGTC_ENCODER=driver); fi
    saved="$work/saved"
    "$receiver" --listen 127.0.0.1:0 --save "$saved" > "$work/receiver.log" 2>&1 &
    pids+=($!)
    port=$(wait_for_port "$work/receiver.log" 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p') \
      || { cat "$work/receiver.log"; echo "the receiver did not start"; exit 1; }
    env -u DISPLAY -u QUENLOFT_RGTC_ENCODER QUENLOFT_HEADLESS=1 QUENLOFT_EXIT_AFTER_FRAMES=8 \
      QUENLOFT_SENSORS="replay:$recording,loop=1" QUENLOFT_SERVER="127.0.0.1:$port" \
      "${encoderEnv[@]}" "$station" > "$work/station.log" 2>&1
    rc=$?
    cat "$work/station.log"
    [[ $rc -eq 0 ]] || { echo "station exited with $rc"; exit 1; }
    # The station's frames went out as calls; let the last one land, then stop the receiver.
    sleep 1.5
    kill -TERM "${pids[0]}"
    wait "${pids[0]}"
    rc=$?
    pids=()
    cat "$work/receiver.log"
    [[ $rc -eq 0 ]] || { echo "the receiver exited with $rc"; exit 1; }
    grep -q "quenloft-receiver: VS0001: [0-9]* frames in all, 0 refused" "$work/receiver.log" \
      || { echo "the receiver did not report VS0001's frames"; exit 1; }
    if grep -q "^[0-9]*: " "$work/station.log"; then echo "the station reported failed calls"; exit 1; fi
    if [[ $encoder == driver ]]; then
      grep -q "RGTC-compressed by the GL driver" "$work/station.log" || { echo "the station did not take the driver's encoder"; exit 1; }
    fi
    "$checker" "$recording" "$saved" VS0001 "$encoder" || exit 1
    ;;
  hung-server)
    # Accepts every connection, reads and never writes.
    python3 -c '
import socket, sys, threading
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen()
print("port", server.getsockname()[1], flush=True)
def drain(connection):
    while connection.recv(65536):
        pass
while True:
    connection, _ = server.accept()
    threading.Thread(target=drain, args=(connection,), daemon=True).start()
' > "$work/hung.log" 2>&1 &
    pids+=($!)
    port=$(wait_for_port "$work/hung.log" 's/^port \([0-9]*\)$/\1/p') || { cat "$work/hung.log"; echo "no hung server"; exit 1; }
    shot="$work/last-frame.png"
    # The screenshot's line marks the last frame; the time from it to the exit is measured.
    env -u DISPLAY QUENLOFT_HEADLESS=1 QUENLOFT_EXIT_AFTER_FRAMES=4 QUENLOFT_SCREENSHOT="$shot" \
      QUENLOFT_SENSORS="replay:$recording,loop=1" QUENLOFT_SERVER="127.0.0.1:$port" python3 -c '
import subprocess, sys, time
p = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
last = None
for line in p.stdout:
    sys.stdout.write(line)
    if "saved " in line: last = time.monotonic()
p.wait()
if last is not None: print("exit %.3f s after the last frame" % (time.monotonic() - last))
sys.exit(p.returncode)' "$station" > "$work/station.log" 2>&1
    rc=$?
    cat "$work/station.log"
    [[ $rc -eq 0 ]] || { echo "station exited with $rc"; exit 1; }
    seconds=$(sed -n 's/^exit \([0-9.]*\) s after the last frame$/\1/p' "$work/station.log")
    [[ -n "$seconds" ]] || { echo "no last frame seen"; exit 1; }
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 1.0 else 1)" "$seconds" \
      || { echo "the station took $seconds s to leave"; exit 1; }
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
rm -rf "$work"
echo "ok: $mode"
