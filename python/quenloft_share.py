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

import ctypes
import errno
import fcntl
import mmap
import os
import stat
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
MAX_FRAME_SIDE = 16384
MAX_FRAME_BYTES = 1 << 30
PAGE_BYTES = 4096
PID_NAMESPACE_OFFSET = 192     # of the owner's PID namespace in an entry
TMPFS_MAGIC = 0x01021994
HUGETLBFS_MAGIC = 0x958458F6

# DXGI format number -> (name, bytes per texel, numpy type of a channel, channels in memory order).
FORMATS = {
    2: ("RGBA32F", 16, np.float32, "rgba"),
    10: ("RGBA16F", 8, np.float16, "rgba"),
    28: ("RGBA8", 4, np.uint8, "rgba"),
    87: ("BGRA8", 4, np.uint8, "bgra"),
}


class ShareError(RuntimeError):
    """Shared memory that cannot be read (another user's, damaged, of another layout, or not
    what it claims to be); the message says which file and why, as the C++ reader does."""


def _namespace_problem(ns):
    if not 1 <= len(ns) <= 32 or not all(c.isascii() and (c.isalnum() or c == "_") for c in ns):
        return "namespace %r is not 1 to 32 letters, digits and _" % ns
    return None


def _name_problem(name):
    if not 1 <= len(name) <= MAX_NAME or not all(c.isascii() and (c.isalnum() or c in "-_.") for c in name):
        return "sender name %r is not 1 to 127 letters, digits, -, _ and ." % name
    return None


def _user(uid):
    try:
        import pwd
        return "user %d (%s)" % (uid, pwd.getpwuid(uid).pw_name)
    except (ImportError, KeyError):
        return "user %d" % uid


