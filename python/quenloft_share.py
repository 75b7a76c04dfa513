"""Reads the station's shared textures (docs/texture-sharing.md, layout version 2) from Python.

    import quenloft_share
    for s in quenloft_share.senders():          # [{'name': 'VS0001-Position', 'width': 512, ...}]
        print(s["name"], s["width"], s["height"], s["format"], s["frames"])
    position = quenloft_share.read("VS0001-Position")   # float32 (424, 512, 4), row 0 first

Standard library and numpy only. read() takes the newest whole frame the way the C++ reader
(include/quenloft/texturesharing.h) does: it copies a slot between two reads of the slot's
sequence and keeps the copy only if the sequence stayed even and unchanged and the slot holds
the frame the newest-frame word named, so a frame is never torn. Nothing here waits for the
station; looking a name up holds the directory's lock for microseconds (at most a quarter of a
second's wait for it). Receivers run as the user who runs the station.
"""

import errno
import fcntl
import mmap
import os
import struct
import time

import numpy as np

LAYOUT_VERSION = 2
DIRECTORY_MAGIC = 0x52494451   # "QDIR"
FRAME_AREA_MAGIC = 0x41524651  # "QFRA"
DIRECTORY_HEADER_BYTES = 64
ENTRY_BYTES = 256
CAPACITY = 64
FRAME_HEADER_SLOTS = 128       # offset of the slots' fields in a frame area
SLOT_FIELD_BYTES = 64
SLOT_COUNT = 3
MAX_NAME = 127

# DXGI format number -> (name, bytes per texel, numpy type of a channel, channels in memory order).
FORMATS = {
    2: ("RGBA32F", 16, np.float32, "rgba"),
    10: ("RGBA16F", 8, np.float16, "rgba"),
    28: ("RGBA8", 4, np.uint8, "rgba"),
    87: ("BGRA8", 4, np.uint8, "bgra"),
}


class ShareError(RuntimeError):
    """Shared memory that cannot be read (another user's, damaged, of another layout)."""


def _namespace_problem(ns):
    if not 1 <= len(ns) <= 32 or not all(c.isascii() and (c.isalnum() or c == "_") for c in ns):
        return "namespace %r is not 1 to 32 letters, digits and _" % ns
    return None


def _name_problem(name):
    if not 1 <= len(name) <= MAX_NAME or not all(c.isascii() and (c.isalnum() or c in "-_.") for c in name):
        return "sender name %r is not 1 to 127 letters, digits, -, _ and ." % name
    return None


def _directory_path(ns):
    return "/dev/shm/quenloft-%d-%s.directory" % (os.geteuid(), ns)


def _area_path(pid, descriptor):
    """A frame area is a memory file of the sender's process, reached through /proc."""
    return "/proc/%d/fd/%d" % (pid, descriptor)


# Seals a frame area must carry, so that no process can shrink it under a mapping.
_SEALS = getattr(fcntl, "F_SEAL_SHRINK", 0x0002) | getattr(fcntl, "F_SEAL_GROW", 0x0004)
_F_GET_SEALS = getattr(fcntl, "F_GET_SEALS", 1034)


def _process_start_ticks(pid):
    """Field 22 of /proc/PID/stat, or None for no such process or a zombie."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            text = f.read().decode("ascii", "replace")
    except OSError:
        return None
    fields = text[text.rfind(")") + 2:].split()
    if not fields or fields[0] == "Z":
        return None
    return int(fields[19])


def _entries(ns):
    """The live entries of the namespace's directory, read under its lock; [] without one."""
    problem = _namespace_problem(ns)
    if problem:
        raise ShareError(problem)
    path = _directory_path(ns)
    try:
        fd = os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return []
    try:
        st = os.fstat(fd)
        if st.st_uid != os.geteuid():
            raise ShareError("%s belongs to user %d, not to this one" % (path, st.st_uid))
        size = DIRECTORY_HEADER_BYTES + CAPACITY * ENTRY_BYTES
        if st.st_size != size:
            raise ShareError("%s has %d bytes where this layout has %d" % (path, st.st_size, size))
        deadline = time.monotonic() + 0.25
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except OSError as e:
                if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                    raise
                if time.monotonic() > deadline:
                    raise ShareError("%s stays locked by another process" % path)
                time.sleep(0.001)
        try:
            data = os.pread(fd, size, 0)
        finally:
            fcntl.flock(fd, fcntl.LOCK_UN)
    finally:
        os.close(fd)
    magic, version, capacity, entry_bytes = struct.unpack_from("=IIII", data, 0)
    if magic != DIRECTORY_MAGIC or version != LAYOUT_VERSION or capacity != CAPACITY or entry_bytes != ENTRY_BYTES:
        raise ShareError("%s is not a directory of layout version %d" % (path, LAYOUT_VERSION))
    entries = []
    for i in range(CAPACITY):
        base = DIRECTORY_HEADER_BYTES + i * ENTRY_BYTES
        state, width, height, fmt, pid, descriptor = struct.unpack_from("=IIIIiI", data, base)
        if state != 1:
            continue
        start, token, frames, last_ns, fps1000 = struct.unpack_from("=QQQqI", data, base + 24)
        raw = data[base + 64:base + 64 + MAX_NAME + 1]
        name = raw[:raw.find(b"\0")].decode("ascii", "replace") if b"\0" in raw else ""
        # A dead owner (gone, a zombie, or its pid taken by another process) shares nothing.
        if _process_start_ticks(pid) != start:
            continue
        entries.append(dict(name=name, width=width, height=height, format=fmt, token=token,
                            frames=frames, fps=fps1000 / 1000.0, pid=pid, descriptor=descriptor))
    return entries


