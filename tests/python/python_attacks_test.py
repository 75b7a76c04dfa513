#!/usr/bin/env python3
"""The Python side against a hostile neighbour: python/quenloft_share.py and
python/quenloft_receiver.py hold the C++ side's bounds and refuse with its lines.

    python_attacks_test.py PYTHON_DIR SHARE_TEST_WRITER

- Shared textures: another process of the user puts a FIFO, a socket, a frame area claiming a
  1.25 GiB frame, or an entry of another PID namespace in a live sender's directory entry, or a
  FIFO open to everyone in place of the directory; each read or listing refuses with a
  ShareError that names it, at once (a read runs in a child process, so that a hang shows as
  one), and no entry is removed on a guess.
- Transmit: a gzip bomb is refused as RESOURCE_EXHAUSTED without being inflated; refused
  requests under hundreds of names take no name and make one line, not one per name each
  second; connections past 16 from one address are closed at once, and calls that never send
  their message shut no station out; on a full disk the call is
  answered, the frame is counted as not saved with the reason, and neither a flow file without
  its depth nor a .part file is left.
"""

import fcntl
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

python_dir, share_writer = sys.argv[1:3]
del sys.argv[1:3]
sys.path.insert(0, python_dir)
import grpc  # noqa: E402
import quenloft_receiver  # noqa: E402
import quenloft_share  # noqa: E402
import quenloft_transmit_pb2 as pb  # noqa: E402

NAMESPACE = "pyattack%d" % os.getpid()
ENTRY = quenloft_share.DIRECTORY_HEADER_BYTES     # the first entry of the directory
OWNER_PID, AREA_FD, OWNER_START, TOKEN = ENTRY + 16, ENTRY + 20, ENTRY + 24, ENTRY + 32
OWNER_PID_NS = ENTRY + quenloft_share.PID_NAMESPACE_OFFSET


def start_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def in_child(code, seconds=60):
    """Runs code (which imports quenloft_share) in a child interpreter; its output, or a failure
    when it does not end in time (a reader that waits for ever)."""
    program = "import sys; sys.path.insert(0, %r)\nimport quenloft_share\n%s" % (python_dir, code)
    try:
        done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=seconds,
                              env=dict(os.environ, QUENLOFT_SHARE_NAMESPACE=NAMESPACE), pass_fds=(), close_fds=True)
    except subprocess.TimeoutExpired:
        raise AssertionError("still waiting after %d s: %s" % (seconds, code))
    return done.stdout + done.stderr


