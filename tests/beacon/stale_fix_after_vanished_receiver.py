#!/usr/bin/env python3
"""Longer check, run by hand (about 30 s): the receiver's device vanishes
while the beacon holds a valid fix; the beacon keeps serving, and once the
fix is older than 20 s its status lines turn from 200 to 250.

    tests/beacon/stale_fix_after_vanished_receiver.py build/beacon/posicast
"""
import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/beacon/posicast")
    master, slave = pty.openpty()
    port = free_port()
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "posicast")
        shutil.copy(binary, exe)
        with open(os.path.join(tmp, "posicast.ini"), "w") as ini:
            ini.write(f"[gpsd]\ncomport=0\nipport={port}\nportname={os.ttyname(slave)}\n")
        beacon = subprocess.Popen([exe, "--headless"], cwd=tmp, stderr=subprocess.PIPE)
        try:
            deadline = time.time() + 10
            while True:
                try:
                    client = socket.create_connection(("127.0.0.1", port), timeout=1)
                    break
                except OSError:
                    if time.time() > deadline:
                        raise
                    time.sleep(0.1)
            for n in range(10):
                os.write(master, b"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n")
                time.sleep(0.1)
            os.close(master)
            vanished = time.time()

            client.settimeout(1)
            received = b""
            codes = []
            while time.time() - vanished < 26:
                try:
                    chunk = client.recv(4096)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                received += chunk
                *lines, received = received.split(b"\r\n")
                for line in lines:
                    codes.append((round(time.time() - vanished, 1), line[:3].decode()))
            print(codes)
            fresh = [c for t, c in codes if t < 18 and c in ("200", "250")]
            stale = [c for t, c in codes if t > 23]
            assert fresh and set(fresh) == {"200"}, "a fresh fix was not reported as 200"
            assert stale and set(stale) == {"250"}, "the fix did not go stale after 20 s"
            assert beacon.poll() is None, "the beacon ended"
            print("ok: 200 while fresh, 250 once the last fix was over 20 s old")
        finally:
            beacon.terminate()
            beacon.wait(5)


if __name__ == "__main__":
    main()
