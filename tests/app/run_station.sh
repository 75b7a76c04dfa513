#!/usr/bin/env bash
# Runs the real station executable for a few frames and checks that it leaves cleanly. (Each
# frame computes the optical flow of the default virtual sensor: about half a second on llvmpipe.)
#   run_station.sh EXE MODE OUTDIR     MODE: xvfb | headless | gldebug | nodisplay
#   gldebug: headless with QUENLOFT_GL_DEBUG=1; no GL error may be reported.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/stationrun.sh"
exe="$1"; mode="$2"; out="$3"
mkdir -p "$out"
shot="$out/station-$mode.png"
rm -f "$shot"
case "$mode" in
  xvfb)
    xvfb-run -a -s "-screen 0 1920x1080x24" env QUENLOFT_EXIT_AFTER_FRAMES=5 QUENLOFT_SCREENSHOT="$shot" \
      "$exe" > "$out/station-$mode.log" 2>&1
    ;;
  headless)
    headless_station QUENLOFT_EXIT_AFTER_FRAMES=5 QUENLOFT_SCREENSHOT="$shot" "$exe" > "$out/station-$mode.log" 2>&1
    ;;
  gldebug)
    headless_station QUENLOFT_GL_DEBUG=1 QUENLOFT_EXIT_AFTER_FRAMES=5 QUENLOFT_SCREENSHOT="$shot" \
      "$exe" > "$out/station-$mode.log" 2>&1
    rc=$?
    grep -q "GL: debug output on" "$out/station-$mode.log" || { cat "$out/station-$mode.log"; echo "no GL debug output"; exit 1; }
    if grep -q "^\[ error \] GL:" "$out/station-$mode.log"; then cat "$out/station-$mode.log"; echo "GL errors reported"; exit 1; fi
    (exit $rc)
    ;;
  nodisplay)
    env -u DISPLAY -u WAYLAND_DISPLAY -u QUENLOFT_HEADLESS QUENLOFT_EXIT_AFTER_FRAMES=5 \
      "$exe" > "$out/station-$mode.log" 2>&1
    rc=$?
    cat "$out/station-$mode.log"
    [[ $rc -eq 1 ]] || { echo "expected exit status 1 without a display, got $rc"; exit 1; }
    [[ $(wc -l < "$out/station-$mode.log") -eq 1 ]] || { echo "expected exactly one line"; exit 1; }
    grep -q "QUENLOFT_HEADLESS=1" "$out/station-$mode.log" || { echo "the line must name QUENLOFT_HEADLESS=1"; exit 1; }
    exit 0
    ;;
esac
expect_status_zero $? "$out/station-$mode.log"
[[ -s "$shot" ]] || { echo "no screenshot at $shot"; exit 1; }
size=$(python3 -c "import struct,sys; d=open(sys.argv[1],'rb').read(24); print(*struct.unpack('>II', d[16:24]))" "$shot")
[[ "$size" == "1792 848" ]] || { echo "screenshot is $size, expected 1792 848"; exit 1; }
echo "ok: $shot"