_KINDS = ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
          (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"), (stat.S_ISLNK, "a symbolic link"))


def _kind(mode):
    return next((name for test, name in _KINDS if test(mode)), "a regular file" if stat.S_ISREG(mode) else "a file of unknown kind")


def _sharing_folders():
    """The user's own folders that hold the directories, in the order they are looked in:
    /run/user/UID/quenloft-UID when the user has a runtime folder, then /dev/shm/quenloft-UID."""
    uid = os.geteuid()
    name = "quenloft-%d" % uid
    folders = []
    runtime = "/run/user/%d" % uid
    try:
        st = os.lstat(runtime)
        if stat.S_ISDIR(st.st_mode) and st.st_uid == uid and st.st_mode & 0o077 == 0:
            folders.append(os.path.join(runtime, name))
    except OSError:
        pass
    folders.append(os.path.join("/dev/shm", name))
    return folders


def _open_folder(folder):
    """The folder's descriptor once it is checked to be this user's alone; None when absent.
    ShareError when another user made it, or it is not a private folder."""
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as e:
        if e.errno in (errno.ENOTDIR, errno.ELOOP):
            raise ShareError("%s is not a folder (a link or a file in its place)" % folder) from None
        raise ShareError("cannot open the folder %s: %s" % (folder, e.strerror)) from None
    st = os.fstat(fd)
    problem = None
    if st.st_uid != os.geteuid():
        problem = ("%s belongs to %s, not to this %s: another user made it, so this user's textures cannot be "
                   "shared through it; it has to be removed (by %s or root)"
                   % (folder, _user(st.st_uid), _user(os.geteuid()), _user(st.st_uid)))
    elif st.st_mode & 0o077:
        problem = "%s is open to other users (mode %04o); sharing needs it private (chmod 700 %s)" % (
            folder, stat.S_IMODE(st.st_mode), folder)
    if problem:
        os.close(fd)
        raise ShareError(problem)
    return fd


def _find_directory(ns):
    """(folder descriptor, path) of the namespace's directory; (None, None) when there is none."""
    name = ns + ".directory"
    first_problem = None
    usable = False
    for folder in _sharing_folders():
        try:
            fd = _open_folder(folder)
        except ShareError as e:
            # A refused folder matters only where a sender would make the directory: before the
            # first folder that is this user's.
            if not usable:
                first_problem = first_problem or e
            continue
        usable = True
        if fd is not None:
            try:
                os.stat(name, dir_fd=fd, follow_symlinks=False)
                return fd, os.path.join(folder, name)
            except FileNotFoundError:
                os.close(fd)
    if first_problem:
        raise first_problem
    return None, None


def _fstatfs_type(fd):
    """The file system type (statfs f_type) of an open file; None when it cannot be told."""
    class StatFs(ctypes.Structure):
        _fields_ = [("f_type", ctypes.c_long), ("rest", ctypes.c_byte * 256)]
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        buf = StatFs()
        if libc.fstatfs(fd, ctypes.byref(buf)) != 0:
            return None
        return buf.f_type & 0xFFFFFFFFFFFFFFFF
    except (OSError, AttributeError):
        return None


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


def _pid_namespace():
    """The inode of this process's PID namespace; 0 when it cannot be told."""
    try:
        return os.stat("/proc/self/ns/pid").st_ino
    except OSError:
        return 0


def _entries(ns):
    """The live entries of the namespace's directory, read under its lock; [] without one.
    Entries of processes of another PID namespace cannot be judged and are kept (pid_ns tells)."""
    problem = _namespace_problem(ns)
    if problem:
        raise ShareError(problem)
    folder, path = _find_directory(ns)
    if folder is None:
        return []
    try:
        try:
            # Never blocks (a FIFO put in its place), never follows a link.
            fd = os.open(os.path.basename(path), os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_NOCTTY | os.O_CLOEXEC,
                         dir_fd=folder)
        except FileNotFoundError:
            return []
        except OSError as e:
            if e.errno == errno.ELOOP:
                raise ShareError("%s is a symbolic link, not a directory of senders" % path) from None
            raise ShareError("cannot open %s: %s" % (path, e.strerror)) from None
    finally:
        os.close(folder)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise ShareError("%s is %s, not a directory of senders" % (path, _kind(st.st_mode)))
        if st.st_uid != os.geteuid():
            raise ShareError("%s belongs to %s, not to this one" % (path, _user(st.st_uid)))
        size = DIRECTORY_HEADER_BYTES + CAPACITY * ENTRY_BYTES
        if st.st_size == 0:
            return []                # being made by a sender
        if st.st_size != size:
            raise ShareError("%s has %d bytes where this layout has %d" % (path, st.st_size, size))
        deadline = time.monotonic() + 0.25
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except OSError as e:
                if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EINTR):
                    raise ShareError("cannot lock %s: %s" % (path, e.strerror)) from None
                if time.monotonic() > deadline:
                    raise ShareError("%s stays locked by another process" % path) from None
                time.sleep(0.001)
        try:
            data = os.pread(fd, size, 0)
        except OSError as e:
            raise ShareError("cannot read %s: %s" % (path, e.strerror)) from None
        finally:
            fcntl.flock(fd, fcntl.LOCK_UN)
    finally:
        os.close(fd)
    if len(data) != size:
        raise ShareError("%s could not be read whole (cut short by another process?)" % path)
    if data.count(0) == size:
        return []                    # sized, never laid out: nobody is listed
    magic, version, capacity, entry_bytes = struct.unpack_from("=IIII", data, 0)
    if magic != DIRECTORY_MAGIC or version != LAYOUT_VERSION or capacity != CAPACITY or entry_bytes != ENTRY_BYTES:
        raise ShareError("%s is not a directory of this layout version (%d)" % (path, LAYOUT_VERSION))
    here = _pid_namespace()
    entries = []
    for i in range(CAPACITY):
        base = DIRECTORY_HEADER_BYTES + i * ENTRY_BYTES
        state, width, height, fmt, pid, descriptor = struct.unpack_from("=IIIIii", data, base)
        if state != 1:
            continue
        start, token, frames, last_ns, fps1000 = struct.unpack_from("=QQQqI", data, base + 24)
        pid_ns, = struct.unpack_from("=Q", data, base + PID_NAMESPACE_OFFSET)
        raw = data[base + 64:base + 64 + MAX_NAME + 1]
        name = raw[:raw.find(b"\0")].decode("ascii", "replace") if b"\0" in raw else ""
        # A dead owner (gone, a zombie, or its pid taken by another process) shares nothing; one
        # of another PID namespace cannot be judged from here and is listed as it is.
        if here and pid_ns == here and _process_start_ticks(pid) != start:
            continue
        entries.append(dict(name=name, width=width, height=height, format=fmt, token=token,
                            frames=frames, fps=fps1000 / 1000.0, pid=pid, descriptor=descriptor,
                            pid_ns=pid_ns))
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
    here = _pid_namespace()
    for attempt in range(64):
        entry = next((e for e in _entries(namespace) if e["name"] == name), None)
        if entry is None:
            return None
        path = _area_path(entry["pid"], entry["descriptor"])
        if here and entry["pid_ns"] and entry["pid_ns"] != here:
            raise ShareError('"%s" is shared by process %d of another PID namespace, whose frame area cannot be '
                             "reached from this one (%s names another process here): read it from the sender's "
                             "PID namespace" % (name, entry["pid"], path))
        fd = _open_area(path, name)
        if fd is None:
            continue                 # released (or its process gone) between the look-up and now
        try:
            area = mmap.mmap(fd, os.fstat(fd).st_size, mmap.MAP_SHARED, mmap.PROT_READ)
        except OSError as e:
            raise ShareError('cannot map the frame area of "%s" (%s): %s' % (name, path, e.strerror)) from None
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


