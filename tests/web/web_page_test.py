#!/usr/bin/env python3
"""The beacon's web page in a real headless Chromium: it shows the status
line's position, updates by itself, switches format on a click, says
"beacon unreachable" while the beacon is stopped and recovers when it is
back, and nothing is wider than a 390-px phone.

    web_page_test.py BEACON [--screenshots DIR]

Exits 77 (skipped) when no Chromium is installed."""
import argparse
import functools
import os
import pty
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402

PHONE = (390, 844)
DESKTOP = (1280, 900)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def with_checksum(body):
    checksum = functools.reduce(lambda a, c: a ^ ord(c), body, 0)
    return f"${body}*{checksum:02X}\r\n"


class Receiver(threading.Thread):
    """Writes an epoch into the pseudo-terminal four times a second, a new
    second of receiver time each, at the position set last."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.position = ("4901.8966", "N", "00821.2676", "E")
        self.stopped = threading.Event()

    def run(self):
        second = 10 * 3600 + 15 * 60
        while not self.stopped.is_set():
            t = f"{second // 3600 % 24:02d}{second // 60 % 60:02d}{second % 60:02d}"
            lat, ns, lon, ew = self.position
            sentences = [
                f"GPRMC,{t},A,{lat},{ns},{lon},{ew},12.0,35.0,140624,,",
                f"GPGGA,{t},{lat},{ns},{lon},{ew},1,08,0.9,117.8,M,47.9,M,,",
                "GPGSA,A,3,02,05,07,09,13,15,20,30,,,,,1.5,0.9,1.2",
                "GPGSV,2,1,08,02,18,304,42,05,28,178,34,07,58,283,27,09,10,300,34",
                "GPGSV,2,2,08,13,67,001,34,15,64,082,48,20,50,337,34,30,25,157,38",
            ]
            try:
                os.write(self.master, "".join(with_checksum(s) for s in sentences).encode())
            except OSError:
                return
            second += 1
            self.stopped.wait(0.25)


class Beacon:
    def __init__(self, binary, ini, ports):
        self.binary, self.ini, self.ports = binary, ini, ports
        self.process = None
        self.log = tempfile.TemporaryFile()

    def start(self):
        """Starts the beacon and waits until both its ports accept."""
        self.process = subprocess.Popen([self.binary, "-c", self.ini], stdout=subprocess.DEVNULL,
                                        stderr=self.log)
        deadline = time.monotonic() + 20
        for port in self.ports:
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if self.process.poll() is not None or time.monotonic() > deadline:
                        raise AssertionError(f"the beacon does not listen on {port}:\n"
                                             + self.output())
                    time.sleep(0.05)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(10)


def status_line(port):
    """The next status line with a valid fix from the beacon's own port."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
        received = b""
        while True:
            chunk = client.recv(4096)
            if not chunk:
                raise AssertionError("the beacon closed its port")
            received += chunk
            for line in received.decode("latin-1").split("\r\n")[:-1]:
                if line.startswith("200,"):
                    return line.split(",")


# Posiview's two formats of a status line's coordinate ("E8.35446").
def decimal_text(field):
    value = float(field[1:])
    return field[0] + (" " if value < 10 else "") + " " + f"{value:.5f}\u00b0"


def dms_text(field):
    value = float(field[1:])
    degrees = int(value)
    fraction = value - degrees
    return (f"{field[0]} {degrees:02d}\u00b0{int(fraction * 60):02d}'"
            f"{int(fraction * 3600) % 60:02d}\"")


def text_of(browser, element_id):
    return browser.evaluate(f"document.getElementById('{element_id}').textContent")


def widest(browser):
    return browser.evaluate(
        "Math.max(document.documentElement.scrollWidth, ...Array.from("
        "document.querySelectorAll('body *'), e => e.getBoundingClientRect().right))")


