#!/usr/bin/env bash
# Builds and tests the project the way it is built where libfreenect2 is installed, with no
# sensor attached: the stand-in's code packed as an installed shared library behind the headers
# of a real build configuration (libfreenect2-builds/CONFIG: only its pipelines declared, no
# virtual-sensor API), found through a CMake package or pkg-config like the real one.
#   installed_freenect2_check.sh WORKDIR [default|cpu|opencl] [cmake|pkgconfig]
# Takes a full build of the project (several minutes); not part of ctest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mkdir -p "$1" && cd "$1" && pwd)"; config="${2:-default}"; finder="${3:-cmake}"
[[ -f "$here/libfreenect2-builds/$config/libfreenect2/config.h" ]] || { echo "unknown configuration $config"; exit 2; }
prefix="$work/freenect2"
rm -rf "$prefix"; mkdir -p "$prefix/include/libfreenect2" "$prefix/lib/cmake/freenect2" "$prefix/lib/pkgconfig" "$prefix/obj"

# The library: the stand-in (with its own configuration), as one shared object.
for source in "$root"/platform/libfreenect2/src/*.cpp "$root"/recording/src/*.cpp; do
  g++ -std=c++17 -O2 -fPIC -c -I"$root/platform/libfreenect2/include" -I"$root/platform/libfreenect2/src" \
    -I"$root/recording/include" "$source" -o "$prefix/obj/$(basename "$source" .cpp).o" &
  while [[ $(jobs -r | wc -l) -ge 2 ]]; do wait -n; done
done
wait
g++ -shared -o "$prefix/lib/libfreenect2.so" "$prefix"/obj/*.o -lz -lpthread
# Its public headers, with the configuration of the real build.
cp "$root"/platform/libfreenect2/include/libfreenect2/* "$prefix/include/libfreenect2/"
cp "$here/libfreenect2-builds/$config/libfreenect2/config.h" "$prefix/include/libfreenect2/config.h"
cat > "$prefix/lib/cmake/freenect2/freenect2Config.cmake" <<CMAKE
set(freenect2_INCLUDE_DIRS "$prefix/include")
set(freenect2_INCLUDE_DIR "$prefix/include")
set(freenect2_LIBRARY "$prefix/lib/libfreenect2.so")
set(freenect2_LIBRARIES "$prefix/lib/libfreenect2.so" pthread)
CMAKE
cat > "$prefix/lib/pkgconfig/freenect2.pc" <<PC
prefix=$prefix
Name: libfreenect2
Description: Kinect v2 driver
Version: 0.2.0
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lfreenect2 -Wl,-rpath,\${prefix}/lib
PC

project="$work/project"
rm -rf "$project"
if [[ "$finder" == pkgconfig ]]; then
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake -S "$root" -B "$project" -DCMAKE_BUILD_TYPE=Release | tee "$work/configure.log"
else
  cmake -S "$root" -B "$project" -DCMAKE_BUILD_TYPE=Release -Dfreenect2_DIR="$prefix/lib/cmake/freenect2" | tee "$work/configure.log"
fi
grep -q "libfreenect2: the installed library 0.2.0" "$work/configure.log" || { echo "the installed library was not found"; exit 1; }
cmake --build "$project" -j "$(nproc)"

# No sensor attached.
(cd "$project" && QUENLOFT_SENSORS="" ctest --output-on-failure -j "$(nproc)")
QUENLOFT_SENSORS="" "$project/quenloft-record" --frames 1 "$work/none.qrec" && { echo "recorded without a sensor"; exit 1; }
# One sensor: the capture decodes without OpenGL and the station ends cleanly.
log="$work/station.log"
env -u DISPLAY QUENLOFT_HEADLESS=1 QUENLOFT_EXIT_AFTER_FRAMES=3 QUENLOFT_SENSORS="synthetic:VS0001" "$project/quenloft" > "$log" 2>&1 \
  || { cat "$log"; echo "the station failed"; exit 1; }
grep "decodes with the" "$log"
grep -q "decodes with the OpenGL" "$log" && { echo "OpenGL pipeline chosen"; exit 1; }
echo "ok: built and tested against an installed libfreenect2 ($config configuration, found by $finder)"
