#!/usr/bin/env bash
# Runs the real station headless with "Spout" saved on and reads its senders with quenloft-share:
# both senders listed at 512 x 424, a frame dumped as PFM, nothing left after the station exits.
#   run_station_share.sh STATION TOOL OUTDIR
set -uo pipefail
station="$1"; tool="$2"; out="$3"
dir="$out/station-share-$$"
rm -rf "$dir"; mkdir -p "$dir/data"
fail() { echo "$1"; [[ -f "$dir/station.log" ]] && cat "$dir/station.log"; rm -rf "$dir"; exit 1; }
# A copy of the executable has a data folder of its own: other station runs keep theirs.
cp "$station" "$dir/quenloft"
printf '<UnknownName>\r\n\t<Half_Fps>0</Half_Fps>\r\n\t<Spout>1</Spout>\r\n</UnknownName>\r\n' > "$dir/data/base-settings.xml"
export QUENLOFT_SHARE_NAMESPACE="station$$"

env -u DISPLAY QUENLOFT_HEADLESS=1 QUENLOFT_EXIT_AFTER_FRAMES=8 QUENLOFT_SENSORS=synthetic:VS0001 \
  "$dir/quenloft" > "$dir/station.log" 2>&1 &
pid=$!

list=""
for _ in $(seq 1 900); do
  list=$("$tool" list)
  grep -q "^VS0001-Position " <<< "$list" && grep -q "^VS0001-Velocity " <<< "$list" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
echo "$list"
grep -Eq '^VS0001-Position +512 x 424 +RGBA16F \(10\)' <<< "$list" || fail "VS0001-Position is not listed at 512 x 424 RGBA16F"
grep -Eq '^VS0001-Velocity +512 x 424 +RGBA16F \(10\)' <<< "$list" || fail "VS0001-Velocity is not listed at 512 x 424 RGBA16F"

"$tool" dump VS0001-Position "$dir/position.pfm" || fail "dump failed"
[[ "$(head -c 16 "$dir/position.pfm")" == "$(printf 'PF\n512 424\n-1.0\n')" ]] || fail "the PFM header is not PF 512 424 -1.0"
[[ $(stat -c %s "$dir/position.pfm") -eq $((16 + 512 * 424 * 12)) ]] || fail "the PFM does not hold 512 x 424 RGB floats"

wait "$pid"; rc=$?
cat "$dir/station.log"
[[ $rc -eq 0 ]] || fail "station exited with $rc"
grep -q "^\[SpoutLib::Sender\] 'VS0001-Position' is created$" "$dir/station.log" || fail "no creation line for VS0001-Position"
grep -q "^\[SpoutLib::Sender\] 'VS0001-Velocity' is created$" "$dir/station.log" || fail "no creation line for VS0001-Velocity"
# Leaving released both senders; the directory went with the last one.
after=$("$tool" list)
[[ "$after" == "no senders in namespace \"$QUENLOFT_SHARE_NAMESPACE\"" ]] || fail "senders left after the station exited: $after"
if ls /dev/shm | grep -q "^quenloft-$(id -u)-$QUENLOFT_SHARE_NAMESPACE\."; then fail "shared memory left in /dev/shm"; fi
rm -rf "$dir"
echo "ok: listed, dumped and released"
