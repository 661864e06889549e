#!/usr/bin/env python3
"""The beacon's MQTT output next to gpsd piped into mosquitto_pub.

    python3 bench/compare_mqtt.py [--posicast PATH] [--seconds S] [--rate HZ]

Four subjects, each on a pseudo-terminal of its own, fed the same epochs
(RMC, GGA, GSA, three GSV) at the same moments by this script:

  * posicast-headless without [mqtt] (the baseline: what the beacon costs
    anyway);
  * posicast-headless publishing TPV and SKY at QoS 0 to a mosquitto of the
    script's own;
  * gpsd -N -n with "gpspipe -w | mosquitto_pub -l" publishing every JSON
    line it reports to the same broker, the way it is done without the
    beacon (gpsd, gpspipe and mosquitto_pub counted together);

CPU comes from the scheduler's nanosecond counters (/proc/PID/task/*/
schedstat), wake-ups from voluntary context switches, over --seconds of
data and then --idle seconds without any. A subscriber counts the messages
each side published, so that both are seen to do the work. Everything is on
loopback; the broker is started with its own configuration, never the
system's.
"""

import argparse
import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def checksum(body):
    value = 0
    for c in body.encode():
        value ^= c
    return "$%s*%02X\r\n" % (body, value)


def epoch(n):
    t = 12 * 3600 + n % 3600
    hms = "%02d%02d%02d" % (t // 3600, t // 60 % 60, t % 60)
    sentences = [
        "GPRMC,%s.00,A,4807.038,N,01131.000,E,022.4,084.4,010524,003.1,W" % hms,
        "GPGGA,%s.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,," % hms,
        "GPGSA,A,3,04,05,09,12,24,25,29,31,,,,,1.8,0.9,1.5",
        "GPGSV,3,1,10,04,40,083,46,05,17,308,41,09,07,074,35,12,59,233,44",
        "GPGSV,3,2,10,24,18,125,38,25,52,289,47,29,71,012,49,31,22,160,40",
        "GPGSV,3,3,10,02,05,330,,20,03,190,",
    ]
    return "".join(checksum(s) for s in sentences).encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ns(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0])
    return total


def wakeups(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def sample(pids):
    return sum(cpu_ns(p) for p in pids), sum(wakeups(p) for p in pids)


def raw_pty():
    master, slave = pty.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def wait_port(port, timeout=10):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--posicast", default=os.path.join(ROOT, "build/beacon/posicast-headless"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--rate", type=float, default=1, help="epochs a second")
    args = parser.parse_args()
    for tool in ("mosquitto", "gpsd", "gpspipe", "mosquitto_pub", "mosquitto_sub"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            sys.exit("compare_mqtt.py: %s is missing (scripts/setup.sh bench)" % tool)

    work = tempfile.mkdtemp(prefix="posicast-mqtt-bench-")
    children = []
    try:
        broker_port = free_port()
        conf = os.path.join(work, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % broker_port)
            if os.geteuid() == 0:
                f.write("user root\n")
        broker = subprocess.Popen(["mosquitto", "-c", conf], stderr=subprocess.DEVNULL)
        children.append(broker)
        if not wait_port(broker_port):
            sys.exit("compare_mqtt.py: mosquitto did not start")
        counted = os.path.join(work, "messages.txt")
        subscriber = subprocess.Popen(
            ["mosquitto_sub", "-p", str(broker_port), "-h", "127.0.0.1", "-t", "#", "-F", "%t"],
            stdout=open(counted, "w"))
        children.append(subscriber)

        masters = []
        beacons = {}
        for name, mqtt in (("posicast, MQTT off", ""),
                           ("posicast, MQTT on", "[mqtt]\nbroker=mqtt://127.0.0.1:%d\nid=bench\n"
                                                 "keepalive=60\n" % broker_port)):
            master, slave, path = raw_pty()
            masters.append(master)
            folder = os.path.join(work, "beacon%d" % len(beacons))
            os.mkdir(folder)
            exe = os.path.join(folder, "posicast-headless")
            shutil.copy(args.posicast, exe)
            with open(os.path.join(folder, "posicast.ini"), "w") as f:
                f.write("[gpsd]\nportname=%s\nbaudrate=9600\nipport=0\ntalkers=any\n%s" % (path, mqtt))
            process = subprocess.Popen([exe, "--headless"], cwd=folder, stderr=subprocess.DEVNULL)
            children.append(process)
            beacons[name] = [process.pid]

        master, slave, path = raw_pty()
        masters.append(master)
        gpsd_port = free_port()
        gpsd = subprocess.Popen(["gpsd", "-N", "-n", "-b", "-S", str(gpsd_port), path],
                                stderr=subprocess.DEVNULL)
        children.append(gpsd)
        wait_port(gpsd_port)
        pipe = subprocess.Popen(["gpspipe", "-w", "127.0.0.1:%d" % gpsd_port],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        children.append(pipe)
        publisher = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker_port),
                                      "-l", "-t", "gpsd/bench"], stdin=pipe.stdout)
        children.append(publisher)
        pipe.stdout.close()
        beacons["gpsd | gpspipe -w | mosquitto_pub -l"] = [gpsd.pid, pipe.pid, publisher.pid]
        time.sleep(2)

        def phase(seconds, feeding):
            before = {name: sample(pids) for name, pids in beacons.items()}
            start = time.monotonic()
            n = 0
            while time.monotonic() - start < seconds:
                if feeding:
                    data = epoch(n)
                    for m in masters:
                        os.write(m, data)
                    n += 1
                    time.sleep(max(0, start + n / args.rate - time.monotonic()))
                else:
                    time.sleep(0.5)
            time.sleep(0.5)
            after = {name: sample(pids) for name, pids in beacons.items()}
            return n, {name: (after[name][0] - before[name][0], after[name][1] - before[name][1])
                       for name in beacons}

        epochs, fed = phase(args.seconds, True)
        _, idle = phase(args.idle, False)
        with open(counted) as f:
            topics = f.read().split()
        print("%d epochs at %g Hz, then %g s without data" % (epochs, args.rate, args.idle))
        print("%-40s %14s %16s %18s" % ("", "CPU/epoch (us)", "wake-ups/epoch", "idle wake-ups/min"))
        for name in beacons:
            print("%-40s %14.1f %16.2f %18.1f" % (
                name, fed[name][0] / 1000 / epochs, fed[name][1] / epochs,
                idle[name][1] * 60 / args.idle))
        extra = (fed["posicast, MQTT on"][0] - fed["posicast, MQTT off"][0]) / 1000 / epochs
        print("MQTT's own cost in the beacon: %.1f us an epoch" % extra)
        print("messages: beacon %d, gpsd pipeline %d" % (
            sum(t.startswith("posicast/") for t in topics), topics.count("gpsd/bench")))
    finally:
        for child in reversed(children):
            child.terminate()
        for child in children:
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