class SharedTextures(unittest.TestCase):
    """A real sender (share_test_writer); the attacks change its directory entry as another
    process of the user can, pointing it at descriptors of this process."""

    def setUp(self):
        self.writer = subprocess.Popen([share_writer, "VS9-Position", "64", "48"], stdout=subprocess.PIPE, text=True,
                                       env=dict(os.environ, QUENLOFT_SHARE_NAMESPACE=NAMESPACE))
        self.assertEqual(self.writer.stdout.readline().strip(), "ready")
        folder, self.path = quenloft_share._find_directory(NAMESPACE)
        os.close(folder)
        with open(self.path, "rb") as f:
            self.original = f.read()
        self.keep = []

    def tearDown(self):
        self.writer.kill()
        self.writer.wait()
        for fd in self.keep:
            os.close(fd)
        try:
            os.unlink(self.path)
        except OSError:
            pass

    def entry_names(self, fd, pid_ns=None):
        """Entry 0 names descriptor fd of this (living) process as its frame area."""
        fields = ((OWNER_PID, "=i", os.getpid()), (AREA_FD, "=i", fd), (OWNER_START, "=Q", start_ticks(os.getpid())),
                  (OWNER_PID_NS, "=Q", pid_ns if pid_ns is not None else quenloft_share._pid_namespace()))
        with open(self.path, "r+b") as f:
            for offset, form, value in fields:
                f.seek(offset)
                f.write(struct.pack(form, value))

    def read_says(self):
        return in_child("try:\n    print(quenloft_share.read('VS9-Position', %r))\n"
                        "except quenloft_share.ShareError as e:\n    print('ShareError:', e)" % NAMESPACE)

    def test_a_descriptor_that_is_no_memory_file_is_refused_without_waiting(self):
        read_end, write_end = os.pipe()
        os.close(write_end)                   # no writer: opening it to read would wait for one
        left, right = socket.socketpair()
        self.keep += [read_end]
        cases = (("a FIFO", read_end, "is a FIFO, not a memory file"),
                 ("a socket", left.fileno(), "is a socket, not a memory file"))
        for what, fd, said in cases:
            with self.subTest(what):
                self.entry_names(fd)
                output = self.read_says()
                self.assertIn("ShareError: the frame area of \"VS9-Position\" (/proc/%d/fd/%d) %s" % (os.getpid(), fd, said),
                              output)
        left.close()
        right.close()

    def test_a_frame_over_the_bounds_is_refused_before_it_is_copied(self):
        # A sealed memory file whose header claims 16384 x 10240 texels of 8 bytes: 1.25 GiB.
        width, height, fmt = 16384, 10240, 10
        area = os.memfd_create("huge-claim", os.MFD_ALLOW_SEALING)
        self.keep.append(area)
        with open(self.path, "rb") as f:
            f.seek(TOKEN)
            token, = struct.unpack("=Q", f.read(8))
        header = struct.pack("=IIIIIIQQQIi", quenloft_share.FRAME_AREA_MAGIC, 2, width, height, fmt, 8,
                             width * height * 8, 4096, width * height * 8, 3, os.getpid())
        os.ftruncate(area, 3 * 4096)
        os.pwrite(area, header, 0)
        os.pwrite(area, struct.pack("=Q", token), 72)
        fcntl.fcntl(area, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW | fcntl.F_SEAL_SEAL)
        with open(self.path, "r+b") as f:
            f.seek(ENTRY + 4)
            f.write(struct.pack("=III", width, height, fmt))
        self.entry_names(area)
        start = time.monotonic()
        output = self.read_says()
        self.assertIn("has an impossible frame size", output)
        print("a claimed 1.25 GiB frame refused in %.2f s" % (time.monotonic() - start))

    def test_a_sender_of_another_pid_namespace_is_listed_not_removed_and_not_read(self):
        with open(self.path, "r+b") as f:
            f.seek(OWNER_PID_NS)
            f.write(struct.pack("=Q", quenloft_share._pid_namespace() + 1))
        for look in range(3):
            self.assertEqual([s["name"] for s in quenloft_share.senders(NAMESPACE)], ["VS9-Position"])
        self.assertIn("of another PID namespace", self.read_says())

    def test_a_fifo_in_place_of_the_directory_is_refused_without_waiting(self):
        os.unlink(self.path)
        os.mkfifo(self.path, 0o666)
        os.chmod(self.path, 0o666)
        output = in_child("try:\n    print(quenloft_share.senders(%r))\n"
                          "except quenloft_share.ShareError as e:\n    print('ShareError:', e)" % NAMESPACE)
        self.assertIn("ShareError: %s is a FIFO, not a directory of senders" % self.path, output)

    @unittest.skipUnless(os.geteuid() == 0, "playing another user needs root")
    def test_a_folder_another_user_made_is_refused_with_that_user(self):
        folder = tempfile.mkdtemp(prefix="quenloft-other-")
        os.chown(folder, 65534, 65534)
        saved = quenloft_share._sharing_folders
        quenloft_share._sharing_folders = lambda: [folder]
        try:
            with self.assertRaises(quenloft_share.ShareError) as refused:
                quenloft_share.senders(NAMESPACE)
            self.assertIn("%s belongs to user 65534" % folder, str(refused.exception))
            self.assertIn("another user made it", str(refused.exception))
        finally:
            quenloft_share._sharing_folders = saved
            os.rmdir(folder)


