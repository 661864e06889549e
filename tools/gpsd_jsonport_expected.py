#!/usr/bin/python3
"""Writes what gpsd reports of a receiver's epochs, for the jsonport cases.

    tools/gpsd_jsonport_expected.py CASE.nmea...

For each file, starts gpsd (read-only, its own control socket, a free
loopback port) on a pseudo-terminal that plays the receiver, and writes
CASE.jsonport beside it: per epoch, the TPV, GST and SKY of gpsd's answer to
?POLL once the epoch's sentences are in. Run by hand after changing a case;
tests/data/README.md says how, and what the beacon leaves out on purpose.

The .nmea file is read as the receiver cases read it: lines starting with
"#" are comments, "# ini: talkers=any" is noted in the output, blank lines
are skipped. The sentences are cut into epochs where the time of a GGA,
GNS, RMC or GST changes, each written to the terminal in one piece, its
GSA and GSV first (see epochs_of).
"""
import json
import os
import shutil
import pty
import socket
import subprocess
import sys
import tempfile
import time
import tty

GPSD = "/usr/sbin/gpsd"
TIMED = ("GGA", "GNS", "RMC", "GST")
SKY = ("GSA", "GSV")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_case(path):
    """The ini lines and the sentences, each with its line end."""
    ini = []
    sentences = []
    with open(path, newline="", encoding="latin-1") as f:
        for line in f.read().splitlines(keepends=True):
            if line.startswith("# ini: "):
                ini.append(line[len("# ini: "):].strip())
            elif line.startswith("#") or not line.strip():
                continue
            else:
                sentences.append(line)
    return ini, sentences


def sentence_time(sentence):
    fields = sentence.split("*")[0].split(",")
    if len(fields) < 2 or len(fields[0]) != 6 or fields[0][3:] not in TIMED:
        return None
    return fields[1] or None


def epochs_of(sentences):
    epochs = []
    current = []
    current_time = None
    for s in sentences:
        t = sentence_time(s)
        if t is not None and current_time is not None and t != current_time and current:
            epochs.append(current)
            current = []
        if t is not None:
            current_time = t
        current.append(s)
    if current:
        epochs.append(current)
    # gpsd works out a fix's errors when the epoch's last sentence with a
    # time comes, from the dilutions it holds then: those of the epoch
    # before, as GSA and GSV follow. The beacon reports a whole epoch, so
    # gpsd gets each epoch's GSA and GSV first.
    return [[s for s in e if s[3:6] in SKY] + [s for s in e if s[3:6] not in SKY]
            for e in epochs]


class Gpsd:
    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.port = free_port()
        self.dir = tempfile.TemporaryDirectory()
        # As root gpsd makes NTP's shared memory for chrony: in an IPC
        # namespace of its own that goes when it ends.
        private = ["unshare", "--ipc"] if os.geteuid() == 0 and shutil.which("unshare") else []
        self.process = subprocess.Popen(
            private + [GPSD, "-N", "-n", "-b", "-S", str(self.port), "-F",
                       os.path.join(self.dir.name, "control"), os.ttyname(self.slave)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while True:
            try:
                self.client = socket.create_connection(("127.0.0.1", self.port))
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.client.settimeout(0.05)
        self.pending = b""
        self.client.sendall(b'?WATCH={"enable":true,"json":true};')
        # gpsd probes the device for other protocols first: what comes
        # before it listens is lost.
        self.objects(3.0)

    def objects(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                data = self.client.recv(65536)
                if not data:
                    break
                self.pending += data
            except socket.timeout:
                pass
        lines = self.pending.split(b"\r\n")
        self.pending = lines.pop()
        return [json.loads(line) for line in lines if line]

    def poll_after(self, epoch):
        os.write(self.master, "".join(epoch).encode("latin-1"))
        self.objects(0.15)
        self.client.sendall(b"?POLL;")
        for _ in range(40):
            for o in self.objects(0.05):
                if o.get("class") == "POLL":
                    return o
        raise RuntimeError("gpsd did not answer ?POLL")

    def close(self):
        self.process.terminate()
        self.process.wait()
        self.client.close()
        os.close(self.master)
        os.close(self.slave)
        self.dir.cleanup()


def expected_lines(path):
    ini, sentences = read_case(path)
    gpsd = Gpsd()
    lines = []
    try:
        for epoch in epochs_of(sentences):
            poll = gpsd.poll_after(epoch)
            for cls in ("tpv", "gst", "sky"):
                for o in poll[cls]:
                    o.pop("device", None)
                    # Without a GST gpsd's ?POLL still holds one, empty.
                    if list(o) == ["class"]:
                        continue
                    lines.append(json.dumps(o, separators=(",", ":")))
    finally:
        gpsd.close()
    head = ["# gpsd %s: ?POLL's TPV, GST and SKY after each epoch of %s" %
            (subprocess.run([GPSD, "-V"], capture_output=True, text=True).stdout.split()[1],
             os.path.basename(path))]
    head += ["# ini: " + i for i in ini]
    return head + lines


def main(paths):
    for path in paths:
        out = os.path.splitext(path)[0] + ".jsonport"
        with open(out, "w") as f:
            f.write("\n".join(expected_lines(path)) + "\n")
        print("wrote", out)


if __name__ == "__main__":
    main(sys.argv[1:])
