#!/usr/bin/env python3
"""Posicast next to gpsd, fed the same NMEA stream through a pseudo-terminal.

    python3 bench/compare_gpsd.py [--posicast PATH] [--runs N] [--quick]

Three subjects run one after the other, each on a fresh pty and a free
loopback port: Posicast headless in raw mode, Posicast headless in status
mode, and gpsd (gpsd -N -n -S PORT DEVICE, clients asking for raw NMEA with
?WATCH={"enable":true,"raw":1}). For each the script measures

  * start-up: from the fork until a TCP connect succeeds, and until the
    first banner byte arrives (Posicast's greeting, gpsd's VERSION);
  * latency: one GGA sentence at a time written into the pty, until the
    client holds its relay (or, in status mode, the status line carrying its
    time). While it waits the script watches the pty's input queue (FIONREAD
    on its own handle of the slave side): the moment the queue empties is the
    moment the daemon read the bytes. "poll wait" is write -> read, "beyond
    poll" is read -> arrival, i.e. the latency with the polling period taken
    out. gpsd reads as soon as bytes arrive, so its poll wait is ~0;
  * CPU per hour of 1 Hz data with ten clients, two ways:
      fast: 3600 one-second epochs replayed at --speed times real time;
            CPU/hour = idle rate x 3600 s + (CPU of the fast run - idle rate x
            its wall time), the idle rate measured beforehand with the same
            ten clients and no data, because periodic work (Posicast's 10 Hz
            poll, its 2 s status timer) must count per real hour, not per
            compressed one;
      real time: --realtime seconds of 1 Hz data at true pace, times
            3600 / --realtime;
  * resident memory (VmRSS, and its anonymous part) after start and after the
    hour of data.

Bytes reach the pty as a 4800 bit/s receiver would send them: each epoch
(GGA, GSA, three GSV, RMC, about 370 bytes) trickles out in chunks of ~5
bytes every 10 ms (--chunk-ms); replaying fast keeps the chunks and shortens the gaps.
The read() calls each daemon makes (/proc/PID/io) are reported too: they
show how often it woke for input, which is where the two designs differ.

Only public tools: the programs under test, Debian's gpsd, /proc. Everything
listens on and is reached through loopback, and every wait is bounded.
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
CLK_TCK = os.sysconf("SC_CLK_TCK")
BAUD_BYTES_PER_S = 480  # 4800 bit/s, 10 bits per byte
CLIENTS = 10
STATUS_LINE = re.compile(rb"^(200|210|250|290|501),")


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
    return b"".join(out)


def file_epochs(path):
    """Epochs from a recorded track: a new epoch starts at each sentence of
    the type that opens the file."""
    with open(path, "rb") as f:
        lines = [ln.strip() for ln in f if ln.startswith(b"$")]
    if not lines:
        raise SystemExit("no NMEA sentences in " + path)
    first = lines[0].split(b",")[0]
    epochs, cur = [], []
    for ln in lines:
        if ln.split(b",")[0] == first and cur:
            epochs.append(b"".join(cur))
            cur = []
        cur.append(ln + b"\r\n")
    epochs.append(b"".join(cur))
    return epochs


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

    def queued(self):
        """Bytes waiting in the slave's input queue, i.e. not yet read by the daemon."""
        buf = fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0")
        return struct.unpack("i", buf)[0]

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

    def command(self, pty, port):
        raise NotImplementedError

    def subscribe(self, client):
        pass

    def start(self, pty):
        self.port = free_port()
        cmd, cwd, env = self.command(pty, self.port)
        self.log = tempfile.TemporaryFile()
        t0 = now()
        self.proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)
        return t0

    def stop(self):
        """SIGTERM, then the exit status (killed after 5 s)."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        rc = self.proc.returncode
        self.proc = None
        return rc

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def alive(self):
        if self.proc.poll() is not None:
            raise RuntimeError("%s exited with %s:\n%s" % (self.name, self.proc.returncode,
                                                            self.output()[-2000:]))

    def cpu_seconds(self):
        """On-CPU time of every thread, from the scheduler's nanosecond counters."""
        total = 0
        base = "/proc/%d/task" % self.proc.pid
        for tid in os.listdir(base):
            try:
                with open("%s/%s/schedstat" % (base, tid)) as f:
                    total += int(f.read().split()[0])
            except FileNotFoundError:
                pass
        return total / 1e9

    def read_calls(self):
        """read() system calls so far: how often the daemon woke to take input."""
        with open("/proc/%d/io" % self.proc.pid) as f:
            for ln in f:
                if ln.startswith("syscr:"):
                    return int(ln.split()[1])
        return 0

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
        self.exe = os.path.join(self.dir, "posicast")
        shutil.copy2(args.posicast, self.exe)

    def command(self, pty, port):
        with open(os.path.join(self.dir, "posicast.ini"), "w") as f:
            f.write("[gpsd]\nrawmode=%s\nipport=%d\nportname=%s\n"
                    % ("yes" if self.raw else "no", port, pty.path))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        return [self.exe, "--headless"], self.dir, env

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Gpsd(Subject):
    name = "gpsd"

    def command(self, pty, port):
        return [self.args.gpsd, "-N", "-n", "-S", str(port), pty.path], None, dict(os.environ)

    def subscribe(self, client):
        client.sock.sendall(b'?WATCH={"enable":true,"raw":1}\n')

    def cleanup(self):
        pass