def check(condition, message):
    if not condition:
        raise AssertionError(message)
    print("ok:", message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("beacon")
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    chromium = devtools.find_chromium()
    if not chromium:
        print("SKIPPED: no chromium installed (apt-get install chromium)")
        return 77

    with tempfile.TemporaryDirectory() as tmp:
        shots = args.screenshots or tmp
        master, slave = pty.openpty()
        line_port, web_port = free_port(), free_port()
        ini = os.path.join(tmp, "posicast.ini")
        with open(ini, "w") as f:
            f.write(f"[gpsd]\nportname={os.ttyname(slave)}\nipaddr=127.0.0.1\n"
                    f"ipport={line_port}\nhttpport={web_port}\n")
        receiver = Receiver(master)
        receiver.start()
        beacon = Beacon(os.path.abspath(args.beacon), ini, (line_port, web_port))
        beacon.start()
        browser = devtools.Browser(chromium, os.path.join(tmp, "profile"))
        try:
            browser.resize(*PHONE, mobile=True)
            browser.call("Page.navigate", url=f"http://127.0.0.1:{web_port}/")
            browser.wait_for("document.getElementById('state')?.textContent === 'connected'",
                             "the page to connect")

            fields = status_line(line_port)
            east, north = decimal_text(fields[2]), decimal_text(fields[3])
            browser.wait_for(f"document.getElementById('east').textContent === '{east}'",
                             f"east {east}")
            check(text_of(browser, "north") == north, f"the page shows {east} {north}")
            check(text_of(browser, "speed") == fields[4], f"speed {fields[4]} km/h")
            check(text_of(browser, "hdop") == fields[7], f"HDOP {fields[7]}")
            check(re.fullmatch(r"\d{6}", text_of(browser, "utc")), "UTC as hhmmss")
            check(browser.evaluate("document.querySelectorAll('#satbar .on').length") == 8,
                  "eight cells of the satellite bar lit")
            check(browser.evaluate("document.querySelectorAll('#satellites tr').length") == 8,
                  "eight satellites in the table")
            browser.wait_for("document.getElementById('track-line').getAttribute('points')"
                             ".split(' ').length >= 2", "a track")

            receiver.position = ("4901.9100", "N", "00821.3000", "E")
            browser.wait_for("document.getElementById('east').textContent === 'E  8.35500\u00b0'",
                             "the new position without a reload")
            print("ok: the page follows the receiver by itself")
            fields = status_line(line_port)

            browser.click("#position")
            check(text_of(browser, "east") == dms_text(fields[2]) and
                  text_of(browser, "north") == dms_text(fields[3]),
                  f"a click shows {dms_text(fields[2])} {dms_text(fields[3])}")
            browser.click("#position")
            check(text_of(browser, "east") == decimal_text(fields[2]), "another click: decimal")

            check(widest(browser) <= PHONE[0], f"nothing wider than {PHONE[0]} px")
            browser.screenshot(os.path.join(shots, "web-page-phone.png"))
            # 200 % zoom on the same phone.
            browser.call("Emulation.setDeviceMetricsOverride", width=PHONE[0] // 2,
                         height=PHONE[1] // 2, deviceScaleFactor=2, mobile=True)
            check(browser.evaluate("document.documentElement.scrollWidth") <= PHONE[0] // 2,
                  "no sideways scrolling at 200 % zoom")
            browser.resize(*DESKTOP, mobile=False)
            browser.screenshot(os.path.join(shots, "web-page-desktop.png"))
            browser.call("Emulation.setEmulatedMedia",
                         features=[{"name": "prefers-color-scheme", "value": "dark"}])
            check(browser.evaluate("getComputedStyle(document.body).backgroundColor") ==
                  "rgb(22, 22, 22)", "dark colours for a dark system")
            browser.screenshot(os.path.join(shots, "web-page-dark.png"))
            browser.resize(*PHONE, mobile=True)

            beacon.stop()
            browser.wait_for("document.getElementById('state').textContent === "
                             "'beacon unreachable'", "'beacon unreachable'")
            print("ok: the stopped beacon is shown as unreachable")
            browser.wait_for("parseInt(document.getElementById('age').textContent) >= 3",
                             "the age of the fix counting on while the beacon is away")
            beacon.start()
            browser.wait_for("document.getElementById('state').textContent === 'connected'",
                             "the page to reconnect")
            fields = status_line(line_port)
            browser.wait_for(
                f"document.getElementById('east').textContent === '{decimal_text(fields[2])}'",
                "the position after the restart")
            print("ok: the page recovers when the beacon is back")
        except Exception:
            print("the beacon said:\n" + beacon.output(), file=sys.stderr)
            print("the page: " + repr(browser.evaluate(
                "[location.href, document.readyState, document.body?.innerText]")),
                file=sys.stderr)
            raise
        finally:
            browser.close()
            receiver.stopped.set()
            if beacon.process.poll() is None:
                beacon.stop()
            receiver.join()
            os.close(master)
            os.close(slave)
    return 0


if __name__ == "__main__":
    sys.exit(main())
