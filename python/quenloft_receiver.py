#!/usr/bin/env python3
"""A receiver of the station's transmit protocol (docs/transmit-protocol.md) in Python.

    python3 python/quenloft_receiver.py --listen 127.0.0.1:50051 [--save DIR]

serves SendData, decodes every call into depth (uint16 millimetres, 424 x 512, 0 = no reading)
and flow (float32 pixels per frame, 424 x 512 x 2: x, y), prints once a second a line per sensor
that had news, and with --save writes DIR/NAME-NNNNN-depth.npy and DIR/NAME-NNNNN-flow.npy (both
or neither; a frame that cannot be written is counted and named in the line). It keeps the C++
receiver's bounds and answers: requests of at most 1 MiB, also inflated (gRPC is told to leave
gzip requests compressed, and they are inflated here with that bound: gRPC's own inflation has
none; deflate is refused), at most 256 sensor names, taken only by accepted requests, a name not
seen for a minute making room, 16 calls with their message at once, 4 open a connection, 16
connections from one address and 256 in all (its port relays to the gRPC server, which listens on
a UNIX socket of a private folder); a call that never sends its message holds no thread.
Importable:

    from quenloft_receiver import decode
    depth, flow = decode(request)     # a DataRequest, or anything with its four fields

Standard library, numpy, and Debian's python3-grpcio and python3-protobuf. The message classes
come from src/transmit/Brasswick.QuenloftTransmit.proto: a quenloft_transmit_pb2 module on the
path (the build generates one into build/python), or one generated here with protoc when there
is none. The service is registered through grpc's generic handlers, so no generated stub is needed.
"""

import argparse
import importlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from concurrent import futures

import numpy as np

WIDTH, HEIGHT = 512, 424
BLOCKS = (WIDTH // 4) * (HEIGHT // 4 + (1 if HEIGHT % 4 else 0))   # 128 x 106
DEPTH_BYTES = BLOCKS * 8          # 108,544
VELOCITY_BYTES = BLOCKS * 16      # 217,088
METHOD = "/Brasswick.QuenloftTransmit.Resource/SendData"
NAME = re.compile(r"^[A-Za-z0-9]{1,64}$")
# The C++ receiver's bounds (src/receiver/receiverlimits.h, receiverservice.h).
MAX_MESSAGE_BYTES = 1 << 20       # a request, received and inflated
MAX_SENSORS = 256                 # names held at once
FORGET_AFTER = 60.0               # seconds without an accepted request before a name makes room
MAX_HANDLED_CALLS = 4             # decoded at once
MAX_WAITING_CALLS = 16            # with their message, handled or waiting for a thread (the C++ receiver's threads)
MAX_CALLS_PER_CONNECTION = 4
MAX_CONNECTIONS, MAX_CONNECTIONS_PER_PEER = 256, 16
MAX_CONNECTION_AGE_MS, CONNECTION_AGE_GRACE_MS, MAX_CONNECTION_IDLE_MS = 30000, 5000, 60000
REFUSED = ""                      # the counts of requests refused under no sensor's name
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "transmit", "Brasswick.QuenloftTransmit.proto")


def load_protocol():
    """The quenloft_transmit_pb2 module: from the path, or generated with protoc from the schema."""
    try:
        return importlib.import_module("quenloft_transmit_pb2")
    except ImportError:
        pass
    # Python cannot import a module whose name has dots: a copy of the schema under another name
    # (its package, and so the method path, stay the same).
    folder = tempfile.mkdtemp(prefix="quenloft-proto-")
    with open(SCHEMA, "rb") as source, open(os.path.join(folder, "quenloft_transmit.proto"), "wb") as copy:
        copy.write(source.read())
    subprocess.run(["protoc", "-I", folder, "--python_out=" + folder, "quenloft_transmit.proto"], check=True)
    sys.path.insert(0, folder)
    return importlib.import_module("quenloft_transmit_pb2")