def frame_request(name="VS1"):
    return pb.DataRequest(name=name, depthHighData=bytes(quenloft_receiver.DEPTH_BYTES),
                          depthLowData=bytes(quenloft_receiver.DEPTH_BYTES),
                          velocityData=bytes(quenloft_receiver.VELOCITY_BYTES))


class Receiver:
    """python/quenloft_receiver.py in a process of its own, and a channel to it."""

    def __init__(self, save=None, limit_file_size=None, before=()):
        command = list(before) + [sys.executable, os.path.join(python_dir, "quenloft_receiver.py"), "--listen",
                                  "127.0.0.1:0"] + (["--save", save] if save else [])

        def limits():
            if limit_file_size:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=limits)
        line = self.process.stdout.readline()
        if "listening on" not in line:
            raise AssertionError("the receiver did not start: " + line + self.process.stdout.read())
        host, port = line.strip().rsplit(" ", 1)[1].rsplit(":", 1)
        self.address = (host, int(port))
        self.channel = grpc.insecure_channel("%s:%s" % (host, port))
        self.call = self.channel.unary_unary(quenloft_receiver.METHOD, request_serializer=pb.DataRequest.SerializeToString,
                                             response_deserializer=pb.DataReply.FromString)

    def send(self, request, compression=None):
        try:
            self.call(request, compression=compression, timeout=60)
            return grpc.StatusCode.OK, ""
        except grpc.RpcError as e:
            return e.code(), e.details()

    def lines_until(self, pattern):
        """Its lines until one holds pattern (the receiver prints once a second)."""
        lines = []
        for line in self.process.stdout:
            lines.append(line.rstrip("\n"))
            if pattern in line:
                return lines
        raise AssertionError("no line with %r: %s" % (pattern, lines))

    def stop(self):
        self.channel.close()
        self.process.send_signal(signal.SIGTERM)
        rest = self.process.communicate(timeout=60)[0]
        return rest.splitlines()


