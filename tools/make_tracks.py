#!/usr/bin/env python3
"""Writes the sample NMEA tracks of data/ (see data/README.md).

The tracks are synthetic: a vehicle or walker is moved by dead reckoning and
the sentences a receiver would emit are written for every second. Runs are
reproducible (fixed seeds), so regenerating gives the same files.

Usage: tools/make_tracks.py [OUTPUT_DIR]   (default: data/ beside tools/)
"""

import math
import random
import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path

EARTH_M_PER_DEG = 111_320.0


def checksum(body):
    value = 0
    for ch in body.encode("ascii"):
        value ^= ch
    return f"{value:02X}"


def sentence(*fields):
    body = ",".join(str(f) for f in fields)
    return f"${body}*{checksum(body)}"


def nmea_angle(value, degree_digits):
    """ddmm.mmmm / dddmm.mmmm with four decimals of minutes.

    The minutes are nudged off the values whose decimal-degree form lies
    exactly half-way between two five-decimal roundings, so that any correct
    conversion gives the same five decimals."""
    value = abs(value)
    degrees = int(value)
    ticks = round((value - degrees) * 60 * 10_000)  # minutes in 1/10000
    if ticks % 6 == 3:
        ticks += 1
    if ticks >= 600_000:
        degrees, ticks = degrees + 1, ticks - 600_000
    return f"{degrees:0{degree_digits}d}{ticks // 10_000:02d}.{ticks % 10_000:04d}"


def lat_fields(lat):
    return nmea_angle(lat, 2), "N" if lat >= 0 else "S"


def lon_fields(lon):
    return nmea_angle(lon, 3), "E" if lon >= 0 else "W"


class Sky:
    """A handful of satellites drifting slowly across the sky."""

    def __init__(self, rng, prns):
        self.rng = rng
        self.sats = [
            {"prn": p, "elev": rng.uniform(8, 85), "az": rng.uniform(0, 359),
             "snr": rng.uniform(25, 48)}
            for p in prns
        ]

    def step(self):
        for s in self.sats:
            s["az"] = (s["az"] + 0.01) % 360
            s["snr"] = min(50, max(18, s["snr"] + self.rng.uniform(-1.5, 1.5)))

    def in_use(self, limit=12):
        return [s["prn"] for s in sorted(self.sats, key=lambda s: -s["snr"])][:limit]

    def gsv(self, talker, tracked=True):
        msgs = max(1, math.ceil(len(self.sats) / 4))
        out = []
        for i in range(msgs):
            fields = [f"{talker}GSV", msgs, i + 1, f"{len(self.sats):02d}"]
            for s in self.sats[i * 4:(i + 1) * 4]:
                snr = f"{round(s['snr']):02d}" if tracked else ""
                fields += [f"{s['prn']:02d}", f"{round(s['elev']):02d}",
                           f"{round(s['az']) % 360:03d}", snr]
            out.append(sentence(*fields))
        return out


def gsa(talker, fix, prns, pdop, hdop, vdop, system_id=None):
    used = [f"{p:02d}" for p in prns[:12]] + [""] * (12 - len(prns[:12]))
    fields = [f"{talker}GSA", "A", "3" if fix else "1", *used]
    if fix:
        fields += [f"{pdop:.1f}", f"{hdop:.1f}", f"{vdop:.1f}"]
    else:
        fields += ["99.99", "99.99", "99.99"]
    if system_id is not None:
        fields.append(system_id)
    return sentence(*fields)


class Mover:
    """Dead reckoning with a slowly changing speed and heading."""

    def __init__(self, lat, lon, height):
        self.lat, self.lon, self.height = lat, lon, height
        self.speed_ms = 0.0
        self.heading = 0.0

    def step(self, speed_ms, heading, dt=1.0):
        self.speed_ms, self.heading = speed_ms, heading % 360
        dist = speed_ms * dt
        rad = math.radians(self.heading)
        self.lat += dist * math.cos(rad) / EARTH_M_PER_DEG
        self.lon += dist * math.sin(rad) / (EARTH_M_PER_DEG * math.cos(math.radians(self.lat)))

    @property
    def knots(self):
        return self.speed_ms * 3600 / 1852


def hhmmss(t, decimals):
    text = t.strftime("%H%M%S")
    return text + ("." + "0" * decimals if decimals else "")


def ddmmyy(t):
    return t.strftime("%d%m%y")


def rmc(talker, t, decimals, fix, m, mode=None):
    lat, ns = lat_fields(m.lat) if fix else ("", "")
    lon, ew = lon_fields(m.lon) if fix else ("", "")
    fields = [f"{talker}RMC", hhmmss(t, decimals), "A" if fix else "V", lat, ns, lon, ew,
              f"{m.knots:.1f}" if fix else "", f"{m.heading:.1f}" if fix else "",
              ddmmyy(t), "", ""]
    if mode is not None:
        fields.append(mode if fix else "N")
    return sentence(*fields)


def gga(talker, t, decimals, fix, m, sats, hdop, geoid):
    if not fix:
        return sentence(f"{talker}GGA", hhmmss(t, decimals), "", "", "", "", 0,
                        f"{sats:02d}", "99.99", "", "", "", "", "", "")
    lat, ns = lat_fields(m.lat)
    lon, ew = lon_fields(m.lon)
    return sentence(f"{talker}GGA", hhmmss(t, decimals), lat, ns, lon, ew, 1, f"{sats:02d}",
                    f"{hdop:.1f}", f"{m.height:.1f}", "M", f"{geoid:.1f}", "M", "", "")