def decode_bc4(blocks, width=WIDTH, height=HEIGHT):
    """(n, 8) uint8 BC4 blocks, block row by block row -> (height, width) uint8, rounding to nearest."""
    r0 = blocks[:, 0].astype(np.int32)
    r1 = blocks[:, 1].astype(np.int32)
    bits = np.zeros(len(blocks), np.uint64)
    for i in range(6):
        bits |= blocks[:, 2 + i].astype(np.uint64) << np.uint64(8 * i)
    index = np.stack([(bits >> np.uint64(3 * t)) & np.uint64(7) for t in range(16)], axis=1).astype(np.int64)
    six = r0 > r1
    palette = np.empty((len(blocks), 8), np.int32)
    palette[:, 0], palette[:, 1] = r0, r1
    for i in range(2, 8):
        # Integer rounding to nearest: (2 * numerator + divisor) // (2 * divisor); never a half.
        interpolated = (2 * ((8 - i) * r0 + (i - 1) * r1) + 7) // 14
        if i < 6:
            fixed = (2 * ((6 - i) * r0 + (i - 1) * r1) + 5) // 10
        else:
            fixed = np.full_like(r0, 0 if i == 6 else 255)
        palette[:, i] = np.where(six, interpolated, fixed)
    texels = np.take_along_axis(palette, index, axis=1).astype(np.uint8)
    across, down = (width + 3) // 4, (height + 3) // 4
    image = texels.reshape(down, across, 4, 4).transpose(0, 2, 1, 3).reshape(down * 4, across * 4)
    return image[:height, :width]


def name_problem(name):
    """Why a name cannot be a sensor's (it names files), or None."""
    if not NAME.match(name):
        return "name must be 1 to 64 ASCII letters and digits"
    return None


def size_problem(request):
    """Why a request's payloads are not a 512 x 424 image, or None (the C++ receiver's words)."""
    for field, size, expected, kind in (("depthHighData", len(request.depthHighData), DEPTH_BYTES, "RGTC1"),
                                        ("depthLowData", len(request.depthLowData), DEPTH_BYTES, "RGTC1"),
                                        ("velocityData", len(request.velocityData), VELOCITY_BYTES, "RGTC2")):
        if size != expected:
            return "%s is %d bytes; a %d x %d %s image is %d" % (field, size, WIDTH, HEIGHT, kind, expected)
    return None


def payload_problem(request):
    """Why a request cannot be decoded, or None."""
    return name_problem(request.name) or size_problem(request)


class Refusal(Exception):
    """A request refused: the gRPC status code's name and why (returned by the parser, raised
    by the handler)."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code, self.message = code, message


def inflate(message, max_bytes=MAX_MESSAGE_BYTES):
    """The message's bytes, inflated when they are a gzip stream (gRPC's "gzip" encoding, left to
    the receiver), with at most max_bytes coming out; a Refusal when they pass that or do not
    inflate. No protocol buffer message begins as gzip does (1f 8b)."""
    if not message.startswith(b"\x1f\x8b"):
        return message
    stream = zlib.decompressobj(16 + zlib.MAX_WBITS)
    try:
        out = stream.decompress(message, max_bytes + 1)
    except zlib.error as e:
        return Refusal("INVALID_ARGUMENT", "the request's gzip stream is damaged: %s" % e)
    if len(out) > max_bytes or (stream.unconsumed_tail and not stream.eof):
        return Refusal("RESOURCE_EXHAUSTED", "the request inflates to more than %d bytes (from %d gzip bytes)"
                       % (max_bytes, len(message)))
    if not stream.eof:
        return Refusal("INVALID_ARGUMENT", "the request's gzip stream is cut short")
    if stream.unused_data:
        return Refusal("INVALID_ARGUMENT", "the request has %d bytes after its gzip stream" % len(stream.unused_data))
    return out


def request_parser(protocol):
    """gRPC's request deserializer: the bytes inflated within the bound and parsed; a Refusal
    instead of an exception, so that the handler answers with the C++ receiver's status."""
    from google.protobuf.message import DecodeError

    def parse(message):
        message = inflate(message)
        if isinstance(message, Refusal):
            return message
        try:
            return protocol.DataRequest.FromString(message)
        except (DecodeError, ValueError):
            return Refusal("INVALID_ARGUMENT", "the request is not a DataRequest message")
    return parse


