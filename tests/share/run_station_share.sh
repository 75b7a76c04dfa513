#!/usr/bin/env bash
# Runs the real station headless with "Spout" saved on and reads its senders with quenloft-share:
# both senders listed at 512 x 424, a frame dumped as PFM, nothing left after the station exits.
#   run_station_share.sh STATION TOOL OUTDIR [HOW]
#   HOW: frames  the station leaves by itself after 8 frames (the default)
#        TERM    after the dump the station gets SIGTERM, as from a service manager
#        INT     the same with SIGINT, as from Ctrl-C
#   Leaving by a signal is leaving as Escape does: status 0, the sensors stopped, the senders
#   released and their shared memory gone.
set -uo pipefail
station="$1"; tool="$2"; out="$3"; how="${4:-frames}"
dir="$out/station-share-$how-$$"
rm -rf "$dir"; mkdir -p "$dir/data"
pid=""
fail() {
  echo "$1"
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  [[ -f "$dir/station.log" ]] && cat "$dir/station.log"
  rm -rf "$dir"; exit 1
}
# A copy of the executable has a data folder of its own: other station runs keep theirs.
cp "$station" "$dir/quenloft"
printf '<UnknownName>\r\n\t<Half_Fps>0</Half_Fps>\r\n\t<Spout>1</Spout>\r\n</UnknownName>\r\n' > "$dir/data/base-settings.xml"
export QUENLOFT_SHARE_NAMESPACE="station$$"

frames=()
[[ "$how" == frames ]] && frames=(QUENLOFT_EXIT_AFTER_FRAMES=8)
env -u DISPLAY QUENLOFT_HEADLESS=1 "${frames[@]}" QUENLOFT_SENSORS=synthetic:VS0001 \
  "$dir/quenloft" > "$dir/station.log" 2>&1 &
pid=$!

# published NAME: the sender is listed with at least one frame (FRAMES, the next to last column).
published() { awk -v name="$1" '$1 == name && $(NF-1) > 0 { found = 1 } END { exit !found }' <<< "$list"; }
# Waits for the first frame of both senders, not for a time: a loaded machine may take minutes.
list=""
while kill -0 "$pid" 2>/dev/null; do
  list=$("$tool" list)
  published VS0001-Position && published VS0001-Velocity && break
  sleep 0.1
done
echo "$list"
grep -Eq '^VS0001-Position +512 x 424 +RGBA16F \(10\)' <<< "$list" || fail "VS0001-Position is not listed at 512 x 424 RGBA16F"
grep -Eq '^VS0001-Velocity +512 x 424 +RGBA16F \(10\)' <<< "$list" || fail "VS0001-Velocity is not listed at 512 x 424 RGBA16F"

"$tool" dump VS0001-Position "$dir/position.pfm" || fail "dump failed"
[[ "$(head -c 16 "$dir/position.pfm")" == "$(printf 'PF\n512 424\n-1.0\n')" ]] || fail "the PFM header is not PF 512 424 -1.0"
[[ $(stat -c %s "$dir/position.pfm") -eq $((16 + 512 * 424 * 12)) ]] || fail "the PFM does not hold 512 x 424 RGB floats"

if [[ "$how" != frames ]]; then
  signalled=$(date +%s.%N)
  kill -"$how" "$pid" || fail "the station was gone before SIGTERM"
fi
wait "$pid"; rc=$?
left=$(date +%s.%N)
pid=""
cat "$dir/station.log"
[[ $rc -eq 0 ]] || fail "station exited with $rc"
grep -q "^\[SpoutLib::Sender\] 'VS0001-Position' is created$" "$dir/station.log" || fail "no creation line for VS0001-Position"
grep -q "^\[SpoutLib::Sender\] 'VS0001-Velocity' is created$" "$dir/station.log" || fail "no creation line for VS0001-Velocity"
# The capture was stopped in order: its closing line comes from the pipeline's teardown.
grep -q "ofxLibfreenect2: VS0001 stopped after" "$dir/station.log" || fail "the sensor was not stopped"
if [[ "$how" != frames ]]; then
  grep -q "ofRunMainLoop: SIG$how: leaving the main loop" "$dir/station.log" || fail "no line for SIG$how"
  # Reported, not asserted: the time depends on the machine's load (the frame in progress ends first).
  echo "left $(python3 -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$signalled" "$left") s after SIG$how"
fi
# Leaving released both senders; the directory went with the last one.
after=$("$tool" list)
[[ "$after" == "no senders in namespace \"$QUENLOFT_SHARE_NAMESPACE\"" ]] || fail "senders left after the station exited: $after"
for folder in "/run/user/$(id -u)/quenloft-$(id -u)" "/dev/shm/quenloft-$(id -u)"; do
  if [[ -e "$folder/$QUENLOFT_SHARE_NAMESPACE.directory" ]]; then fail "the directory was left in $folder"; fi
done
rm -rf "$dir"
echo "ok: listed, dumped and released ($how)"
