#!/usr/bin/python3
"""The beacon's outputs beside the main port, read by programs nobody on the
team wrote: gpspipe, python3-gps, cgps, a gpsd fed from nmeaport, and
chronyd's SOCK refclock. A pseudo-terminal plays a receiver whose epochs
carry the current UTC time.

    tests/clients/real_clients_test.py BUILD/beacon/posicast-headless BUILD/beacon/posicast

The same checks run on the headless beacon (Asio) and on the windowed one
(Qt, off-screen).
"""
import datetime
import functools
import json
import os
import pty
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HEADLESS_BEACON = None
WINDOWED_BEACON = None
DEADLINE_S = 20


def checksum(body):
    return functools.reduce(lambda a, c: a ^ ord(c), body, 0)


def sentence(body):
    return "$%s*%02X\r\n" % (body, checksum(body))


def epoch_at(now):
    """One epoch of a receiver at 48.1173 N 11.51666667 E, 545.4 m."""
    hms = now.strftime("%H%M%S") + ".00"
    date = now.strftime("%d%m%y")
    return [
        sentence(f"GPRMC,{hms},A,4807.038,N,01131.000,E,022.4,084.4,{date},003.1,W"),
        sentence(f"GPGGA,{hms},4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
        sentence("GPGSA,A,3,04,05,09,12,24,,,,,,,,2.5,1.3,2.1"),
        sentence("GPGSV,2,1,06,04,40,083,46,05,17,308,41,09,07,344,39,12,77,055,45"),
        sentence("GPGSV,2,2,06,24,30,150,44,30,05,200,"),
    ]


class Receiver(threading.Thread):
    """Writes one epoch at the start of each UTC second into a pty."""

    def __init__(self):
        super().__init__(daemon=True)
        self.master, self.slave = pty.openpty()
        self.device = os.ttyname(self.slave)
        self.sent = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            now = datetime.datetime.now(datetime.timezone.utc)
            self.stop.wait(1 - now.microsecond / 1e6)
            now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
            lines = epoch_at(now)
            self.sent.extend(lines)
            try:
                os.write(self.master, "".join(lines).encode())
            except OSError:
                return


def private_ipc(args):
    """gpsd run as root makes NTP's shared-memory segments for chrony: in an
    IPC namespace of its own they go when it ends, and no chrony of the
    machine's reads its samples."""
    if os.geteuid() == 0 and shutil.which("unshare"):
        return ["unshare", "--ipc"] + args
    return args


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port):
    deadline = time.time() + DEADLINE_S
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)


def read_lines_until(sock, done):
    """Lines (with their ends) until done(lines) or the deadline."""
    data = b""
    deadline = time.time() + DEADLINE_S
    while time.time() < deadline:
        lines = data.split(b"\n")
        complete = [line + b"\n" for line in lines[:-1]]
        if done(complete):
            return complete
        chunk = sock.recv(65536)
        if not chunk:
            return complete
        data += chunk
    raise AssertionError("nothing that was awaited came: %r" % data[-400:])


