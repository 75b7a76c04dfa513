#!/usr/bin/env python3
"""A receiver of the station's transmit protocol (docs/transmit-protocol.md) in Python.

    python3 python/quenloft_receiver.py --listen 127.0.0.1:50051 [--save DIR]

serves SendData, decodes every call into depth (uint16 millimetres, 424 x 512, 0 = no reading)
and flow (float32 pixels per frame, 424 x 512 x 2: x, y), prints a line per sensor once a
second, and with --save writes DIR/NAME-NNNNN-depth.npy and DIR/NAME-NNNNN-flow.npy. Importable:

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
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent import futures

import numpy as np

WIDTH, HEIGHT = 512, 424
BLOCKS = (WIDTH // 4) * (HEIGHT // 4 + (1 if HEIGHT % 4 else 0))   # 128 x 106
DEPTH_BYTES = BLOCKS * 8          # 108,544
VELOCITY_BYTES = BLOCKS * 16      # 217,088
METHOD = "/Brasswick.QuenloftTransmit.Resource/SendData"
NAME = re.compile(r"^[A-Za-z0-9]{1,64}$")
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


def payload_problem(request):
    """Why a request cannot be decoded, or None."""
    if not NAME.match(request.name):
        return "the name is not 1 to 64 ASCII letters and digits"
    sizes = (len(request.depthHighData), len(request.depthLowData), len(request.velocityData))
    if sizes != (DEPTH_BYTES, DEPTH_BYTES, VELOCITY_BYTES):
        return "payloads of %d, %d and %d bytes are not a 512 x 424 image" % sizes
    return None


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
    """The SendData handler: decodes, counts, and saves when given a folder."""

    def __init__(self, protocol, save=None):
        self.protocol = protocol
        self.save = save
        self.lock = threading.Lock()
        self.counts = {}      # name -> [frames since the last report, frames in all, refused]
        self.numbers = {}     # name -> the next file number
        if save:
            os.makedirs(save, exist_ok=True)

    def send_data(self, request, context):
        import grpc
        problem = payload_problem(request)
        if problem:
            with self.lock:
                if NAME.match(request.name):
                    self.counts.setdefault(request.name, [0, 0, 0])[2] += 1
            context.abort(grpc.StatusCode.INVALID_ARGUMENT, problem)
        depth, flow = decode(request)
        with self.lock:
            count = self.counts.setdefault(request.name, [0, 0, 0])
            count[0] += 1
            count[1] += 1
            number = self._next_number(request.name) if self.save else None
        if self.save:
            stem = os.path.join(self.save, "%s-%05d" % (request.name, number))
            # Complete files only: written aside, then renamed, the flow first.
            for suffix, array in (("flow", flow), ("depth", depth)):
                part = "%s-%s.part.npy" % (stem, suffix)
                np.save(part, array)
                os.replace(part, "%s-%s.npy" % (stem, suffix))
        return self.protocol.DataReply(result="ok")

    def _next_number(self, name):
        if name not in self.numbers:
            pattern = re.compile(r"^%s-(\d+)-depth\.npy$" % re.escape(name))
            found = [int(m.group(1)) for m in map(pattern.match, os.listdir(self.save)) if m]
            self.numbers[name] = max(found) + 1 if found else 0
        number = self.numbers[name]
        self.numbers[name] += 1
        return number

    def report(self, seconds):
        """One line per sensor seen: frames in the last period, their rate, frames in all, refused."""
        with self.lock:
            lines = []
            for name in sorted(self.counts):
                recent, total, refused = self.counts[name]
                lines.append("quenloft_receiver: %s: %d frames (%.1f/s), %d in all, %d refused"
                             % (name, recent, recent / seconds, total, refused))
                self.counts[name][0] = 0
        for line in lines:
            print(line, flush=True)


def serve(listen, save=None):
    """Serves until SIGINT or SIGTERM; prints the address it listens on (port 0: a free one)."""
    import grpc
    protocol = load_protocol()
    receiver = Receiver(protocol, save)
    handler = grpc.method_handlers_generic_handler("Brasswick.QuenloftTransmit.Resource", {
        "SendData": grpc.unary_unary_rpc_method_handler(
            receiver.send_data,
            request_deserializer=protocol.DataRequest.FromString,
            response_serializer=protocol.DataReply.SerializeToString),
    })
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4),
                         options=[("grpc.max_receive_message_length", 1 << 20)])
    server.add_generic_rpc_handlers((handler,))
    host = listen.rsplit(":", 1)[0]
    port = server.add_insecure_port(listen)
    if port == 0:
        print("quenloft_receiver: cannot listen on %s" % listen, file=sys.stderr, flush=True)
        return 1
    server.start()
    print("quenloft_receiver: listening on %s:%d" % (host, port), flush=True)
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())
    last = time.monotonic()
    while not stop.wait(1.0):
        now = time.monotonic()
        receiver.report(now - last)
        last = now
    server.stop(grace=1).wait()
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