def decode(request):
    """(depth, flow): uint16 millimetres (424, 512), 0 = no reading; float32 pixels per frame
    (424, 512, 2), x towards larger x, y towards later rows (the stored value, rounded down)."""
    problem = payload_problem(request)
    if problem:
        raise ValueError(problem)
    high = decode_bc4(np.frombuffer(request.depthHighData, np.uint8).reshape(-1, 8))
    low = decode_bc4(np.frombuffer(request.depthLowData, np.uint8).reshape(-1, 8))
    depth = high.astype(np.uint16) * np.uint16(256) + low
    pairs = np.frombuffer(request.velocityData, np.uint8).reshape(-1, 16)
    flow = np.stack([decode_bc4(pairs[:, :8]), decode_bc4(pairs[:, 8:])], axis=-1).astype(np.float32) - 128
    return depth, flow


class Receiver:
    """The SendData handler: decodes, counts, and saves when given a folder. Counts per name:
    frames, frames in all, refused, not saved, and the last refusal and save error."""

    def __init__(self, protocol, save=None, forget_after=FORGET_AFTER):
        self.protocol = protocol
        self.save = save
        self.forget_after = forget_after
        self.lock = threading.Lock()
        self.counts = {}      # name -> dict(frames, total, refused, unsaved, refusal, save_error, seen)
        self.reported = {}    # name -> (total, refused, unsaved) at the last report
        self.numbers = {}     # name -> the next file number
        if save:
            os.makedirs(save, exist_ok=True)

    @staticmethod
    def _fresh():
        return dict(frames=0, total=0, refused=0, unsaved=0, refusal="", save_error="", seen=0.0)

    def _refuse(self, code, message, name=None):
        """Counted under the name when it is held, else with the requests of no held name; raises
        the Refusal."""
        with self.lock:
            if name is not None and name in self.counts and name != REFUSED:
                count = self.counts[name]
            else:
                count = self.counts.setdefault(REFUSED, self._fresh())
                if name is not None:
                    message = "%s: %s" % (name, message)
            count["refused"] += 1
            count["refusal"] = message
        raise Refusal(code, message)

    def _take_name(self, name):
        """Under the lock: holds the name, making room by forgetting the longest idle one when it
        may; False when every place is taken by a name seen within forget_after."""
        now = time.monotonic()
        if name not in self.counts:
            held = [n for n in self.counts if n != REFUSED]
            if len(held) >= MAX_SENSORS:
                idle = [n for n in held if now - self.counts[n]["seen"] >= self.forget_after]
                if not idle:
                    return False
                oldest = min(idle, key=lambda n: self.counts[n]["seen"])
                del self.counts[oldest]
                self.reported.pop(oldest, None)
                self.numbers.pop(oldest, None)
            self.counts[name] = self._fresh()
        self.counts[name]["seen"] = now
        return True

    def send_data(self, request):
        """One request (or the parser's Refusal): the reply, or a Refusal raised."""
        if isinstance(request, Refusal):
            self._refuse(request.code, request.message)
        problem = name_problem(request.name)
        if problem:
            self._refuse("INVALID_ARGUMENT", problem)
        problem = size_problem(request)
        if problem:
            # A refused request takes no name: names sent with nothing usable lock nobody out.
            self._refuse("INVALID_ARGUMENT", problem, request.name)
        with self.lock:
            taken = self._take_name(request.name)
        if not taken:
            self._refuse("RESOURCE_EXHAUSTED", "%d sensor names were seen within the last %d s; this one is "
                         "not taken" % (MAX_SENSORS, self.forget_after))
        depth, flow = decode(request)
        with self.lock:
            count = self.counts.get(request.name)
            if count is None:           # forgotten meanwhile to make room: taken again
                self._take_name(request.name)
                count = self.counts[request.name]
            count["frames"] += 1
            count["total"] += 1
            number = self._next_number(request.name) if self.save else None
        if self.save:
            error = self._write(os.path.join(self.save, "%s-%05d" % (request.name, number)), flow, depth)
            if error:
                with self.lock:
                    count = self.counts.get(request.name)
                    if count is not None:
                        count["unsaved"] += 1
                        count["save_error"] = error
        return self.protocol.DataReply(result="ok")

    @staticmethod
    def _write(stem, flow, depth):
        """Both files of a frame or neither (a full disk): written aside as .part, renamed only
        when both are whole, the flow first, so a depth file always has its flow beside it.
        None, or why the frame was not kept."""
        parts = []
        try:
            for suffix, array in (("flow", flow), ("depth", depth)):
                part = "%s-%s.npy.part" % (stem, suffix)
                parts.append(part)
                with open(part, "wb") as f:
                    np.save(f, array)
            os.replace(parts[0], stem + "-flow.npy")
            parts.pop(0)
            try:
                os.replace(parts[0], stem + "-depth.npy")
            except OSError:
                os.unlink(stem + "-flow.npy")
                raise
            parts.pop(0)
            return None
        except OSError as e:
            for part in parts:
                try:
                    os.unlink(part)
                except OSError:
                    pass
            return "cannot write %s: %s" % (e.filename or stem, e.strerror or e)

    def _next_number(self, name):
        if name not in self.numbers:
            pattern = re.compile(r"^%s-(\d+)-(depth|flow)\.npy(\.part)?$" % re.escape(name))
            try:
                found = [int(m.group(1)) for m in map(pattern.match, os.listdir(self.save)) if m]
            except OSError:
                found = []
            self.numbers[name] = max(found) + 1 if found else 0
        number = self.numbers[name]
        self.numbers[name] += 1
        return number

    def report(self, seconds):
        """One line per name with news since the last report (frames, refusals, frames not
        saved): its frames in that time, their rate, frames in all, refused, and why."""
        lines = []
        with self.lock:
            for name in sorted(self.counts):
                c = self.counts[name]
                now = (c["total"], c["refused"], c["unsaved"])
                before = self.reported.get(name, (0, 0, 0))
                if now == before:
                    continue
                self.reported[name] = now
                if name == REFUSED:
                    lines.append("quenloft_receiver: requests refused under no sensor's name: %d (last: %s)"
                                 % (c["refused"], c["refusal"]))
                    continue
                line = ("quenloft_receiver: %s: %d frames (%.1f/s), %d in all, %d refused"
                        % (name, c["frames"], c["frames"] / seconds, c["total"], c["refused"]))
                if c["refused"] != before[1]:
                    line += " (last: %s)" % c["refusal"]
                if c["unsaved"]:
                    line += "; %d not saved (%s)" % (c["unsaved"], c["save_error"])
                lines.append(line)
                c["frames"] = 0
        for line in lines:
            print(line, flush=True)