# ---------------------------------------------------------------- clients

class Client:
    def __init__(self, port, timeout=5.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setblocking(False)
        self.buf = b""
        self.lines = 0
        self.sentences = 0

    def fileno(self):
        return self.sock.fileno()

    def read_lines(self):
        """Complete lines received so far (CR and LF stripped); [] when none."""
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return []
        if not data:
            raise RuntimeError("connection closed by the daemon")
        self.buf += data
        *lines, self.buf = self.buf.split(b"\n")
        lines = [ln.rstrip(b"\r") for ln in lines]
        self.lines += len(lines)
        self.sentences += sum(1 for ln in lines if ln.startswith(b"$GP"))
        return lines

    def close(self):
        self.sock.close()


def pump(clients, pty, seconds):
    """Read every client and drain the pty for a while."""
    end = now() + seconds
    while True:
        left = end - now()
        if left <= 0:
            return
        r, _, _ = select.select(clients, [], [], min(left, 0.05))
        for c in r:
            c.read_lines()
        pty.drain()


def wait_banner(client, pty, limit):
    end = now() + limit
    while now() < end:
        if select.select([client], [], [], 0.05)[0] and client.read_lines():
            return
        pty.drain()
    raise RuntimeError("no banner within %.0f s" % limit)


# ---------------------------------------------------------------- phases

def startup(subject, pty):
    """Fork to connect, and fork to first banner byte, in seconds."""
    t0 = subject.start(pty)
    end = t0 + 10
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", subject.port), timeout=1)
            break
        except OSError:
            subject.alive()
            if now() > end:
                raise RuntimeError("%s did not listen within 10 s" % subject.name)
            pty.drain()
            time.sleep(0.0005)
    t_conn = now()
    if not select.select([sock], [], [], 5)[0]:
        raise RuntimeError("%s sent no banner within 5 s" % subject.name)
    t_banner = now()
    sock.close()
    return t_conn - t0, t_banner - t0


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def latency(subject, pty, samples, rng, probe):
    """Per sentence, in seconds: write->arrival, write->read, read->arrival
    as an upper bound and as a lower bound."""
    client = Client(subject.port)
    subject.subscribe(client)
    wait_banner(client, pty, 5)
    base = 40000
    # gpsd sniffs the packet type first and drops what it sees meanwhile.
    warm = now() + 15
    got = False
    while not got:
        if now() > warm:
            raise RuntimeError("%s relayed nothing within 15 s" % subject.name)
        pty.write(gga(base))
        base += 1
        end = now() + 0.3
        while now() < end and not got:
            if select.select([client], [], [], 0.02)[0]:
                got = any(ln.startswith(b"$GPGGA") or STATUS_LINE.match(ln)
                          for ln in client.read_lines())
            pty.drain()
    pump([client], pty, 0.3)

    results, lost = [], 0
    for i in range(samples):
        pump([client], pty, rng.uniform(0.02, 0.13))
        sec = base + i
        data = gga(sec)
        key = data.rstrip(b"\r\n")
        stamp = hhmmss(sec).encode()
        w = now()
        pty.write(data)
        # The read falls between the last look that still found the bytes
        # queued and the first that did not.
        full_at, empty_at, arrived = None, None, None
        deadline = w + 1.0
        while arrived is None:
            t = now()
            if t > deadline:
                break
            if empty_at is None:
                if pty.queued() > 0:
                    full_at = t
                elif full_at is not None:
                    empty_at = t
            # Mostly asleep, so the scheduler wakes the harness at once when
            # the line arrives; a spinning harness gets preempted for whole
            # time slices and stamps arrivals late.
            wait = probe if empty_at is None else deadline - t
            select.select([client], [], [], max(0.0, wait))
            for ln in client.read_lines():
                if subject.raw:
                    hit = ln == key
                else:
                    m = STATUS_LINE.match(ln)
                    hit = m is not None and ln.split(b",")[1] == stamp
                if hit:
                    arrived = now()
        if arrived is None:
            lost += 1
            continue
        t_read = full_at if full_at is not None else w
        # Never seen empty before the arrival: read just before it.
        t_read_late = min(empty_at or arrived, arrived)
        results.append((arrived - w, t_read - w, arrived - t_read, arrived - t_read_late))
    pty.drain()
    client.close()
    return results, lost


def feed(subject, pty, clients, epochs, speed, chunk_s):
    """Trickle the epochs at 4800 bit/s pace, speed times faster; wall seconds used.

    A chunk keeps its real-time size (~5 bytes) when replaying fast, only the
    gaps shrink, so a reader that wakes per chunk wakes as often per byte as
    it would on a real line."""
    rate = BAUD_BYTES_PER_S * speed
    chunk = max(1, round(BAUD_BYTES_PER_S * chunk_s))
    gap = chunk_s / speed
    period = 1.0 / speed
    t0 = now()
    i, offset = 0, 0
    limit = t0 + len(epochs) * period * 3 + 30
    while i < len(epochs) or pty.pending:
        t = now()
        if t > limit:
            raise RuntimeError("%s did not keep up with the feed" % subject.name)
        if i < len(epochs) and not pty.pending:
            start = t0 + i * period
            due = min(len(epochs[i]), int((t - start) * rate))
            if due > offset:
                # Late loops catch up chunk by chunk, never in one lump.
                n = min(due, offset + chunk)
                pty.write(epochs[i][offset:n])
                offset = n
                if offset >= len(epochs[i]):
                    i, offset = i + 1, 0
                continue
        elif pty.pending:
            pty.write(b"")
        r, _, _ = select.select(clients, [], [], gap)
        for c in r:
            c.read_lines()
        pty.drain()
    # Let the last tick's relays arrive.
    pump(clients, pty, 0.5)
    return now() - t0


def measure(subject, args, epochs_hour, rng):
    res = {"name": subject.name}
    pty = Pty()
    try:
        conn, banner = [], []
        for _ in range(args.starts):
            c, b = startup(subject, pty)
            conn.append(c)
            banner.append(b)
            subject.stop()
        res["start_connect_ms"] = statistics.median(conn) * 1000
        res["start_banner_ms"] = statistics.median(banner) * 1000

        startup(subject, pty)
        pump([], pty, 1.0)
        subject.alive()
        res["rss_start"] = subject.memory_kib()

        lat, lost = latency(subject, pty, args.samples, rng, args.probe_us / 1e6)
        res["latency_lost"] = lost
        res["latency_samples"] = len(lat)
        for p in (50, 99):
            res["latency_p%d_ms" % p] = percentile([x[0] for x in lat], p) * 1000
            res["poll_wait_p%d_ms" % p] = percentile([x[1] for x in lat], p) * 1000
            res["beyond_poll_p%d_ms" % p] = percentile([x[2] for x in lat], p) * 1000
            res["beyond_poll_low_p%d_ms" % p] = percentile([x[3] for x in lat], p) * 1000
        res["latency_all_ms"] = [[round(v * 1000, 3) for v in x] for x in lat]
        res["beyond_poll_max_ms"] = max((x[2] for x in lat), default=float("nan")) * 1000

        clients = [Client(subject.port) for _ in range(CLIENTS)]
        for c in clients:
            subject.subscribe(c)
        pump(clients, pty, 1.0)

        c0 = subject.cpu_seconds()
        pump(clients, pty, args.idle)
        idle_rate = (subject.cpu_seconds() - c0) / args.idle
        res["cpu_idle_per_hour_s"] = idle_rate * 3600

        rt_epochs = [epoch(100000 + s) for s in range(int(args.realtime))]
        c0, r0 = subject.cpu_seconds(), subject.read_calls()
        wall = feed(subject, pty, clients, rt_epochs, 1.0, args.chunk_ms / 1000)
        res["cpu_hour_realtime_s"] = (subject.cpu_seconds() - c0) * 3600 / wall
        res["reads_hour_realtime"] = (subject.read_calls() - r0) * 3600 / wall

        for c in clients:
            c.sentences = 0
        c0, r0 = subject.cpu_seconds(), subject.read_calls()
        wall = feed(subject, pty, clients, epochs_hour, args.speed, args.chunk_ms / 1000)
        cpu = subject.cpu_seconds() - c0
        res["reads_fast_run"] = subject.read_calls() - r0
        res["fast_wall_s"] = wall
        res["cpu_fast_run_s"] = cpu
        res["cpu_hour_fast_s"] = idle_rate * 3600 + max(0.0, cpu - idle_rate * wall) \
            * 3600 / len(epochs_hour)
        sent = sum(e.count(b"$") for e in epochs_hour)
        if subject.raw:
            res["delivered_pct"] = 100.0 * min(c.sentences for c in clients) / sent
        subject.alive()
        res["rss_hour"] = subject.memory_kib()

        for c in clients:
            c.close()
        res["exit_code"] = subject.stop()
    finally:
        subject.stop()
        pty.close()
    return res


# ---------------------------------------------------------------- report

ROWS = [
    ("start -> connect (ms)", "start_connect_ms"),
    ("start -> banner (ms)", "start_banner_ms"),
    ("RSS after start (KiB)", ("rss_start", "VmRSS")),
    ("  of it anonymous (KiB)", ("rss_start", "RssAnon")),
    ("RSS after 1 h data (KiB)", ("rss_hour", "VmRSS")),
    ("  of it anonymous (KiB)", ("rss_hour", "RssAnon")),
    ("CPU/h, fast replay (s)", "cpu_hour_fast_s"),
    ("CPU/h, real time (s)", "cpu_hour_realtime_s"),
    ("CPU/h, idle part (s)", "cpu_idle_per_hour_s"),
    ("read calls/h, real time", "reads_hour_realtime"),
    ("read calls, fast hour", "reads_fast_run"),
    ("latency p50 (ms)", "latency_p50_ms"),
    ("latency p99 (ms)", "latency_p99_ms"),
    ("poll wait p50 (ms)", "poll_wait_p50_ms"),
    ("beyond poll p50 (ms)", "beyond_poll_p50_ms"),
    ("beyond poll p99 (ms)", "beyond_poll_p99_ms"),
    ("  lower bound p50 (ms)", "beyond_poll_low_p50_ms"),
    ("  lower bound p99 (ms)", "beyond_poll_low_p99_ms"),
    ("beyond poll max (ms)", "beyond_poll_max_ms"),
    ("relayed in fast hour (%)", "delivered_pct"),
]


def value(res, key):
    if isinstance(key, tuple):
        return res.get(key[0], {}).get(key[1])
    return res.get(key)


def median_of(runs, name, key):
    vals = [value(r.get(name, {}), key) for r in runs]
    vals = [v for v in vals if v is not None]
    return statistics.median(vals) if vals else None


def fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 100:
        return "%.0f" % v
    return "%.3g" % v


def report(runs, names):
    width = 26
    head = "%-*s" % (width, "median of %d run(s)" % len(runs))
    head += "".join("%16s" % n for n in names)
    ours = [n for n in names if n != "gpsd"]
    head += "".join("%16s" % (n.replace("posicast-", "") + "/gpsd") for n in ours)
    print(head)
    print("-" * len(head))
    for label, key in ROWS:
        vals = {n: median_of(runs, n, key) for n in names}
        line = "%-*s" % (width, label) + "".join("%16s" % fmt(vals[n]) for n in names)
        g = vals.get("gpsd")
        for n in ours:
            ok = vals[n] is not None and g not in (None, 0) and "pct" not in str(key)
            line += "%16s" % ("%.2f" % (vals[n] / g) if ok else "-")
        print(line)
    print()
    g = lambda key: median_of(runs, "gpsd", key)  # noqa: E731
    for n in ours:
        p = lambda key: median_of(runs, n, key)  # noqa: E731
        checks = [
            ("CPU per hour (fast) <= gpsd", p("cpu_hour_fast_s"), g("cpu_hour_fast_s"), 1.0),
            ("CPU per hour (real time) <= gpsd", p("cpu_hour_realtime_s"),
             g("cpu_hour_realtime_s"), 1.0),
            ("RSS after 1 h <= 2 x gpsd", p(("rss_hour", "VmRSS")), g(("rss_hour", "VmRSS")), 2.0),
        ]
        for label, a, b, factor in checks:
            if a is None or b is None:
                continue
            print("%-16s %-34s %s" % (n, label, "met" if a <= factor * b else "NOT met"))
        b99 = p("beyond_poll_p99_ms")
        if b99 is not None:
            print("%-16s %-34s %s" % (n, "beyond poll p99 < 1 ms", "met" if b99 < 1 else "NOT met"))
    exits = {n: [r[n].get("exit_code") for r in runs] for n in names}
    print("\nexit codes on SIGTERM:", ", ".join("%s %s" % (n, exits[n]) for n in names))


def find_posicast():
    for d in ("build-bench", "build"):
        p = os.path.join(ROOT, d, "beacon", "posicast")
        if os.access(p, os.X_OK):
            return p
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--posicast", default=find_posicast(), help="the posicast binary")
    ap.add_argument("--gpsd", default=shutil.which("gpsd") or "/usr/sbin/gpsd")
    ap.add_argument("--nmea", help="replay this NMEA file instead of the synthetic track")
    ap.add_argument("--runs", type=int, default=1, help="whole runs; medians are reported")
    ap.add_argument("--starts", type=int, default=5, help="start-up measurements per run")
    ap.add_argument("--samples", type=int, default=200, help="latency samples per subject")
    ap.add_argument("--probe-us", type=float, default=100,
                    help="how often the pty's input queue is looked at while a sentence waits")
    ap.add_argument("--idle", type=float, default=15, help="idle CPU window, seconds")
    ap.add_argument("--realtime", type=float, default=30, help="real-time feed, seconds")
    ap.add_argument("--speed", type=float, default=30, help="fast replay, times real time")
    ap.add_argument("--chunk-ms", type=float, default=10,
                    help="the line delivers bytes in chunks this far apart (real time)")
    ap.add_argument("--hour", type=int, default=3600, help="epochs in the simulated hour")
    ap.add_argument("--only", help="comma-separated subjects (posicast-raw,posicast-status,gpsd)")
    ap.add_argument("--quick", action="store_true", help="short smoke run")
    ap.add_argument("--json", help="also write every run's figures here")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    if args.quick:
        args.starts, args.samples, args.idle, args.realtime, args.hour = 2, 30, 3, 5, 300
    if not args.posicast or not os.access(args.posicast, os.X_OK):
        raise SystemExit("posicast binary not found; build it or pass --posicast")
    if not os.access(args.gpsd, os.X_OK):
        raise SystemExit("gpsd not found; ./scripts/setup.sh bench installs it")

    if args.nmea:
        base = file_epochs(args.nmea)
        epochs_hour = [base[i % len(base)] for i in range(args.hour)]
    else:
        epochs_hour = [epoch(s) for s in range(args.hour)]

    names = ["posicast-raw", "posicast-status", "gpsd"]
    if args.only:
        names = [n for n in names if n in args.only.split(",")]
    print("%s, %s, %d CPUs, load %.1f, Python %s"
          % (time.strftime("%Y-%m-%d %H:%M %Z"), platform.platform(), os.cpu_count(),
             os.getloadavg()[0], platform.python_version()))
    print("hour: %d epochs, %d bytes, replayed at %gx; %d clients\n"
          % (len(epochs_hour), sum(map(len, epochs_hour)), args.speed, CLIENTS))
    rng = random.Random(args.seed)
    runs = []
    for run in range(args.runs):
        results = {}
        for n in names:
            subj = Gpsd(args) if n == "gpsd" else Posicast(args, n == "posicast-raw")
            try:
                print("run %d: %s ..." % (run + 1, n), file=sys.stderr, flush=True)
                results[n] = measure(subj, args, epochs_hour, rng)
            finally:
                subj.cleanup()
        runs.append(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(runs, f, indent=1)
    report(runs, names)


if __name__ == "__main__":
    main()
