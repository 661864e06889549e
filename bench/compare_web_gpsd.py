#!/usr/bin/env python3
"""The web port's cost next to gpsd's JSON watchers, side by side.

    python3 bench/compare_web_gpsd.py [--posicast PATH] [--runs N] [--seconds S]

Three subjects at once, each on a pseudo-terminal of its own, fed the same
1 Hz epochs (GGA, GSA, three GSV, RMC) at 4800 bit/s in 100 ms chunks by the
receiver loop of compare_gpsd.py:

  * posicast-web: posicast-headless in status mode with httpport set and
    20 browsers' event streams open (GET /events), each read as it comes;
  * posicast-off: the same program without httpport and without clients,
    the cost the web port adds to;
  * gpsd: gpsd -N -n -S PORT DEVICE with 20 JSON watchers
    (?WATCH={"enable":true,"json":true}).

CPU comes from the scheduler's counters, over a window of no data and one
of data, both in real time, extrapolated to an hour. Per run the ratio
posicast-web / gpsd is printed; the report gives medians over the runs.
Needs an optimised build, as compare_gpsd.py does.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_gpsd as base  # noqa: E402

STREAMS = 20


class PosicastWeb(base.Posicast):
    """Clients reach the web port; the line port is one of its own."""

    def __init__(self, args, streams):
        super().__init__(args, False)
        self.streams = streams
        self.name = "posicast-web" if streams else "posicast-off"

    def command(self, port):
        web = "httpport=%d\n" % port if self.streams else ""
        with open(os.path.join(self.dir, "posicast.ini"), "w") as f:
            f.write("[gpsd]\nipaddr=127.0.0.1\nipport=%d\nportname=%s\n%s"
                    % (base.free_port() if self.streams else port, self.pty.path, web))
        return [self.exe, "--headless"], self.dir

    def subscribe(self, client):
        client.sock.sendall(b"GET /events HTTP/1.1\r\nHost: beacon\r\n"
                            b"Accept: text/event-stream\r\n\r\n")


class JsonGpsd(base.Gpsd):
    def subscribe(self, client):
        client.sock.sendall(b'?WATCH={"enable":true,"json":true}\n')


def connect(subject, count):
    deadline = time.monotonic() + 15
    while True:
        try:
            base.Client(subject.port).close()
            break
        except OSError:
            subject.alive()
            if time.monotonic() > deadline:
                raise RuntimeError("%s did not listen" % subject.name)
            subject.pty.drain()
            time.sleep(0.01)
    subject.clients = []
    for _ in range(count):
        client = base.Client(subject.port)
        subject.subscribe(client)
        subject.clients.append(client)


def wait_for_epochs(subjects):
    """Until a client of each subject with clients has had an epoch."""
    waiting = {s.name for s in subjects if s.clients}
    sec = 30000
    deadline = time.monotonic() + 30
    while waiting:
        if time.monotonic() > deadline:
            raise RuntimeError("no epochs from %s" % ", ".join(sorted(waiting)))
        for s in subjects:
            s.pty.write(base.epoch(sec))
        sec += 1
        until = time.monotonic() + 1.0
        while time.monotonic() < until:
            for s in subjects:
                for client in base.readable(s.clients, 0.01):
                    if any(line.startswith(b"event: epoch") or b'"class":"TPV"' in line
                           for line in client.read_lines()):
                        waiting.discard(s.name)
                s.pty.drain()
    base.pump(subjects, 0.5)


def run_once(args):
    subjects = [PosicastWeb(args, STREAMS), PosicastWeb(args, 0), JsonGpsd(args)]
    result = {}
    try:
        for s in subjects:
            s.start()
        for s in subjects:
            connect(s, STREAMS if s.name != "posicast-off" else 0)
        wait_for_epochs(subjects)
        idle = base.window(subjects, args.seconds)
        data = base.window(subjects, args.seconds,
                           lambda: base.feed(subjects, args.seconds, 0.1, 60000))
        for s in subjects:
            s.alive()
            live = sum(1 for c in s.clients if not c.closed)
            result[s.name] = {"idle_cpu": idle[s.name]["cpu"], "data_cpu": data[s.name]["cpu"],
                              "idle_wakes": idle[s.name]["wakes"],
                              "data_wakes": data[s.name]["wakes"], "clients": live}
    finally:
        for s in subjects:
            s.stop()
            s.cleanup()
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--posicast", default=base.find_posicast())
    ap.add_argument("--gpsd", default=base.shutil.which("gpsd") or "/usr/sbin/gpsd")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=60, help="each window, in real time")
    ap.add_argument("--allow-unoptimised", action="store_true",
                    help="measure a debug build anyway (figures for a smoke run only)")
    args = ap.parse_args()
    args.subject_cpus = None
    kind = base.build_type(args.posicast)
    if kind is not None and kind not in base.OPTIMISED and not args.allow_unoptimised:
        raise SystemExit("%s is not from an optimised build" % args.posicast)
    print("%s, load %.1f, %s (%s build), %d streams / watchers, windows of %g s"
          % (time.strftime("%Y-%m-%d %H:%M %Z"), os.getloadavg()[0], args.posicast, kind,
             STREAMS, args.seconds))
    runs = []
    for run in range(args.runs):
        runs.append(run_once(args))
        r = runs[-1]
        print("run %d: CPU s/h with data: web %.2f, off %.2f, gpsd %.2f; web/gpsd %.2f"
              % (run + 1, r["posicast-web"]["data_cpu"], r["posicast-off"]["data_cpu"],
                 r["gpsd"]["data_cpu"], r["posicast-web"]["data_cpu"] / r["gpsd"]["data_cpu"]),
              flush=True)
    print("\n| medians of %d runs | posicast-web | posicast-off | gpsd | web / gpsd |" % len(runs))
    print("|---|---|---|---|---|")
    for label, key in (("CPU per hour, no data (s)", "idle_cpu"),
                       ("CPU per hour, 1 Hz data (s)", "data_cpu"),
                       ("wake-ups per hour, no data", "idle_wakes"),
                       ("wake-ups per hour, 1 Hz data", "data_wakes"),
                       ("clients still connected", "clients")):
        values = [statistics.median(r[n][key] for r in runs)
                  for n in ("posicast-web", "posicast-off", "gpsd")]
        ratios = [r["posicast-web"][key] / r["gpsd"][key] for r in runs if r["gpsd"][key]]
        ratio = "%.2f" % statistics.median(ratios) if ratios else ""
        print("| %s | %s | %s | %s | %s |" % (label, *("%.3g" % v for v in values), ratio))


if __name__ == "__main__":
    main()
