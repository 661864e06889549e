#!/usr/bin/env python3
"""posicast-headless next to gpsd, side by side, fed the same bytes.

    python3 bench/compare_gpsd.py [--posicast PATH] [--runs N] [--minutes M]

Three subjects run at the same time, each on a pseudo-terminal of its own
and a free loopback port: posicast-headless in raw mode, posicast-headless in
status mode, and gpsd (gpsd -N -n -S PORT DEVICE, its clients asking for raw
NMEA with ?WATCH={"enable":true,"raw":1}, or with --watchers json for JSON
reports, whose latency is then not measured). The script is their receiver: one
loop writes the same bytes into every pty at the same moment, so every ratio
compares the subjects under the same machine state. Per run it measures

  * start-up: from the fork until the first byte a client receives (the
    greeting; gpsd's VERSION), the subjects started one after the other,
    interleaved, median of --starts; the time until a connect succeeds is
    kept too, but it is only the kernel's listen queue;
  * CPU per hour with ten clients each, from the scheduler's nanosecond
    counters (/proc/PID/task/*/schedstat), in real time (no replay at a
    higher speed: periodic work must count per real second): with no
    receiver data (--idle seconds), and with 1 Hz data (GGA, GSA, three
    GSV, RMC, about 370 bytes an epoch) at 4800 bit/s (--feed seconds
    each): first at line pace, each sentence written whole when the line
    has finished carrying it, as a receiver's UART delivers it (--line adds
    other speeds and epoch rates, e.g. 115200x10); then
    trickling in chunks every 10 ms and every 100 ms; figures are
    extrapolated to an hour. Wake-ups (voluntary context switches) and
    read() calls are counted alongside;
  * latency: one GGA sentence at a time, written at a random moment, until
    the subject's client holds its relay (raw; gpsd) or the status line
    carrying its time (status mode); the subjects take turns sentence by
    sentence;
  * resident memory (VmRSS and its anonymous part) after start and after
    the data;
  * clients that never read: nine of them (small receive buffers) on each
    subject while short sentences arrive as fast as the ptys take them;
    anonymous memory before them, at the peak, and once they are gone
    (posicast-headless cuts a client off past 1 MiB of unsent lines).

Placement (--placement): by default the script, the receiver, runs on the
first CPU and every subject on the last, so that each wake-up of every
subject is a wake-up from another CPU. On a virtual machine such a wake-up
costs many times one on the same CPU (on the machine of docs/performance.md
up to 15 times), and left to the scheduler that cost lands on whichever
subject happens to sit beside the receiver, which decides the ratios more
than the programs do.

With --protocol json every subject serves gpsd's JSON protocol instead: the
beacons on their jsonport, each client a watcher (?WATCH={"enable":true,
"json":true}), the same for gpsd; latency then runs from the last byte of a
whole epoch until the watcher holds the TPV of its time, and the phase of
clients that never read is left out.

Only public tools: the programs under test, Debian's gpsd, /proc. Everything
listens on and is reached through loopback, every wait is bounded, and a
build that is not optimised is refused.
"""

import argparse
import errno
import fcntl
import json
import os
import platform
import random
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BAUD_BYTES_PER_S = 480  # 4800 bit/s, 10 bits per byte
CLIENTS = 10
STALLED = 9
STATUS_LINE = re.compile(rb"^(200|210|250|290|501),")
OPTIMISED = ("Release", "RelWithDebInfo", "MinSizeRel")


def now():
    return time.monotonic()


# ---------------------------------------------------------------- NMEA stream

def sentence(body):
    s = 0
    for c in body.encode():
        s ^= c
    return b"$%s*%02X\r\n" % (body.encode(), s)