class ConnectionGate:
    """The receiver's TCP port, in front of the gRPC server (which listens on a UNIX socket of a
    private folder): relays each connection it keeps and closes at once those over the bounds, at
    most MAX_CONNECTIONS_PER_PEER from one address and MAX_CONNECTIONS in all (Python's gRPC
    server cannot be given these bounds, and each connection of a flood costs it memory). When
    all places are taken, an address holding at least two fewer than the one holding most takes
    the oldest of that one's places, so that many addresses together cannot shut a station out.
    Counts refusals like the C++ receiver's gate (src/receiver/connectiongate.h)."""

    def __init__(self, upstream, max_connections=MAX_CONNECTIONS, max_per_peer=MAX_CONNECTIONS_PER_PEER):
        self.upstream = upstream
        self.max_connections, self.max_per_peer = max_connections, max_per_peer
        self.open = {}            # peer -> its relayed connections' client writers, oldest first
        self.refused = self.evicted = 0
        self.last_refusal = ""
        self.reported = (0, 0)

    def _held(self, peer):
        return len(self.open.get(peer, ()))

    async def handle(self, reader, writer):
        import asyncio
        address = writer.get_extra_info("peername")
        peer = address[0] if address else "an unknown address"
        if peer.startswith("::ffff:"):
            peer = peer[7:]
        total = sum(len(w) for w in self.open.values())
        refusal = None
        if self._held(peer) >= self.max_per_peer:
            refusal = "%s: %d connections from it are open, the most one peer may have" % (peer, self._held(peer))
        elif total >= self.max_connections:
            largest = max(self.open, key=self._held, default=None)
            if largest is not None and self._held(largest) >= self._held(peer) + 2:
                self.open[largest].pop(0).close()
                self.evicted += 1
            else:
                refusal = "%s: %d connections are open, the most the receiver takes" % (peer, total)
        if refusal:
            self.refused += 1
            self.last_refusal = refusal
            writer.close()
            return
        self.open.setdefault(peer, []).append(writer)
        try:
            upstream_reader, upstream_writer = await asyncio.open_unix_connection(self.upstream)
        except OSError:
            self._forget(peer, writer)
            writer.close()
            return

        async def pump(source, target):
            try:
                while True:
                    data = await source.read(1 << 16)
                    if not data:
                        break
                    target.write(data)
                    await target.drain()
            except (ConnectionError, OSError):
                pass
            finally:
                target.close()
        await asyncio.gather(pump(reader, upstream_writer), pump(upstream_reader, writer))
        self._forget(peer, writer)

    def _forget(self, peer, writer):
        held = self.open.get(peer, [])
        if writer in held:
            held.remove(writer)
        if not held:
            self.open.pop(peer, None)

    def report(self):
        """A line when connections were refused or shut since the last one, else None."""
        if (self.refused, self.evicted) == self.reported:
            return None
        line = ("quenloft_receiver: connections refused: %d since the last line, %d in all, %d shut to make room for "
                "peers holding fewer (%d open; last refused: %s)"
                % (self.refused - self.reported[0], self.refused, self.evicted,
                   sum(len(w) for w in self.open.values()), self.last_refusal))
        self.reported = (self.refused, self.evicted)
        return line


