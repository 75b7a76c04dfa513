#!/usr/bin/env bash
# The station transmitting for real, headless on a replayed recording.
#   run_station_transmit.sh STATION RECORDER RECEIVER CHECKER MODE OUTDIR
#   MODE: save         to the reference receiver with --save; the saved depth against the recording
#         save-driver  the same with QUENLOFT_RGTC_ENCODER=driver (the GL driver's RGTC encoder)
#         hung-server  to a server that takes calls and never answers; told to leave (SIGTERM)
#                      with its call unanswered, the station must cancel it and end cleanly
#         server-down  to a port where nothing listens for 40 s, then to the reference receiver
#                      started there: the failure lines are counted (a handful, not one a call),
#                      and the first call that goes through is named with the failures before it
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/stationrun.sh"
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
    headless_station -u QUENLOFT_RGTC_ENCODER QUENLOFT_EXIT_AFTER_FRAMES=8 \
      QUENLOFT_SENSORS="replay:$recording,loop=1" QUENLOFT_SERVER="127.0.0.1:$port" \
      "${encoderEnv[@]}" "$station" > "$work/station.log" 2>&1
    expect_status_zero $? "$work/station.log"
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
    # A server that takes calls and never answers them: it completes HTTP/2's handshake (its
    # SETTINGS, and the acknowledgement of the station's), so that the station's call goes out,
    # then reads everything and writes nothing more. It prints "call" for each request it sees.
    python3 -c '
import socket, sys, threading
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen()
print("port", server.getsockname()[1], flush=True)
SETTINGS, HEADERS = 4, 1
def frame(kind, flags):
    # An empty frame of stream 0: 24-bit length, type, flags, 31-bit stream.
    return bytes([0, 0, 0, kind, flags, 0, 0, 0, 0])
def serve(connection):
    connection.sendall(frame(SETTINGS, 0))
    data = b""
    while len(data) < 24:
        more = connection.recv(65536)
        if not more: return
        data += more
    data = data[24:]
    while True:
        while len(data) >= 9:
            length = int.from_bytes(data[0:3], "big")
            if len(data) < 9 + length: break
            kind, flags = data[3], data[4]
            if kind == SETTINGS and not flags & 1: connection.sendall(frame(SETTINGS, 1))
            if kind == HEADERS: print("call", flush=True)
            data = data[9 + length:]
        more = connection.recv(65536)
        if not more: return
        data += more
while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
' > "$work/hung.log" 2>&1 &
    pids+=($!)
    port=$(wait_for_port "$work/hung.log" 's/^port \([0-9]*\)$/\1/p') || { cat "$work/hung.log"; echo "no hung server"; exit 1; }
    # The station's calls may wait an hour for an answer, so that only its cancelling the call in
    # flight lets it leave. It is told to leave (SIGTERM) once the server holds its call; it must
    # then end cleanly and report no failed call (the cancellation is its own, not a failure).
    # Waiting for the call is this run's fault: the station's exit is awaited until the test's
    # own timeout, and the time it took is printed as a figure.
    env -u DISPLAY QUENLOFT_HEADLESS=1 QUENLOFT_TRANSMIT_DEADLINE_MS=3600000 \
      QUENLOFT_SENSORS="replay:$recording,loop=1" QUENLOFT_SERVER="127.0.0.1:$port" python3 -c '
import re, signal, subprocess, sys, threading, time
station, hung = sys.argv[1], sys.argv[2]
p = subprocess.Popen([station], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
failures = []
def echo():
    for line in p.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        if re.match(r"^[0-9]+: ", line): failures.append(line.strip())
reader = threading.Thread(target=echo)
reader.start()
# The server prints "call" when the request arrives: the call is in flight from then on.
while p.poll() is None:
    with open(hung) as log:
        if "call\n" in log.read(): break
    time.sleep(0.05)
if p.poll() is not None:
    reader.join()
    print("the station ended (status %d) before its call reached the server" % p.returncode); sys.exit(1)
told = time.monotonic()
p.send_signal(signal.SIGTERM)
p.wait()
reader.join()
print("exit %.3f s after SIGTERM with a call unanswered" % (time.monotonic() - told))
if failures: print("the station reported failed calls: %s" % failures); sys.exit(1)
sys.exit(p.returncode)' "$station" "$work/hung.log" > "$work/station.log" 2>&1
    rc=$?
    cat "$work/station.log"
    [[ $rc -eq 0 ]] || { echo "the station did not leave cleanly while its call hung (status $rc)"; exit 1; }
    ;;
  server-down)
    # A port nothing listens on (taken from the system, then let go), where the receiver comes later.
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # The station's own interval (10 s): a slow machine still makes several calls in one.
    interval=10
    down=40
    headless_station -u QUENLOFT_REPEAT_SECONDS QUENLOFT_SENSORS="replay:$recording,loop=1" \
      QUENLOFT_SERVER="127.0.0.1:$port" python3 -c '
import re, signal, subprocess, sys, time
station, receiver, port, down, interval, work = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
p = subprocess.Popen([station], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
failure = re.compile(r"^[0-9]+: ")
first = None
lines = summaries = counted = 0
served = None
again = None
for line in p.stdout:
    sys.stdout.write(line)
    now = time.monotonic()
    if failure.match(line):
        if first is None: first = now
        lines += 1
        more = re.search(r" \.\.\. \(([0-9]+) more since\)$", line)
        if more:
            summaries += 1
            counted += int(more.group(1))
    m = re.match(r"^VS0001: sent again after ([0-9]+) failed calls$", line)
    if m:
        again = (int(m.group(1)), now)
        p.send_signal(signal.SIGTERM)
    if first is not None and served is None and now - first >= down:
        log = open(work + "/receiver.log", "w")
        served = subprocess.Popen([receiver, "--listen", "127.0.0.1:" + port], stdout=log, stderr=subprocess.STDOUT)
p.wait()
if served:
    served.terminate()
    served.wait()
if again is None:
    print("the station never said that its calls went through again"); sys.exit(1)
failed, end = again
seconds = end - first
print("server down %.1f s: %d failed calls, %d failure lines printed (%d with a count)" % (seconds, failed, lines, summaries))
# The first line, then at most one a repeat interval (and a line for a changed error now and then).
allowed = 3 + int(seconds / interval)
if lines > allowed: print("%d failure lines, at most %d allowed" % (lines, allowed)); sys.exit(1)
if summaries < 1: print("no repeated line was summed up"); sys.exit(1)
# The counts add up: the first line and the repeats the summaries name are calls that failed
# (repeats after the last summary are not named). How many are held back depends on how fast the
# machine makes calls; the bound above holds however fast that is.
if 1 + counted > failed: print("the lines name %d failed calls, the station made %d" % (1 + counted, failed)); sys.exit(1)
sys.exit(0 if p.returncode == 0 else 1)' "$station" "$receiver" "$port" "$down" "$interval" "$work" > "$work/station.log" 2>&1
    rc=$?
    cat "$work/station.log"
    [[ $rc -eq 0 ]] || { echo "server-down run failed"; exit 1; }
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
rm -rf "$work"
echo "ok: $mode"