def senders(namespace="default"):
    """The live senders of the namespace: dicts with name, width, height, format (the format's
    name, e.g. "RGBA16F", or the DXGI number when unknown) and frames (published so far)."""
    result = []
    for e in _entries(namespace):
        known = FORMATS.get(e["format"])
        result.append(dict(name=e["name"], width=e["width"], height=e["height"],
                           format=known[0] if known else e["format"], frames=e["frames"]))
    return result


def read(name, namespace="default"):
    """The sender's newest whole frame as float32 (height, width, 4), channels red, green, blue,
    alpha, row 0 first; None when there is no such sender or it has published nothing yet."""
    problem = _name_problem(name)
    if problem:
        raise ShareError(problem)
    for attempt in range(64):
        entry = next((e for e in _entries(namespace) if e["name"] == name), None)
        if entry is None:
            return None
        path = _area_path(entry["pid"], entry["descriptor"])
        try:
            fd = os.open(path, os.O_RDONLY)
        except (FileNotFoundError, PermissionError):
            continue                 # released (or its process gone) between the look-up and now
        try:
            st = os.fstat(fd)
            if st.st_uid != os.geteuid():
                raise ShareError("%s belongs to user %d, not to this one" % (path, st.st_uid))
            try:
                seals = fcntl.fcntl(fd, _F_GET_SEALS)
            except OSError:
                seals = 0
            if seals & _SEALS != _SEALS:
                raise ShareError("%s is not a memory file sealed against shrinking" % path)
            if st.st_size < FRAME_HEADER_SLOTS + SLOT_COUNT * SLOT_FIELD_BYTES:
                continue             # being created
            area = mmap.mmap(fd, st.st_size, mmap.MAP_SHARED, mmap.PROT_READ)
        finally:
            os.close(fd)
        try:
            frame = _newest(area, entry, path)
        finally:
            area.close()
        if frame is not None:
            return frame
        time.sleep(0.001)
    return None


def _newest(area, entry, path):
    header = struct.unpack_from("=IIIIIIQQQIi", area, 0)
    if len(area) < 80 or struct.unpack_from("=Q", area, 72)[0] != entry["token"]:
        raise ShareError("%s does not match its directory entry" % path)
    magic, version, width, height, fmt, bpp, frame_bytes, pixel_offset, stride, slot_count, _ = header
    if magic != FRAME_AREA_MAGIC or version != LAYOUT_VERSION:
        raise ShareError("%s is not a frame area of layout version %d" % (path, LAYOUT_VERSION))
    known = FORMATS.get(fmt)
    if known is None or bpp != known[1]:
        raise ShareError("%s has an unknown pixel format" % path)
    if (width, height, fmt) != (entry["width"], entry["height"], entry["format"]):
        raise ShareError("%s does not match its directory entry" % path)
    if width == 0 or height == 0 or frame_bytes != width * height * bpp:
        raise ShareError("%s has an impossible frame size" % path)
    if (slot_count != SLOT_COUNT or stride < frame_bytes or pixel_offset < FRAME_HEADER_SLOTS + SLOT_COUNT * SLOT_FIELD_BYTES
            or pixel_offset + SLOT_COUNT * stride > len(area)):
        raise ShareError("%s is smaller than its frames" % path)
    # The atomic words, read whole: aligned 8-byte loads through numpy views of the mapping.
    words = np.frombuffer(area, dtype=np.uint64, count=(FRAME_HEADER_SLOTS + SLOT_COUNT * SLOT_FIELD_BYTES) // 8)
    released = np.frombuffer(area, dtype=np.uint32, count=1, offset=64)
    for attempt in range(64):
        if int(released[0]) != 0:
            return None
        latest = int(words[56 // 8])
        if latest == 0:
            return None
        slot, number = latest % 4, latest // 4
        if slot >= SLOT_COUNT:
            return None
        base = (FRAME_HEADER_SLOTS + slot * SLOT_FIELD_BYTES) // 8
        before = int(words[base])
        if before % 2 == 0:
            start = pixel_offset + slot * stride
            pixels = bytes(area[start:start + frame_bytes])
            frame_number = int(words[base + 1])
            after = int(words[base])
            if after == before and frame_number == number:
                return _to_floats(pixels, width, height, known)
        time.sleep(0)
    return None


def _to_floats(pixels, width, height, known):
    _, _, channel_type, order = known
    texels = np.frombuffer(pixels, dtype=channel_type).reshape(height, width, 4)
    if order == "bgra":
        texels = texels[:, :, [2, 1, 0, 3]]
    result = texels.astype(np.float32)
    if channel_type == np.uint8:
        result /= 255.0
    return result