def hhmmss(sec):
    sec %= 86400
    return "%02d%02d%02d" % (sec // 3600, sec // 60 % 60, sec % 60)


def gga(sec, sats=8):
    lat = 1.8966 + (sec % 5000) * 0.00003
    lon = 21.2676 + (sec % 7000) * 0.00004
    return sentence("GPGGA,%s.00,49%07.4f,N,008%07.4f,E,1,%02d,1.%d,139.%d,M,47.9,M,,"
                    % (hhmmss(sec), lat, lon, sats, sec % 10, sec % 7))


def epoch(sec):
    """One second of a 1 Hz receiver."""
    return b"".join(epoch_sentences(sec))


def epoch_sentences(sec):
    out = [gga(sec, 6 + sec % 5),
           sentence("GPGSA,A,3,04,05,09,12,24,25,29,31,,,,,2.5,1.3,2.1")]
    for m in range(1, 4):
        out.append(sentence("GPGSV,3,%d,11,%02d,%02d,%03d,%02d,%02d,%02d,%03d,%02d,%02d,%02d,%03d,%02d"
                            % (m, m * 3 + 1, 40 + m, 100 + m * 37 % 260, 30 + (sec + m) % 20,
                               m * 3 + 2, 20 + m, 200 + m * 11, 25 + sec % 15, m * 3 + 3, 60 - m,
                               m * 53 % 360, 40 + m)))
    lat = 1.8966 + (sec % 5000) * 0.00003
    lon = 21.2676 + (sec % 7000) * 0.00004
    out.append(sentence("GPRMC,%s.00,A,49%07.4f,N,008%07.4f,E,%d.%d,084.4,161226,003.1,W"
                        % (hhmmss(sec), lat, lon, sec % 4, sec % 10)))
    return out


# ---------------------------------------------------------------- pty feeder

class Pty:
    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        # gpsd drops root before it reopens the device.
        os.chmod(self.path, 0o666)
        fl = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        self.pending = b""

    def drain(self):
        """Throw away what the daemon writes to the receiver (start command, probes)."""
        try:
            while os.read(self.master, 4096):
                pass
        except OSError as e:
            if e.errno not in (errno.EAGAIN, errno.EIO):
                raise

    def write(self, data):
        """Queue data and push what the pty takes now; False while some is left."""
        self.pending += data
        try:
            n = os.write(self.master, self.pending)
            self.pending = self.pending[n:]
        except OSError as e:
            if e.errno != errno.EAGAIN:
                raise
        return not self.pending

    def close(self):
        os.close(self.master)
        os.close(self.slave)


# ---------------------------------------------------------------- subjects

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Subject:
    name = ""
    raw = True

    def __init__(self, args):
        self.args = args
        self.proc = None
        self.log = None
        self.pty = None
        self.clients = []

    def command(self, port):
        raise NotImplementedError

    def subscribe(self, client):
        pass

    def start(self):
        self.pty = Pty()
        self.port = free_port()
        cmd, cwd = self.command(self.port)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.log = tempfile.TemporaryFile()
        t0 = now()
        cpus = self.args.subject_cpus
        self.proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log,
                                     preexec_fn=(lambda: os.sched_setaffinity(0, cpus))
                                     if cpus else None)
        return t0

    def stop(self):
        """SIGTERM, then the exit status (killed after 5 s)."""
        for c in self.clients:
            c.close()
        self.clients = []
        rc = None
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait(5)
            rc = self.proc.returncode
            self.proc = None
        if self.pty is not None:
            self.pty.close()
            self.pty = None
        return rc

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def alive(self):
        if self.proc.poll() is not None:
            raise RuntimeError("%s exited with %s:\n%s" % (self.name, self.proc.returncode,
                                                            self.output()[-2000:]))

    def proc_sum(self, filename, parse):
        total = 0
        base = "/proc/%d/task" % self.proc.pid
        for tid in os.listdir(base):
            try:
                with open("%s/%s/%s" % (base, tid, filename)) as f:
                    total += parse(f.read())
            except FileNotFoundError:
                pass
        return total

    def counters(self):
        """CPU seconds, wake-ups and read() calls so far."""
        cpu = self.proc_sum("schedstat", lambda t: int(t.split()[0])) / 1e9
        wakes = self.proc_sum("status", lambda t: int(re.search(
            r"^voluntary_ctxt_switches:\s+(\d+)", t, re.M).group(1)))
        with open("/proc/%d/io" % self.proc.pid) as f:
            reads = int(re.search(r"^syscr:\s+(\d+)", f.read(), re.M).group(1))
        return {"cpu": cpu, "wakes": wakes, "reads": reads}

    def memory_kib(self):
        vals = {}
        with open("/proc/%d/status" % self.proc.pid) as f:
            for ln in f:
                k, _, v = ln.partition(":")
                if k in ("VmRSS", "RssAnon", "RssFile"):
                    vals[k] = int(v.split()[0])
        return vals