def _open_area(path, name):
    """The frame area's descriptor, opened as the C++ reader opens it: looked at before it is
    opened (a FIFO or a device is never opened), opened without blocking, and checked to be a
    sealed memory file on tmpfs of this user, of a possible size. None when it is gone."""
    label = 'the frame area of "%s" (%s)' % (name, path)
    try:
        st = os.stat(path)
    except (FileNotFoundError, ProcessLookupError):
        return None
    except OSError as e:
        raise ShareError("cannot inspect %s: %s" % (label, e.strerror)) from None
    if not stat.S_ISREG(st.st_mode):
        raise ShareError("%s is %s, not a memory file" % (label, _kind(st.st_mode)))
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except (FileNotFoundError, ProcessLookupError):
        return None
    except OSError as e:
        raise ShareError("cannot open %s: %s" % (label, e.strerror)) from None
    try:
        st = os.fstat(fd)
        problem = None
        fs_type = _fstatfs_type(fd)
        if not stat.S_ISREG(st.st_mode):
            problem = "is %s, not a memory file" % _kind(st.st_mode)
        elif fs_type != TMPFS_MAGIC:
            problem = ("is not a memory file on tmpfs (its file system is %s%s): a file whose pages can be taken "
                       "away would fault the reader" % ("unknown" if fs_type is None else "0x%x" % fs_type,
                                                         ", hugetlbfs" if fs_type == HUGETLBFS_MAGIC else ""))
        elif st.st_uid != os.geteuid():
            problem = "belongs to %s, not to this one" % _user(st.st_uid)
        else:
            try:
                seals = fcntl.fcntl(fd, _F_GET_SEALS)
            except OSError:
                seals = 0
            if seals & _SEALS != _SEALS:
                problem = "is not a memory file sealed against shrinking"
            elif not FRAME_HEADER_SLOTS + SLOT_COUNT * SLOT_FIELD_BYTES <= st.st_size <= 4 * MAX_FRAME_BYTES:
                problem = "has an impossible size (%d bytes)" % st.st_size
        if problem:
            raise ShareError("%s %s" % (label, problem))
    except BaseException:
        os.close(fd)
        raise
    return fd


def _newest(area, entry, path):
    """The newest whole frame, or None (none yet, released, or the descriptor now names another
    area: the sender went away meanwhile). ShareError for an area that is not what its entry says."""
    label = 'the frame area of "%s" (%s)' % (entry["name"], path)
    header = struct.unpack_from("=IIIIIIQQQIi", area, 0)
    magic, version, width, height, fmt, bpp, frame_bytes, pixel_offset, stride, slot_count, _ = header
    if magic != FRAME_AREA_MAGIC or version != LAYOUT_VERSION:
        raise ShareError("%s is not a frame area of this layout version (%d)" % (label, LAYOUT_VERSION))
    known = FORMATS.get(fmt)
    if known is None or bpp != known[1]:
        raise ShareError("%s has an unknown pixel format" % label)
    if (width, height, fmt) != (entry["width"], entry["height"], entry["format"]):
        raise ShareError("%s does not match its directory entry" % label)
    # The C++ reader's bounds: a frame of at most 16384 a side and 1 GiB, in the area's mapping.
    if (width == 0 or height == 0 or width > MAX_FRAME_SIDE or height > MAX_FRAME_SIDE
            or frame_bytes != width * height * bpp or frame_bytes > MAX_FRAME_BYTES):
        raise ShareError("%s has an impossible frame size" % label)
    if (slot_count != SLOT_COUNT or stride < frame_bytes or stride > MAX_FRAME_BYTES + PAGE_BYTES
            or pixel_offset < FRAME_HEADER_SLOTS + SLOT_COUNT * SLOT_FIELD_BYTES or pixel_offset > PAGE_BYTES
            or pixel_offset + SLOT_COUNT * stride > len(area)):
        raise ShareError("%s is smaller than its frames" % label)
    if struct.unpack_from("=Q", area, 72)[0] != entry["token"]:
        return None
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