async def _listen(host, port, handle):
    """The gate's listening sockets on every address of host, all on one port (port 0: the
    first address's, chosen by the system). OSError when the port is taken or host unusable."""
    import asyncio
    import socket
    name = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    addresses = socket.getaddrinfo(name, port, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)
    sockets = []
    try:
        for family, kind, protocol, _, address in addresses:
            sock = socket.socket(family, kind, protocol)
            sockets.append(sock)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            if port == 0 and len(sockets) > 1:
                address = (address[0], sockets[0].getsockname()[1]) + tuple(address[2:])
            sock.bind(address)
    except OSError:
        for sock in sockets:
            sock.close()
        raise
    servers = [await asyncio.start_server(handle, sock=sock, backlog=1024) for sock in sockets]
    return servers, sockets[0].getsockname()[1]


def serve(listen, save=None):
    """Serves until SIGINT or SIGTERM; prints the address it listens on (port 0: a free one)."""
    import asyncio
    return asyncio.run(_serve(listen, save))


async def _serve(listen, save):
    # gRPC's asyncio server: a call that never sends its message waits without a thread, so
    # that a few such calls cannot take the handlers from the stations (with the threaded server,
    # four did). Decoding and saving run on MAX_HANDLED_CALLS threads; more calls than
    # MAX_WAITING_CALLS waiting for them are refused (RESOURCE_EXHAUSTED) instead of queued.
    import asyncio
    import grpc
    protocol = load_protocol()
    receiver = Receiver(protocol, save)
    workers = futures.ThreadPoolExecutor(max_workers=MAX_HANDLED_CALLS)
    loop = asyncio.get_running_loop()
    waiting = 0

    async def send_data(request, context):
        nonlocal waiting
        try:
            if waiting >= MAX_WAITING_CALLS:
                receiver._refuse("RESOURCE_EXHAUSTED", "%d calls are being handled; try again" % MAX_WAITING_CALLS)
            waiting += 1
            try:
                return await loop.run_in_executor(workers, receiver.send_data, request)
            finally:
                waiting -= 1
        except Refusal as refusal:
            await context.abort(getattr(grpc.StatusCode, refusal.code), refusal.message)

    handler = grpc.method_handlers_generic_handler("Brasswick.QuenloftTransmit.Resource", {
        "SendData": grpc.unary_unary_rpc_method_handler(
            send_data,
            request_deserializer=request_parser(protocol),
            response_serializer=protocol.DataReply.SerializeToString),
    })
    server = grpc.aio.server(options=[
        ("grpc.max_receive_message_length", MAX_MESSAGE_BYTES),
        ("grpc.max_concurrent_streams", MAX_CALLS_PER_CONNECTION),
        ("grpc.max_connection_age_ms", MAX_CONNECTION_AGE_MS),
        ("grpc.max_connection_age_grace_ms", CONNECTION_AGE_GRACE_MS),
        ("grpc.max_connection_idle_ms", MAX_CONNECTION_IDLE_MS),
        # Requests stay compressed for request_parser, which inflates them within the bound.
        ("grpc.per_message_decompression", 0),
        ("grpc.compression_enabled_algorithms_bitset", (1 << 0) | (1 << 2)),   # identity and gzip
    ])
    server.add_generic_rpc_handlers((handler,))
    host, port = listen.rsplit(":", 1)
    folder = tempfile.mkdtemp(prefix="quenloft-receiver-")     # mode 0700: this user's alone
    upstream = os.path.join(folder, "grpc.sock")
    gate = ConnectionGate(upstream)
    try:
        if server.add_insecure_port("unix:" + upstream) == 0:
            raise OSError("cannot serve on " + upstream)
        listeners, port = await _listen(host, int(port), gate.handle)
    except (OSError, RuntimeError) as e:
        print("quenloft_receiver: cannot listen on %s: %s" % (listen, e), file=sys.stderr, flush=True)
        shutil.rmtree(folder, ignore_errors=True)
        return 1
    await server.start()
    print("quenloft_receiver: listening on %s:%d" % (host, port), flush=True)
    stop = asyncio.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    last = time.monotonic()
    while not stop.is_set():
        try:
            await asyncio.wait_for(stop.wait(), 1.0)
        except asyncio.TimeoutError:
            pass
        now = time.monotonic()
        receiver.report(now - last)
        line = gate.report()
        if line:
            print(line, flush=True)
        last = now
    for listener in listeners:
        listener.close()
    await server.stop(1)
    workers.shutdown(wait=True)
    shutil.rmtree(folder, ignore_errors=True)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description="Receives the station's depth and flow (gRPC SendData).")
    parser.add_argument("--listen", default="127.0.0.1:50051", help="HOST:PORT (port 0: any free port)")
    parser.add_argument("--save", metavar="DIR", help="write NAME-NNNNN-depth.npy and NAME-NNNNN-flow.npy here")
    arguments = parser.parse_args(argv)
    if not re.match(r"^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):\d{1,5}$", arguments.listen) \
            or int(arguments.listen.rsplit(":", 1)[1]) > 65535:
        parser.error("--listen %s is not HOST:PORT" % arguments.listen)
    return serve(arguments.listen, arguments.save)


if __name__ == "__main__":
    sys.exit(main())