class Posicast(Subject):
    def __init__(self, args, raw):
        super().__init__(args)
        self.raw = raw
        self.name = "posicast-raw" if raw else "posicast-status"
        self.dir = tempfile.mkdtemp(prefix="posicast-bench-")
        # The program reads its INI file beside the executable.
        self.exe = os.path.join(self.dir, os.path.basename(args.posicast))
        shutil.copy2(args.posicast, self.exe)

    def command(self, port):
        with open(os.path.join(self.dir, "posicast.ini"), "w") as f:
            if self.args.protocol == "json":
                f.write("[gpsd]\nrawmode=%s\nipport=%d\njsonport=%d\nportname=%s\n"
                        % ("yes" if self.raw else "no", free_port(), port, self.pty.path))
            else:
                f.write("[gpsd]\nrawmode=%s\nipport=%d\nportname=%s\n"
                        % ("yes" if self.raw else "no", port, self.pty.path))
        return [self.exe, "--headless"], self.dir

    def subscribe(self, client):
        if self.args.protocol == "json":
            client.sock.sendall(b'?WATCH={"enable":true,"json":true}\n')

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Gpsd(Subject):
    name = "gpsd"

    def __init__(self, args):
        super().__init__(args)
        # A JSON report carries no sentence to time: no latency then.
        self.raw = True if args.watchers == "raw" else None

    def command(self, port):
        # As root gpsd makes NTP's shared memory for chrony: in an IPC
        # namespace of its own it goes when gpsd ends. unshare then runs
        # gpsd in its own process, so what is measured is still gpsd.
        private = ["unshare", "--ipc"] if os.geteuid() == 0 and shutil.which("unshare") else []
        return private + [self.args.gpsd, "-N", "-n", "-S", str(port), self.pty.path], None

    def subscribe(self, client):
        if self.args.protocol == "json" or self.args.watchers == "json":
            client.sock.sendall(b'?WATCH={"enable":true,"json":true}\n')
        else:
            client.sock.sendall(b'?WATCH={"enable":true,"raw":1}\n')

    def cleanup(self):
        pass


# ---------------------------------------------------------------- clients