class HeadlessBeaconOutputsTest(unittest.TestCase):
    @classmethod
    def beacon_command(cls):
        return [HEADLESS_BEACON], None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="posicast-clients-")
        cls.receiver = Receiver()
        cls.receiver.start()
        cls.main_port, cls.nmea_port, cls.json_port = free_port(), free_port(), free_port()
        cls.chrony_sock = os.path.join(cls.tmp, "refclock.sock")
        ini = os.path.join(cls.tmp, "posicast.ini")
        with open(ini, "w") as f:
            f.write(f"[gpsd]\nportname={cls.receiver.device}\nipport={cls.main_port}\n"
                    f"ipaddr=127.0.0.1\nnmeaport={cls.nmea_port}\njsonport={cls.json_port}\n"
                    f"chronysock={cls.chrony_sock}\n")
        command, env = cls.beacon_command()
        cls.beacon_log = open(os.path.join(cls.tmp, "beacon.log"), "w+")
        cls.beacon = subprocess.Popen(command + ["-c", ini], env=env, stderr=cls.beacon_log)
        cls.processes = []
        # Every port is open once the last one is.
        connect(cls.json_port).close()

    @classmethod
    def tearDownClass(cls):
        cls.beacon.terminate()
        beacon_status = cls.beacon.wait(10)
        cls.beacon_log.seek(0)
        said = cls.beacon_log.read()
        cls.beacon_log.close()
        for p in cls.processes:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        cls.receiver.stop.set()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        # A beacon that crashed on the way (or a sanitizer's report) fails the run.
        if beacon_status != 0:
            raise AssertionError("the beacon ended with %s:\n%s" % (beacon_status, said))

    def start(self, args, **kwargs):
        p = subprocess.Popen(args, **kwargs)
        self.processes.append(p)
        return p

    def status_position(self):
        """Latitude and longitude of the main port's first valid status line."""
        with connect(self.main_port) as s:
            lines = read_lines_until(s, lambda ls: any(l.startswith(b"200,") for l in ls))
        fields = next(l for l in lines if l.startswith(b"200,")).decode().split(",")
        lon = float(fields[2][1:]) * (-1 if fields[2][0] == "W" else 1)
        lat = float(fields[3][1:]) * (-1 if fields[3][0] == "S" else 1)
        return lat, lon

    def assert_same_place(self, tpv):
        lat, lon = self.status_position()
        self.assertEqual(round(tpv["lat"], 5), lat)
        self.assertEqual(round(tpv["lon"], 5), lon)

    def test_nmeaport_relays_each_sentence_with_one_cr_lf(self):
        with connect(self.nmea_port) as s:
            lines = read_lines_until(s, lambda ls: sum(l.startswith(b"$GPGSV,2,2") for l in ls) >= 2)
        for line in lines:
            self.assertTrue(line.endswith(b"\r\n") and not line.endswith(b"\r\r\n"), line)
            body, _, sum_text = line[1:-2].decode().rpartition("*")
            self.assertEqual(int(sum_text, 16), checksum(body), line)
            self.assertIn(line.decode(), self.receiver.sent)

    def test_gpspipe_sees_the_3d_fix_of_the_status_line(self):
        out = subprocess.run(["gpspipe", "-w", "-n", "12", f"127.0.0.1:{self.json_port}"],
                             capture_output=True, text=True, timeout=DEADLINE_S, check=True).stdout
        reports = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(reports[0]["class"], "VERSION")
        fixes = [r for r in reports if r["class"] == "TPV" and r["mode"] == 3]
        self.assertTrue(fixes, out)
        self.assertAlmostEqual(fixes[-1]["altMSL"], 545.4)
        self.assertAlmostEqual(fixes[-1]["speed"], 22.4 * 1852 / 3600, places=3)
        self.assertRegex(fixes[-1]["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z$")
        sky = [r for r in reports if r["class"] == "SKY"]
        self.assertTrue(sky, out)
        self.assertEqual((sky[-1]["nSat"], sky[-1]["uSat"]), (6, 5))
        self.assert_same_place(fixes[-1])

    def test_python_gps_sees_the_3d_fix(self):
        import gps

        session = gps.gps(host="127.0.0.1", port=str(self.json_port),
                          mode=gps.WATCH_ENABLE | gps.WATCH_JSON)
        deadline = time.time() + DEADLINE_S
        try:
            while time.time() < deadline:
                report = session.next()
                if report["class"] == "TPV" and report.get("mode") == 3:
                    break
            else:
                self.fail("no 3D fix")
            self.assertEqual(session.fix.mode, gps.MODE_3D)
            self.assert_same_place({"lat": session.fix.latitude, "lon": session.fix.longitude})
        finally:
            session.close()

    def test_cgps_shows_3d_fix(self):
        import pyte

        screen = pyte.Screen(80, 24)
        stream = pyte.ByteStream(screen)
        env = dict(os.environ, TERM="xterm", COLUMNS="80", LINES="24")
        pid, fd = pty.fork()
        if pid == 0:
            os.execvpe("cgps", ["cgps", f"127.0.0.1:{self.json_port}"], env)
        try:
            deadline = time.time() + DEADLINE_S
            while time.time() < deadline:
                try:
                    stream.feed(os.read(fd, 65536))
                except OSError:
                    break
                if any("3D FIX" in row for row in screen.display):
                    return
            self.fail("\n".join(screen.display))
        finally:
            os.kill(pid, 15)
            os.waitpid(pid, 0)
            os.close(fd)

    def test_gpsd_fed_from_nmeaport_reports_the_fix(self):
        port = free_port()
        gpsd = self.start(private_ipc(["gpsd", "-N", "-n", "-b", "-S", str(port),
                                       "-F", os.path.join(self.tmp, "gpsd.sock"),
                                       f"tcp://127.0.0.1:{self.nmea_port}"]),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with connect(port) as s:
            s.sendall(b'?WATCH={"enable":true,"json":true};\n')
            lines = read_lines_until(s, lambda ls: any(
                b'"class":"TPV"' in l and b'"mode":3' in l for l in ls))
        tpv = json.loads(next(l for l in lines if b'"class":"TPV"' in l and b'"mode":3' in l))
        self.assertAlmostEqual(tpv["lat"], 48.1173, places=6)
        self.assertAlmostEqual(tpv["lon"], 11.516666667, places=6)
        gpsd.terminate()
        gpsd.wait(10)

    def test_jsonport_answers_bad_commands_and_keeps_the_client(self):
        with connect(self.json_port) as s:
            read_lines_until(s, lambda ls: len(ls) >= 1)
            s.sendall(b'?NOSUCH;\n?WATCH={"enable":"yes"};\nrubbish\n?WATCH={"en\n?VERSION;\n')
            lines = read_lines_until(s, lambda ls: any(b'"VERSION"' in l for l in ls))
            objects = [json.loads(l) for l in lines]
            self.assertEqual([o["class"] for o in objects], ["ERROR"] * 4 + ["VERSION"])
        with connect(self.json_port) as s:
            read_lines_until(s, lambda ls: len(ls) >= 1)
            # No command's end in a long run of bytes: the client is cut off.
            try:
                for _ in range(64):
                    s.sendall(b"?WATCH=" + b"x" * 1024)
                s.settimeout(DEADLINE_S)
                while s.recv(65536):
                    pass
            except (ConnectionResetError, BrokenPipeError):
                pass
        self.assertIsNone(self.beacon.poll())

    def start_chronyd(self, name, refclock):
        """chronyd with one refclock line and a command socket of its own."""
        run = os.path.join(self.tmp, name)
        os.makedirs(run, mode=0o700, exist_ok=True)
        conf = os.path.join(run, "chrony.conf")
        command_socket = os.path.join(run, "chronyd.sock")
        with open(conf, "w") as f:
            f.write(f"refclock {refclock} poll 0 filter 1\n"
                    f"pidfile {run}/chronyd.pid\nbindcmdaddress {command_socket}\n"
                    "cmdport 0\nport 0\n")
        # -x: the clock is never touched; -u root: no user switch in a test.
        chronyd = self.start(["chronyd", "-x", "-d", "-u", "root", "-f", conf],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        return chronyd, command_socket

    @staticmethod
    def reached(command_socket, refid):
        """chronyc's sources table once the refclock refid has taken a sample;
        None when none came in time."""
        deadline = time.time() + 30
        sources = ""
        while time.time() < deadline:
            sources = subprocess.run(["chronyc", "-n", "-h", command_socket, "sources"],
                                     capture_output=True, text=True).stdout
            row = re.search(r"^#. %s\s+\d+\s+\d+\s+([0-7]+)" % refid, sources, re.M)
            if row and int(row.group(1), 8) != 0:
                return sources
            time.sleep(0.5)
        print(sources)
        return None

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("chronyd"), "chronyd needs root")
    def test_chronyd_sock_refclock_reaches_the_source(self):
        chronyd, command_socket = self.start_chronyd("chrony", f"SOCK {self.chrony_sock} refid PCST")
        self.assertIsNotNone(self.reached(command_socket, "PCST"))
        chronyd.terminate()
        chronyd.wait(10)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("chronyd"), "chronyd needs root")
    def test_chronyd_shm_refclock_takes_samples_of_a_beacon_run_as_a_service_user(self):
        # chrony's SOCK socket is root's; its shared memory with perm=0666 is
        # open to the service's user. A unit of this test's own, removed after.
        unit = 100 + os.getpid() % 100
        key = 0x4E545030 + unit
        self.addCleanup(subprocess.run, ["ipcrm", "-M", str(key)], capture_output=True)
        chronyd, command_socket = self.start_chronyd("chrony-shm",
                                                     f"SHM {unit}:perm=0666 refid PCSM")
        # The beacon as nobody, as the packaged service runs as its own user.
        receiver = Receiver()
        receiver.start()
        self.addCleanup(receiver.stop.set)
        os.chmod(receiver.device, 0o666)
        home = tempfile.mkdtemp(prefix="posicast-service-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        # Its own to write: the windowed beacon stores its position there.
        os.chmod(home, 0o777)
        ini = os.path.join(home, "posicast.ini")
        port = free_port()
        with open(ini, "w") as f:
            f.write(f"[gpsd]\nportname={receiver.device}\nipport={port}\nipaddr=127.0.0.1\n"
                    f"chronyshm={unit}\n")
        os.chmod(ini, 0o666)

        def as_nobody():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        command, env = self.beacon_command()
        beacon = self.start(command + ["-c", ini], env=env, preexec_fn=as_nobody,
                            stderr=subprocess.PIPE, text=True)
        if self.reached(command_socket, "PCSM") is None:
            beacon.terminate()
            self.fail(beacon.communicate(timeout=10)[1])
        beacon.terminate()
        _, said = beacon.communicate(timeout=10)
        self.assertEqual(beacon.returncode, 0, said)
        self.assertNotIn("chronyshm", said)
        chronyd.terminate()
        chronyd.wait(10)


class WindowedBeaconOutputsTest(HeadlessBeaconOutputsTest):
    @classmethod
    def beacon_command(cls):
        # A display name makes it open its window; Qt draws it off-screen.
        return [WINDOWED_BEACON], dict(os.environ, DISPLAY=":posicast-test",
                                       QT_QPA_PLATFORM="offscreen")


if __name__ == "__main__":
    HEADLESS_BEACON = os.path.abspath(sys.argv.pop(1))
    WINDOWED_BEACON = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
