#!/usr/bin/env python3
"""The Python receivers against the running station (headless, synthetic sensor), beside the C++ tools.

    station_python_test.py STATION CXX_RECEIVER SHARE_TOOL PYTHON_DIR OUTDIR

- Shared textures: python/quenloft_share.py lists the senders that quenloft-share lists and reads
  the same texels that quenloft-share dumps.
- Transmit: the station sends to a relay in this test, which hands every call's bytes to both
  the C++ receiver and python/quenloft_receiver.py (each with --save). Every frame the C++
  receiver wrote opens in OpenCV (16-bit PNG depth, Middlebury .flo flow) and equals what the
  Python receiver decoded from the same call.
Waits for what it checks (frames published, calls relayed, files written), never a fixed time.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from concurrent import futures

import cv2
import grpc
import numpy as np

station, cxx_receiver, share_tool, python_dir, out = sys.argv[1:6]
sys.path.insert(0, python_dir)
import quenloft_receiver  # noqa: E402
import quenloft_share  # noqa: E402

work = os.path.join(out, "station-python-%d" % os.getpid())
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "data"))
processes = []


def fail(message):
    print("FAILED: " + message, flush=True)
    for p in processes:
        if p.poll() is None:
            p.kill()
    for log in sorted(os.listdir(work)):
        if log.endswith(".log"):
            print("---- " + log)
            print(open(os.path.join(work, log), errors="replace").read()[-4000:])
    sys.exit(1)


def wait_for(what, check, seconds=480):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        for p in processes:
            if p.poll() is not None:
                fail("%s: %s ended with %s before" % (what, p.args[0], p.returncode))
        time.sleep(0.1)
    fail("no %s within %d s" % (what, seconds))


def start(name, command, env=None):
    log = open(os.path.join(work, name + ".log"), "w")
    p = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env)
    processes.append(p)
    return p


def listening_port(name):
    def port():
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", open(os.path.join(work, name + ".log")).read())
        return m and int(m.group(1))
    return wait_for(name + " listening", port, 60)


# The two receivers, each saving into a folder of its own.
start("cxx-receiver", [cxx_receiver, "--listen", "127.0.0.1:0", "--save", os.path.join(work, "cxx")])
start("python-receiver", [sys.executable, os.path.join(python_dir, "quenloft_receiver.py"), "--listen", "127.0.0.1:0",
                          "--save", os.path.join(work, "python")])
targets = [grpc.insecure_channel("127.0.0.1:%d" % listening_port(name)) for name in ("cxx-receiver", "python-receiver")]
forward = [channel.unary_unary(quenloft_receiver.METHOD) for channel in targets]

# The relay: the station's calls, bytes as they came, to both receivers in turn, one at a time.
relayed = []
relay_lock = threading.Lock()


def relay(request_bytes, context):
    with relay_lock:
        for call in forward:
            call(request_bytes, timeout=10)
        relayed.append(len(request_bytes))
    return b""


server = grpc.server(futures.ThreadPoolExecutor(max_workers=2), options=[("grpc.max_receive_message_length", 1 << 20)])
server.add_generic_rpc_handlers((grpc.method_handlers_generic_handler("Brasswick.QuenloftTransmit.Resource", {
    "SendData": grpc.unary_unary_rpc_method_handler(relay)}),))
relay_port = server.add_insecure_port("127.0.0.1:0")
server.start()

# The station: a copy of its own (its data folder beside it), "Spout" on, a namespace of its own;
# a new frame every two seconds, taken in only when new, so the shared texels stay between frames.
shutil.copy(station, os.path.join(work, "quenloft"))
with open(os.path.join(work, "data", "base-settings.xml"), "w", newline="") as f:
    f.write("<UnknownName>\r\n\t<Half_Fps>0</Half_Fps>\r\n\t<Spout>1</Spout>\r\n</UnknownName>\r\n")
# Placed as the synthetic sensor stands, so that its points fall in the box.
with open(os.path.join(work, "data", "VS0001-settings.xml"), "w") as f:
    f.write("<KVS0001>\n\t<Update_on_New_Frame>1</Update_on_New_Frame>\n\t<Position>0, 1.5, 3.5</Position>\n"
            "\t<Rotation>-15, 0, 0</Rotation>\n</KVS0001>\n")
namespace = "python%d" % os.getpid()
env = dict(os.environ, QUENLOFT_HEADLESS="1", QUENLOFT_SENSORS="synthetic:VS0001,fps=0.5,position=0:1.5:3.5,rotation=-15:0:0",
           QUENLOFT_SERVER="127.0.0.1:%d" % relay_port, QUENLOFT_SHARE_NAMESPACE=namespace)
env.pop("DISPLAY", None)
station_process = start("station", [os.path.join(work, "quenloft")], env)
tool_env = dict(os.environ, QUENLOFT_SHARE_NAMESPACE=namespace)

# -- Shared textures --------------------------------------------------------------------------
def published():
    listed = {s["name"]: s for s in quenloft_share.senders(namespace)}
    return listed if all(n in listed and listed[n]["frames"] > 0 for n in ("VS0001-Position", "VS0001-Velocity")) else None


listed = wait_for("shared frames", published)


def samples():
    position = quenloft_share.read("VS0001-Position", namespace)
    return position is not None and int(np.count_nonzero(position[:, :, 2]))


# The first frames hold no sample (every pixel rejected until the first pair): compare a later one.
wait_for("a shared position frame with samples", samples)
tool_list = subprocess.run([share_tool, "list"], env=tool_env, capture_output=True, text=True, check=True).stdout
print(tool_list, end="")
for name in ("VS0001-Position", "VS0001-Velocity"):
    s = listed[name]
    if (s["width"], s["height"], s["format"]) != (512, 424, "RGBA16F"):
        fail("%s listed as %s" % (name, s))
    if not re.search(r"^%s +512 x 424 +RGBA16F" % name, tool_list, re.M):
        fail("quenloft-share does not list %s as quenloft_share does" % name)
if quenloft_share.senders("nosuchnamespace") != [] or quenloft_share.read("VS0001-Nothing", namespace) is not None:
    fail("a namespace or sender that does not exist is not empty")


def read_pfm(path):
    with open(path, "rb") as f:
        if f.readline().strip() != b"PF":
            fail(path + " is not a colour PFM")
        width, height = map(int, f.readline().split())
        scale = float(f.readline())
        data = np.frombuffer(f.read(), "<f4" if scale < 0 else ">f4").reshape(height, width, 3)
    return data[::-1]   # PFM stores the bottom row first


compared = 0
for name in ("VS0001-Position", "VS0001-Velocity"):
    # The station may publish a new frame between the two reads: read until both sides agree on
    # one frame (the Python reads before and after the dump are the same), a few tries.
    for attempt in range(20):
        before = quenloft_share.read(name, namespace)
        dump = os.path.join(work, name + ".pfm")
        subprocess.run([share_tool, "dump", name, dump], env=tool_env, check=True, capture_output=True)
        after = quenloft_share.read(name, namespace)
        if before is not None and after is not None and np.array_equal(before, after, equal_nan=True):
            break
    else:
        fail("%s changed under every read" % name)
    if before.shape != (424, 512, 4) or before.dtype != np.float32:
        fail("%s read as %s %s" % (name, before.shape, before.dtype))
    if not np.array_equal(before[:, :, :3], read_pfm(dump), equal_nan=True):
        fail("%s: quenloft_share.read and quenloft-share dump differ" % name)
    if not np.all(before[:, :, 3] == 1):
        fail("%s: alpha is not 1 everywhere" % name)
    lit = int(np.count_nonzero(np.any(before[:, :, :3] != 0, axis=2)))
    if name == "VS0001-Position" and lit == 0:
        fail("the position image compared holds no sample")
    print("%s: the same %d x %d texels as quenloft-share dump, %d with a sample" % (name, 512, 424, lit), flush=True)
    compared += 1

# -- Transmit ---------------------------------------------------------------------------------
frames = 3
wait_for("%d relayed calls" % frames, lambda: len(relayed) >= frames)
station_process.send_signal(signal.SIGTERM)
if station_process.wait(timeout=120) != 0:
    fail("the station exited with %d" % station_process.returncode)
processes.remove(station_process)
# Calls still being relayed finish before the receivers are stopped.
server.stop(grace=30).wait()
python_log = os.path.join(work, "python-receiver.log")
wait_for("the Python receiver's line", lambda: re.search(r"^quenloft_receiver: VS0001: \d+ frames \([0-9.]+/s\), [1-9]\d* in all, 0 refused$",
                                                       open(python_log).read(), re.M))
for p in processes[:2]:
    p.send_signal(signal.SIGTERM)
    if p.wait(timeout=60) != 0:
        fail("%s exited with %d" % (p.args[0], p.returncode))

cxx_files = sorted(f for f in os.listdir(os.path.join(work, "cxx")) if f.endswith("-depth.png"))
python_files = sorted(f for f in os.listdir(os.path.join(work, "python")) if f.endswith("-depth.npy"))
if len(cxx_files) != len(relayed) or len(python_files) != len(relayed):
    fail("%d calls relayed, %d frames saved by the C++ receiver, %d by the Python one" % (len(relayed), len(cxx_files), len(python_files)))
for i, (png, npy) in enumerate(zip(cxx_files, python_files)):
    if png != "VS0001-%06d-depth.png" % i or npy != "VS0001-%05d-depth.npy" % i:
        fail("frame %d saved as %s and %s" % (i, png, npy))
    depth_cv = cv2.imread(os.path.join(work, "cxx", png), cv2.IMREAD_UNCHANGED)
    flow_cv = cv2.readOpticalFlow(os.path.join(work, "cxx", png.replace("-depth.png", "-flow.flo")))
    depth_py = np.load(os.path.join(work, "python", npy))
    flow_py = np.load(os.path.join(work, "python", npy.replace("-depth.npy", "-flow.npy")))
    if depth_cv is None or depth_cv.dtype != np.uint16 or depth_cv.shape != (424, 512):
        fail("%s does not open as a 16-bit 424 x 512 image in OpenCV" % png)
    if flow_cv is None or flow_cv.dtype != np.float32 or flow_cv.shape != (424, 512, 2):
        fail("the flow of %s does not open as 424 x 512 x 2 floats in OpenCV" % png)
    if depth_py.dtype != np.uint16 or flow_py.dtype != np.float32 or flow_py.shape != (424, 512, 2):
        fail("the Python receiver saved %s %s and %s %s" % (depth_py.dtype, depth_py.shape, flow_py.dtype, flow_py.shape))
    if not np.array_equal(depth_cv, depth_py):
        fail("frame %d: depth differs in %d pixels" % (i, np.count_nonzero(depth_cv != depth_py)))
    if not np.array_equal(flow_cv, flow_py):
        fail("frame %d: flow differs in %d components" % (i, np.count_nonzero(flow_cv != flow_py)))
    print("frame %d: OpenCV reads the C++ receiver's depth (%d pixels with a reading) and flow as the Python receiver decoded them"
          % (i, np.count_nonzero(depth_py)), flush=True)
shutil.rmtree(work)
print("ok: %d shared images and %d transmitted frames compared" % (compared, len(relayed)))