class Client:
    def __init__(self, port, timeout=5.0, rcvbuf=0):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.buf = b""
        self.closed = False

    def fileno(self):
        return self.sock.fileno()

    def read_lines(self):
        """Complete lines received so far (CR and LF stripped); [] when none."""
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return []
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
            return []
        self.buf += data
        *lines, self.buf = self.buf.split(b"\n")
        return [ln.rstrip(b"\r") for ln in lines]

    def gone(self):
        """True once the daemon has closed or reset this connection, read or not."""
        p = select.poll()
        p.register(self.sock, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        return any(ev & (select.POLLRDHUP | select.POLLHUP | select.POLLERR)
                   for _, ev in p.poll(0))

    def close(self):
        self.sock.close()


def readable(clients, timeout):
    live = [c for c in clients if not c.closed]
    if not live:
        time.sleep(timeout)
        return []
    return select.select(live, [], [], timeout)[0]


def pump(subjects, seconds):
    """Read every client and drain every pty for a while."""
    end = now() + seconds
    clients = [c for s in subjects for c in s.clients]
    while True:
        left = end - now()
        if left <= 0:
            return
        for c in readable(clients, min(left, 0.05)):
            c.read_lines()
        for s in subjects:
            s.pty.drain()


def connect_clients(subjects):
    for s in subjects:
        s.clients = []
        for _ in range(CLIENTS):
            c = Client(s.port)
            s.subscribe(c)
            s.clients.append(c)
    pump(subjects, 1.0)


# ---------------------------------------------------------------- phases

def first_answer(subject):
    """Fork to connect and fork to first byte, in seconds."""
    t0 = subject.start()
    end = t0 + 15
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", subject.port), timeout=1)
            break
        except OSError:
            subject.alive()
            if now() > end:
                raise RuntimeError("%s did not listen within 15 s" % subject.name)
            subject.pty.drain()
            time.sleep(0.0002)
    t_conn = now()
    while not select.select([sock], [], [], 0.05)[0]:
        subject.pty.drain()
        if now() > end:
            raise RuntimeError("%s sent nothing within 15 s" % subject.name)
    t_first = now()
    sock.close()
    subject.stop()
    return t_conn - t0, t_first - t0


def startup(subjects, starts):
    res = {s.name: {"connect": [], "first": []} for s in subjects}
    for _ in range(starts):
        for s in subjects:
            c, f = first_answer(s)
            res[s.name]["connect"].append(c)
            res[s.name]["first"].append(f)
    return {n: {"start_connect_ms": statistics.median(v["connect"]) * 1000,
                "start_first_answer_ms": statistics.median(v["first"]) * 1000}
            for n, v in res.items()}


def wait_until_relaying(subjects):
    """gpsd sniffs the packet type first and drops what it sees meanwhile."""
    waiting = set(s.name for s in subjects)
    end = now() + 20
    sec = 30000
    while waiting:
        if now() > end:
            raise RuntimeError("no data from %s within 20 s" % ", ".join(sorted(waiting)))
        for s in subjects:
            s.pty.write(gga(sec))
        sec += 1
        t = now() + 0.3
        while now() < t:
            for s in subjects:
                for c in readable(s.clients[:1], 0.01):
                    if any(ln.startswith(b"$GPGGA") or STATUS_LINE.match(ln)
                           or ln.startswith(b'{"class":"TPV"') for ln in c.read_lines()):
                        waiting.discard(s.name)
        pump(subjects, 0.05)
    pump(subjects, 0.5)


def window(subjects, seconds, work=None):
    """Counters of every subject over a real-time window, per hour."""
    before = {s.name: s.counters() for s in subjects}
    t0 = now()
    if work is None:
        pump(subjects, seconds)
    else:
        work()
    wall = now() - t0
    out = {}
    for s in subjects:
        after = s.counters()
        out[s.name] = {k: (after[k] - before[s.name][k]) * 3600 / wall for k in after}
    return out


def feed(subjects, seconds, chunk_s, first_sec):
    """1 Hz epochs at 4800 bit/s pace in chunks chunk_s apart, the same chunk
    into every pty at the same moment, the subjects taking turns to be
    first."""
    clients = [c for s in subjects for c in s.clients]
    chunk = max(1, round(BAUD_BYTES_PER_S * chunk_s))
    t0 = now()
    sec = first_sec
    data = b""
    next_epoch = t0
    next_chunk = t0
    written = 0
    end = t0 + seconds
    while now() < end:
        t = now()
        if t >= next_epoch:
            data += epoch(sec)
            sec += 1
            next_epoch += 1.0
        if t >= next_chunk:
            # What a 4800 bit/s line has delivered by now, at most.
            piece, data = data[:chunk], data[chunk:]
            if piece:
                # In turns: the first subject woken may also wake an idle
                # CPU, the dearest part of a wake-up on a virtual machine.
                turn = written % len(subjects)
                for s in subjects[turn:] + subjects[:turn]:
                    s.pty.write(piece)
                written += 1
            next_chunk += chunk_s
        wait = max(0.0, min(next_chunk, next_epoch, end) - now())
        for c in readable(clients, wait):
            c.read_lines()
        for s in subjects:
            s.pty.drain()
    pump(subjects, 0.3)


def feed_line_pace(subjects, seconds, first_sec, baud=4800, hz=1):
    """Epochs (hz a second) the way a receiver's line delivers them: each
    sentence whole, at the moment a line of baud bit/s has finished carrying
    it, into every pty at once, the subjects taking turns to be first."""
    clients = [c for s in subjects for c in s.clients]
    t0 = now()
    end = t0 + seconds
    sec = first_sec
    written = 0
    due = []  # (time, sentence) of the current epoch
    next_epoch = t0
    while now() < end:
        if now() >= next_epoch:
            at = next_epoch
            for piece in epoch_sentences(sec):
                at += len(piece) * 10 / baud
                due.append((at, piece))
            sec += 1
            next_epoch += 1.0 / hz
        while due and now() >= due[0][0]:
            piece = due.pop(0)[1]
            turn = written % len(subjects)
            for s in subjects[turn:] + subjects[:turn]:
                s.pty.write(piece)
            written += 1
        wake = min([next_epoch, end] + [d[0] for d in due[:1]])
        for c in readable(clients, max(0.0, wake - now())):
            c.read_lines()
        for s in subjects:
            s.pty.drain()
    pump(subjects, 0.3)


def latency(subjects, samples, rng):
    """Seconds from the write until the subject's client holds the line. The
    subjects take turns sentence by sentence, so that each one's figures come
    from the same stretch of the run, yet no two compete for the CPU over
    the same sentence."""
    results = {s.name: [] for s in subjects}
    lost = {s.name: 0 for s in subjects}
    json_mode = subjects[0].args.protocol == "json"
    sec = 50000
    for i in range(samples):
        for k in range(len(subjects)):
            s = subjects[(i + k) % len(subjects)]
            if s.raw is None:
                continue
            pump(subjects, rng.uniform(0.02, 0.13))
            sec += 1
            data = epoch(sec) if json_mode else gga(sec)
            key = data.rstrip(b"\r\n")
            stamp = hhmmss(sec).encode()
            watcher = s.clients[0]
            w = now()
            s.pty.write(data)
            deadline = w + 1.0
            arrived = None
            while arrived is None and now() < deadline:
                if not select.select([watcher], [], [], deadline - now())[0]:
                    continue
                t = now()
                for ln in watcher.read_lines():
                    if json_mode:
                        hit = (ln.startswith(b'{"class":"TPV"')
                               and b"T%s:%s:%s" % (stamp[:2], stamp[2:4], stamp[4:]) in ln)
                    elif s.raw:
                        hit = ln == key
                    else:
                        hit = STATUS_LINE.match(ln) is not None and ln.split(b",")[1] == stamp
                    if hit:
                        arrived = t
            if arrived is None:
                lost[s.name] += 1
            else:
                results[s.name].append(arrived - w)
    return results, lost


def stalled_clients(subjects, seconds):
    """Anonymous memory before nine clients that never read, at the peak
    while short sentences flood in, and after they are gone (or at the end)."""
    out = {}
    # One client that reads stays; the nine take the other slots.
    for s in subjects:
        for c in s.clients[1:]:
            c.close()
        s.clients = s.clients[:1]
    pump(subjects, 1.0)
    for s in subjects:
        out[s.name] = {"anon_before": s.memory_kib()["RssAnon"], "anon_peak": 0}
        s.stalled = [Client(s.port, rcvbuf=2048) for _ in range(STALLED)]
        for c in s.stalled:
            s.subscribe(c)
    pump(subjects, 0.5)
    n = 0
    end = now() + seconds
    while now() < end:
        chunk = b"".join(sentence("GPTXT,01,01,02,%010d" % (n + k)) for k in range(64))
        n += 64
        for s in subjects:
            if len(s.pty.pending) < 65536:
                s.pty.write(chunk)
            else:
                s.pty.write(b"")
        for c in readable([c for s in subjects for c in s.clients], 0.002):
            c.read_lines()
        for s in subjects:
            s.pty.drain()
            out[s.name]["anon_peak"] = max(out[s.name]["anon_peak"], s.memory_kib()["RssAnon"])
        if all(all(c.gone() for c in s.stalled) for s in subjects):
            break
    for s in subjects:
        s.pty.pending = b""
    pump(subjects, 2.0)
    for s in subjects:
        out[s.name]["stalled_cut_off"] = sum(1 for c in s.stalled if c.gone())
        for c in s.stalled:
            c.close()
    pump(subjects, 1.0)
    for s in subjects:
        out[s.name]["anon_after"] = s.memory_kib()["RssAnon"]
    return out


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def run_once(args, rng):
    subjects = [Posicast(args, True), Posicast(args, False), Gpsd(args)]
    res = {s.name: {} for s in subjects}
    try:
        for n, v in startup(subjects, args.starts).items():
            res[n].update(v)
        for s in subjects:
            s.start()
        pump(subjects, 1.5)
        for s in subjects:
            s.alive()
            res[s.name]["rss_start"] = s.memory_kib()
        connect_clients(subjects)
        wait_until_relaying(subjects)

        for n, v in window(subjects, args.idle).items():
            res[n].update({"idle_" + k: x for k, x in v.items()})
        # The receiver's own pace first; the chunked feeds after it.
        for baud, hz in args.line:
            w = window(subjects, args.feed,
                       lambda: feed_line_pace(subjects, args.feed, 50000, baud, hz))
            for n, v in w.items():
                res[n].update({line_key(baud, hz) + k: x for k, x in v.items()})
        for chunk_ms in (10, 100):
            w = window(subjects, args.feed,
                       lambda: feed(subjects, args.feed, chunk_ms / 1000, 60000 + chunk_ms * 1000))
            for n, v in w.items():
                res[n].update({"data%d_%s" % (chunk_ms, k): x for k, x in v.items()})

        lat, lost = latency(subjects, args.samples, rng)
        for n in lat:
            res[n]["latency_lost"] = lost[n]
            if lat[n]:
                res[n]["latency_p50_ms"] = percentile(lat[n], 50) * 1000
                res[n]["latency_p99_ms"] = percentile(lat[n], 99) * 1000
        for s in subjects:
            s.alive()
            res[s.name]["rss_end"] = s.memory_kib()

        if args.protocol != "json":
            for n, v in stalled_clients(subjects, args.stall).items():
                res[n].update(v)
        for s in subjects:
            s.alive()
            res[s.name]["exit_code"] = s.stop()
    finally:
        for s in subjects:
            s.stop()
            s.cleanup()
    return res


# ---------------------------------------------------------------- report

ROWS = [
    ("start -> first answer (ms)", "start_first_answer_ms"),
    ("start -> connect accepted (ms)", "start_connect_ms"),
    ("RSS after start (KiB)", ("rss_start", "VmRSS")),
    ("RSS at the end (KiB)", ("rss_end", "VmRSS")),
    ("  of it anonymous (KiB)", ("rss_end", "RssAnon")),
    ("CPU/h, no data (s)", "idle_cpu"),
    ("CPU/h, line pace (s)", "line_cpu"),
    ("CPU/h, 10 ms chunks (s)", "data10_cpu"),
    ("CPU/h, 100 ms chunks (s)", "data100_cpu"),
    ("wake-ups/h, no data", "idle_wakes"),
    ("wake-ups/h, line pace", "line_wakes"),
    ("wake-ups/h, 10 ms chunks", "data10_wakes"),
    ("wake-ups/h, 100 ms chunks", "data100_wakes"),
    ("read calls/h, line pace", "line_reads"),
    ("read calls/h, 10 ms chunks", "data10_reads"),
    ("read calls/h, 100 ms chunks", "data100_reads"),
    ("latency p50 (ms)", "latency_p50_ms"),
    ("latency p99 (ms)", "latency_p99_ms"),
    ("stalled clients: anon before (KiB)", "anon_before"),
    ("stalled clients: anon peak (KiB)", "anon_peak"),
    ("stalled clients: anon after (KiB)", "anon_after"),
    ("stalled clients cut off (of 9)", "stalled_cut_off"),
]


def value(res, key):
    if isinstance(key, tuple):
        return res.get(key[0], {}).get(key[1])
    return res.get(key)


def spread(runs, name, key):
    vals = [value(r.get(name, {}), key) for r in runs]
    vals = [v for v in vals if v is not None]
    if not vals:
        return None
    return statistics.median(vals), min(vals), max(vals)


def fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 100:
        return "%.0f" % v
    return "%.3g" % v


def cell(s):
    if s is None:
        return "-"
    med, lo, hi = s
    return fmt(med) if lo == hi else "%s [%s-%s]" % (fmt(med), fmt(lo), fmt(hi))


def ratio(runs, name, key):
    """Median over runs of the per-run ratio to gpsd."""
    vals = []
    for r in runs:
        a, b = value(r.get(name, {}), key), value(r.get("gpsd", {}), key)
        if a is not None and b:
            vals.append(a / b)
    return statistics.median(vals) if vals else None


def line_key(baud, hz):
    """The prefix of a line-pace window's figures; plain "line_" for 4800 bit/s, 1 Hz."""
    return "line_" if (baud, hz) == (4800, 1) else "line%dx%d_" % (baud, hz)


def line_rows(runs):
    """Rows of the line-pace windows other than 4800 bit/s, 1 Hz, that the runs hold."""
    found = sorted({m.groups() for r in runs for res in r.values() for k in res
                    for m in [re.match(r"^line(\d+)x(\d+)_cpu$", k)] if m},
                   key=lambda g: (int(g[0]), int(g[1])))
    rows = []
    for what, kind in (("CPU/h", "cpu"), ("wake-ups/h", "wakes"), ("read calls/h", "reads")):
        for baud, hz in found:
            rows.append(("%s, line pace %s bit/s %s Hz%s" % (what, baud, hz,
                                                             " (s)" if kind == "cpu" else ""),
                         "line%sx%s_%s" % (baud, hz, kind)))
    return rows


def report(runs, names, protocol="nmea"):
    print("| median [min-max] of %d run(s) | %s | raw / gpsd | status / gpsd |"
          % (len(runs), " | ".join(names)))
    print("|---" * (len(names) + 3) + "|")
    for label, key in ROWS + line_rows(runs):
        cells = [cell(spread(runs, n, key)) for n in names]
        ratios = [ratio(runs, n, key) for n in ("posicast-raw", "posicast-status")]
        print("| %s | %s | %s |" % (label, " | ".join(cells),
                                    " | ".join("%.2f" % x if x is not None else "-"
                                               for x in ratios)))
    print()
    # Against gpsd, a goal holds when the median of the per-run ratios does:
    # each ratio comes from one machine state.
    med = lambda n, key: (spread(runs, n, key) or (None,))[0]  # noqa: E731
    for n in ("posicast-raw", "posicast-status"):
        checks = [
            ("RSS at the end <= gpsd", ratio(runs, n, ("rss_end", "VmRSS")), 1.0),
            ("CPU/h with no data <= 0.2 s", med(n, "idle_cpu"), 0.2),
            ("CPU/h, line pace <= gpsd" if n == "posicast-status" else
             "CPU/h, line pace <= gpsd / 2", ratio(runs, n, "line_cpu"),
             1.0 if n == "posicast-status" else 0.5),
        ] + [
            ("%s <= gpsd" % label[:-4] if n == "posicast-status" else
             "%s <= gpsd / 2" % label[:-4],
             ratio(runs, n, key), 1.0 if n == "posicast-status" else 0.5)
            for label, key in line_rows(runs) if key.endswith("_cpu")
        ]
        # JSON watchers: at most gpsd's CPU for the same watchers.
        share, said = (1.0, "gpsd") if protocol == "json" else (0.5, "gpsd / 2")
        checks += [
            ("CPU/h, 10 ms chunks <= " + said, ratio(runs, n, "data10_cpu"), share),
            ("CPU/h, 100 ms chunks <= " + said, ratio(runs, n, "data100_cpu"), share),
            ("connect accepted <= gpsd", ratio(runs, n, "start_connect_ms"), 1.0),
            ("first answer <= gpsd", ratio(runs, n, "start_first_answer_ms"), 1.0),
        ]
        before, after = med(n, "anon_before"), med(n, "anon_after")
        if before is not None and after is not None:
            # A page or two of allocator bookkeeping is not memory kept.
            checks.append(("anon memory after stalled clients, KiB over before <= 8",
                           after - before, 8))
        if protocol == "json" and n == "posicast-status":
            # Status mode reads on the poll tick: at most gpsd's plus 100 ms.
            over = lambda key: (  # noqa: E731
                med(n, key) - med("gpsd", key)
                if med(n, key) is not None and med("gpsd", key) is not None else None)
            checks += [("latency p50 <= gpsd + 100 ms", over("latency_p50_ms"), 100),
                       ("latency p99 <= gpsd + 100 ms", over("latency_p99_ms"), 100)]
        if n == "posicast-raw":
            checks += [("latency p50 <= gpsd", ratio(runs, n, "latency_p50_ms"), 1.0),
                       ("latency p99 <= gpsd", ratio(runs, n, "latency_p99_ms"), 1.0)]
        for label, a, limit in checks:
            if a is None:
                continue
            print("%-16s %-56s %s (%s)" % (n, label, "met" if a <= limit else "NOT met", fmt(a)))
    exits = {n: [r[n].get("exit_code") for r in runs] for n in names}
    print("\nexit codes on SIGTERM:", ", ".join("%s %s" % (n, exits[n]) for n in names))


def build_type(binary):
    """CMAKE_BUILD_TYPE of the build tree that holds binary, or None."""
    d = os.path.dirname(os.path.abspath(binary))
    while d != os.path.dirname(d):
        cache = os.path.join(d, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache) as f:
                m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
            return m.group(1).strip() if m else ""
        d = os.path.dirname(d)
    return None


def find_posicast():
    for d in ("build-bench", "build"):
        p = os.path.join(ROOT, d, "beacon", "posicast-headless")
        if os.access(p, os.X_OK) and build_type(p) in OPTIMISED:
            return p
    return None


def set_clients(n):
    global CLIENTS
    CLIENTS = max(1, min(n, 10))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--posicast", default=find_posicast(),
                    help="the posicast-headless binary (of an optimised build)")
    ap.add_argument("--gpsd", default=shutil.which("gpsd") or "/usr/sbin/gpsd")
    ap.add_argument("--runs", type=int, default=3, help="whole runs; medians are reported")
    ap.add_argument("--starts", type=int, default=5, help="start-up measurements per run")
    ap.add_argument("--samples", type=int, default=200, help="latency samples per run")
    ap.add_argument("--idle", type=float, default=60, help="no-data window, seconds")
    ap.add_argument("--feed", type=float, default=60, help="data window per chunking, seconds")
    ap.add_argument("--stall", type=float, default=30,
                    help="most seconds of flood for the clients that never read")
    ap.add_argument("--quick", action="store_true", help="a one-minute smoke run")
    ap.add_argument("--line", default="4800x1",
                    help="line-pace windows as BAUDxHZ, comma-separated (4800x1,9600x1,115200x10)")
    ap.add_argument("--clients", type=int, default=CLIENTS, help="clients of each subject")
    ap.add_argument("--watchers", choices=("raw", "json"), default="raw",
                    help="what gpsd's clients ask for: raw NMEA, or JSON reports (then gpsd's "
                         "latency is not measured)")
    ap.add_argument("--json", help="also write every run's figures here")
    ap.add_argument("--report", metavar="JSON", help="only print the report of a --json file")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--protocol", choices=("nmea", "json"), default="nmea",
                    help="what the clients read: relayed NMEA and status lines, or gpsd JSON")
    ap.add_argument("--placement", choices=("apart", "together", "free"), default="apart",
                    help="apart: this script (the receiver) on the first CPU and every subject "
                         "on the last; together: all on the first; free: as the scheduler likes")
    args = ap.parse_args()
    args.line = [tuple(int(x) for x in item.split("x")) for item in args.line.split(",")]
    set_clients(args.clients)
    last = max(os.sched_getaffinity(0))
    first = min(os.sched_getaffinity(0))
    args.subject_cpus = {"apart": {last}, "together": {first}, "free": None}[args.placement]
    if args.placement != "free":
        os.sched_setaffinity(0, {first})
    names = ["posicast-raw", "posicast-status", "gpsd"]
    if args.report:
        with open(args.report) as f:
            report(json.load(f), names, args.protocol)
        return
    if args.quick:
        args.runs, args.starts, args.samples, args.idle, args.feed, args.stall = 1, 2, 30, 5, 5, 10
    if not args.posicast or not os.access(args.posicast, os.X_OK):
        raise SystemExit("no optimised posicast-headless found; build one "
                         "(-DCMAKE_BUILD_TYPE=Release) or pass --posicast")
    kind = build_type(args.posicast)
    if kind is not None and kind not in OPTIMISED:
        raise SystemExit("%s comes from a build of type %r, which is not optimised; "
                         "measure a Release build" % (args.posicast, kind))
    if not os.access(args.gpsd, os.X_OK):
        raise SystemExit("gpsd not found; ./scripts/setup.sh bench installs it")

    print("%s, %s, %d CPUs, load %.1f, Python %s; %s (%s build)"
          % (time.strftime("%Y-%m-%d %H:%M %Z"), platform.platform(), os.cpu_count(),
             os.getloadavg()[0], platform.python_version(), args.posicast, kind))
    print("windows: %g s without data, %g s of data per chunking, %d latency samples; "
          "%d clients each; gpsd watchers: %s; placement: %s\n"
          % (args.idle, args.feed, args.samples, CLIENTS, args.watchers, args.placement))
    rng = random.Random(args.seed)
    runs = []
    for run in range(args.runs):
        print("run %d of %d ..." % (run + 1, args.runs), file=sys.stderr, flush=True)
        runs.append(run_once(args, rng))
        print("  load %.1f" % os.getloadavg()[0], file=sys.stderr, flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(runs, f, indent=1)
    report(runs, names, args.protocol)


if __name__ == "__main__":
    main()