def gns(talker, t, decimals, fix, m, sats, hdop, geoid, mode):
    if not fix:
        return sentence(f"{talker}GNS", hhmmss(t, decimals), "", "", "", "", "NN",
                        f"{sats:02d}", "", "", "", "", "")
    lat, ns = lat_fields(m.lat)
    lon, ew = lon_fields(m.lon)
    return sentence(f"{talker}GNS", hhmmss(t, decimals), lat, ns, lon, ew, mode, f"{sats:02d}",
                    f"{hdop:.1f}", f"{m.height:.1f}", f"{geoid:.1f}", "", "")


START = datetime(2024, 6, 14, 10, 15, 0, tzinfo=timezone.utc)


def moving_track():
    """Three minutes of a car leaving town: GPS only, RMC, GGA, GSA, GSV."""
    rng = random.Random(1)
    sky = Sky(rng, [2, 5, 7, 9, 13, 15, 18, 20, 27, 30])
    m = Mover(49.03161, 8.35446, 118.0)
    lines = []
    for i in range(180):
        t = START + timedelta(seconds=i)
        speed = min(14.0, i * 0.6) if i < 150 else max(0.0, 14.0 - (i - 150) * 0.5)
        heading = 35 + 40 * math.sin(i / 45)
        m.step(speed, heading)
        m.height += rng.uniform(-0.4, 0.5)
        sky.step()
        used = sky.in_use(8 + (i // 40) % 3)
        hdop = 0.8 + 0.1 * (i % 7) / 2
        lines.append(rmc("GP", t, 0, True, m))
        lines.append(gga("GP", t, 0, True, m, len(used), hdop, 47.9))
        lines.append(gsa("GP", True, used, hdop + 0.7, hdop, hdop + 0.4))
        lines += sky.gsv("GP")
    return lines


def multi_gnss_track():
    """Two minutes of a bicycle ride from a multi-constellation receiver:
    GNRMC, GNGGA, GNGNS and GNGSA, with GPGSV and GLGSV for the sky."""
    rng = random.Random(2)
    gps = Sky(rng, [3, 6, 11, 14, 19, 22, 24, 31])
    glonass = Sky(rng, [66, 67, 75, 76, 77, 83])
    m = Mover(52.51628, 13.37770, 34.0)
    lines = []
    for i in range(120):
        t = START + timedelta(minutes=30, seconds=i)
        m.step(5.0 + 1.5 * math.sin(i / 10), 100 + 70 * math.sin(i / 30))
        m.height += rng.uniform(-0.2, 0.2)
        gps.step()
        glonass.step()
        gp_used, gl_used = gps.in_use(7), glonass.in_use(5)
        total = len(gp_used) + len(gl_used)
        hdop = 0.6 + 0.1 * (i % 4)
        lines.append(rmc("GN", t, 2, True, m, mode="A"))
        lines.append(gga("GN", t, 2, True, m, total, hdop, 39.6))
        lines.append(gns("GN", t, 2, True, m, total, hdop, 39.6, "AA"))
        lines.append(gsa("GN", True, gp_used, hdop + 0.5, hdop, hdop + 0.3, "1"))
        lines.append(gsa("GN", True, gl_used, hdop + 0.5, hdop, hdop + 0.3, "2"))
        lines += gps.gsv("GP")
        lines += glonass.gsv("GL")
    return lines


def fix_loss_track():
    """A walker whose receiver starts cold without a fix (20 s), gets one
    (50 s), loses it in an underpass (30 s) and regains it (60 s)."""
    rng = random.Random(3)
    sky = Sky(rng, [1, 4, 8, 10, 16, 21, 26, 29, 32])
    m = Mover(48.13743, 11.57549, 519.0)
    lines = []
    for i in range(160):
        t = START + timedelta(hours=1, seconds=i)
        fix = 20 <= i < 70 or i >= 100
        m.step(1.4, 270 + 20 * math.sin(i / 20))
        m.height += rng.uniform(-0.1, 0.1)
        sky.step()
        used = sky.in_use(7) if fix else sky.in_use(2 if i >= 70 else 0)
        hdop = 1.1 + 0.1 * (i % 3)
        lines.append(rmc("GP", t, 3, fix, m))
        lines.append(gga("GP", t, 3, fix, m, len(used), hdop, 47.5))
        lines.append(gsa("GP", fix, used if fix else [], hdop + 0.8, hdop, hdop + 0.5))
        lines += sky.gsv("GP", tracked=fix or i >= 70)
    return lines


TRACKS = {
    "moving.nmea": moving_track,
    "multi-gnss.nmea": multi_gnss_track,
    "fix-loss.nmea": fix_loss_track,
}


def main():
    out_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "data"
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, make in TRACKS.items():
        lines = make()
        (out_dir / name).write_bytes("".join(line + "\r\n" for line in lines).encode("ascii"))
        print(f"{out_dir / name}: {len(lines)} sentences")


if __name__ == "__main__":
    main()