class Transmit(unittest.TestCase):
    def test_a_gzip_bomb_is_refused_and_gzip_frames_are_taken(self):
        receiver = Receiver()
        try:
            self.assertEqual(receiver.send(frame_request(), grpc.Compression.Gzip)[0], grpc.StatusCode.OK)
            bomb = pb.DataRequest(name="VS1", velocityData=bytes(64 << 20))     # 64 MiB in about 64 kB
            code, details = receiver.send(bomb, grpc.Compression.Gzip)
            self.assertEqual(code, grpc.StatusCode.RESOURCE_EXHAUSTED, details)
            self.assertIn("the request inflates to more than 1048576 bytes", details)
            self.assertEqual(receiver.send(frame_request(), grpc.Compression.Deflate)[0], grpc.StatusCode.UNIMPLEMENTED)
            with open("/proc/%d/status" % receiver.process.pid) as f:
                peak = next(line for line in f if line.startswith("VmHWM"))
            print("the Python receiver after a 64 MiB gzip bomb:", peak.strip())
        finally:
            receiver.stop()

    def test_inflation_stops_at_the_bound(self):
        def gz(data):
            c = zlib.compressobj(9, zlib.DEFLATED, 31)
            return c.compress(data) + c.flush()
        message = frame_request().SerializeToString()
        self.assertEqual(quenloft_receiver.inflate(message), message)
        self.assertEqual(quenloft_receiver.inflate(gz(message)), message)
        cases = ((gz(bytes((1 << 20) + 1)), "RESOURCE_EXHAUSTED", "inflates to more than"),
                 (gz(message)[:100], "INVALID_ARGUMENT", "cut short"),
                 (gz(message) + b"xyz", "INVALID_ARGUMENT", "3 bytes after its gzip stream"),
                 (b"\x1f\x8b" + bytes(30), "INVALID_ARGUMENT", "damaged"))
        for data, code, said in cases:
            refusal = quenloft_receiver.inflate(data)
            self.assertIsInstance(refusal, quenloft_receiver.Refusal)
            self.assertEqual(refusal.code, code)
            self.assertIn(said, refusal.message)

    def test_refused_requests_take_no_name_and_make_one_line(self):
        receiver = Receiver()
        try:
            empty = pb.DataRequest()
            for i in range(300):
                empty.name = "Junk%d" % i
                self.assertEqual(receiver.send(empty)[0], grpc.StatusCode.INVALID_ARGUMENT)
            self.assertEqual(receiver.send(frame_request("VS1"))[0], grpc.StatusCode.OK)
            lines = receiver.lines_until("VS1:")
        finally:
            lines += receiver.stop()
        refused = [l for l in lines if "under no sensor's name: 300" in l]
        self.assertEqual(len(refused), 1, lines)
        self.assertIn("(last: Junk299: depthHighData is 0 bytes", refused[0])
        self.assertFalse([l for l in lines if l.startswith("quenloft_receiver: Junk")], lines)
        self.assertEqual(len([l for l in lines if l.startswith("quenloft_receiver: VS1:")]), 1, lines)

    def test_calls_that_never_send_their_message_shut_no_station_out(self):
        # HTTP/2 by hand: each connection opens 4 calls (HEADERS without END_STREAM) and stops.
        def frame(kind, flags, stream, payload):
            return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload
        fields = ((":method", "POST"), (":scheme", "http"), (":path", quenloft_receiver.METHOD),
                  (":authority", "127.0.0.1"), ("content-type", "application/grpc"), ("te", "trailers"))
        block = b"".join(b"\x00" + bytes([len(n)]) + n.encode() + bytes([len(v)]) + v.encode() for n, v in fields)
        opening = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, b"")
        opening += b"".join(frame(1, 4, stream, block) for stream in (1, 3, 5, 7))
        receiver = Receiver()
        silent, kept = [], 0
        try:
            # From one address: 16 are kept (the most one peer may have), the rest closed at once.
            for i in range(20):
                connection = socket.create_connection(receiver.address, source_address=("127.0.0.2", 0))
                connection.sendall(opening)
                silent.append(connection)
            for connection in silent:
                connection.settimeout(120)
                try:
                    kept += len(connection.recv(1)) == 1     # the server's SETTINGS, or the end
                except ConnectionError:
                    pass
            self.assertEqual(receiver.send(frame_request("VS1"))[0], grpc.StatusCode.OK)
            lines = receiver.lines_until("connections refused")
        finally:
            for connection in silent:
                connection.close()
            receiver.stop()
        self.assertEqual(kept, 16)
        self.assertIn("connections refused: 4 since the last line, 4 in all", lines[-1])
        self.assertIn("127.0.0.2: 16 connections from it are open, the most one peer may have", lines[-1])

    def test_a_full_disk_keeps_both_files_of_a_frame_or_neither(self):
        cases = [("no room for the flow (a file size limit)", dict(limit_file_size=1 << 20))]
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0:
            # A memory file system of 2 MiB: the flow (1.7 MB) fits, the depth (0.4 MB) does not.
            cases.append(("room for the flow, not the depth (a full file system)", dict(tmpfs="2m")))
        for what, how in cases:
            with self.subTest(what):
                save = tempfile.mkdtemp(prefix="quenloft-pyfull-")
                before = []
                if "tmpfs" in how:
                    before = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=%s tmpfs "$0" && exec "$@"' % how["tmpfs"],
                              save]
                receiver = Receiver(save=save, limit_file_size=how.get("limit_file_size"), before=before)
                try:
                    self.assertEqual(receiver.send(frame_request("VS1"))[0], grpc.StatusCode.OK)
                    lines = receiver.lines_until("not saved")
                    left = sorted(os.listdir(save)) if "tmpfs" not in how else None
                    if "tmpfs" in how:
                        left = sorted(os.listdir("/proc/%d/root%s" % (receiver.process.pid, save)))
                finally:
                    receiver.stop()
                self.assertIn("1 not saved (cannot write", lines[-1])
                self.assertEqual(left, [], "left behind: %s" % left)
                os.rmdir(save)


if __name__ == "__main__":
    unittest.main(verbosity=2)
