"""The extended metrics against the real ntpq of Debian's ntpsec and an ntpd of our own on
loopback (started as in test_ntpsec): every ntp_sys_* and server counter family is checked against
`ntpq -c rv -c sysstats` and every ntp_peer_* family against `ntpq -p`, both printed just before
and just after the scrape. A value that moves between the two (root dispersion, `when`, `reach`,
the counters) must lie between them."""

import calendar
import os
import re
import shutil
import subprocess
import time
import unittest

import harness
import test_ntpsec
from test_extended_metrics import COUNTER_FAMILIES, PEER_FAMILIES, SYS_FAMILIES, extended
from test_ntp import samples

TALLY = " x.-+#*o"
SYS_ARGS = ("-c", "rv", "-c", "sysstats")
UNITS = {"m": 60, "h": 3600, "d": 86400}
# sysstats line -> (family, labels) of its count since the start.
COUNTERS = {"packets received": ("ntp_server_packets_received_total", ""),
            "processed for time": ("ntp_server_packets_processed_total", ""),
            "bad length or format": ("ntp_server_packets_dropped_total", 'reason="bad_format"'),
            "authentication failed": ("ntp_server_packets_dropped_total",
                                      'reason="authentication"'),
            "declined": ("ntp_server_packets_dropped_total", 'reason="declined"'),
            "restricted": ("ntp_server_packets_dropped_total", 'reason="restricted"'),
            "rate limited": ("ntp_server_packets_dropped_total", 'reason="rate_limited"'),
            "KoD responses": ("ntp_server_kod_responses_total", "")}


def leap_date(text):
    """Unix time of NTPsec's "2026-06-28T00:00Z"."""
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%MZ"))


def counters_expected(text):
    """{(family, labels): value} of the `sysstats` part of ntpq output: NTPsec's second column
    (since ntpd started), and the uptime."""
    out = {}
    for line in text.splitlines():
        label, _, rest = line.partition(":")
        fields = rest.split()
        if label == "uptime" and fields:
            days = int(fields[0][:-1]) if fields[0].endswith("D") else 0
            h, m, sec = (int(x) for x in fields[-1].split(":"))
            out[("ntp_sys_uptime_seconds", "")] = days * 86400 + h * 3600 + m * 60 + sec
        elif label in COUNTERS and len(fields) >= 2:
            out[COUNTERS[label]] = float(fields[1])
    return out


def rv_pairs(text):
    """name -> value of `ntpq -c rv` output (quotes taken off), without the status line."""
    lines = text.splitlines()
    if lines and lines[0].startswith("associd="):
        lines = lines[1:]
    pairs = re.findall(r'([A-Za-z_][\w.]*)=("[^"]*"|[^,\n]*)', "\n".join(lines))
    return {name: value.strip().strip('"') for name, value in pairs}


def sys_expected(text):
    """{(family, labels): value} that the exporter should show for this `ntpq -c rv` output."""
    p = rv_pairs(text)
    out = {("ntp_sys_scrape_success", ""): 1.0}
    if any(k in p for k in ("version", "system", "processor")):
        labels = (f'processor="{p.get("processor", "")}",system="{p.get("system", "")}",'
                  f'version="{p.get("version", "")}"')
        out[("ntp_sys_info", labels)] = 1.0
    stratum = int(p["stratum"])
    out[("ntp_sys_stratum", "")] = stratum
    if "leap" in p:
        leap = int(p["leap"], 2)
        out[("ntp_sys_leap", "")] = leap
        out[("ntp_sys_synchronized", "")] = 1.0 if leap != 3 and 1 <= stratum <= 15 else 0.0
    scaled = {"offset": ("ntp_sys_offset_seconds", 1e3),
              "sys_jitter": ("ntp_sys_jitter_seconds", 1e3),
              "clk_jitter": ("ntp_sys_clock_jitter_seconds", 1e3),
              "frequency": ("ntp_sys_frequency_adjustment_ratio", 1e6),
              "clk_wander": ("ntp_sys_clock_wander_ratio", 1e6),
              "rootdelay": ("ntp_sys_root_delay_seconds", 1e3),
              "rootdisp": ("ntp_sys_root_dispersion_seconds", 1e3),
              "rootdist": ("ntp_sys_root_distance_seconds", 1e3)}
    for var, (name, divisor) in scaled.items():
        if var in p:
            out[(name, "")] = float(p[var]) / divisor
    if "rootdist" not in p and "rootdelay" in p and "rootdisp" in p:
        out[("ntp_sys_root_distance_seconds", "")] = (float(p["rootdelay"]) / 2 +
                                                      float(p["rootdisp"])) / 1e3
    for var, name in (("precision", "ntp_sys_precision_seconds"), ("tc", "ntp_sys_poll_seconds")):
        if var in p:
            out[(name, "")] = 2.0 ** int(p[var])
    if "reftime" in p:
        seconds, fraction = (int(h, 16) for h in p["reftime"].split()[0].split("."))
        if seconds or fraction:
            era = 2 ** 32 if seconds < 2 ** 31 else 0
            out[("ntp_sys_reference_timestamp_seconds", "")] = (
                seconds - 2208988800 + era + fraction / 2 ** 32)
    if "tai" in p:
        out[("ntp_sys_tai_offset_seconds", "")] = float(p["tai"])
    if "expire" in p:
        out[("ntp_sys_leap_file_expiry_timestamp_seconds", "")] = leap_date(p["expire"])
    if "leapsec" in p:
        out[("ntp_sys_leap_second_last_timestamp_seconds", "")] = leap_date(p["leapsec"])
    out.update(counters_expected(text))
    return out


def interval(text):
    if text == "-":
        return None
    return float(text[:-1]) * UNITS[text[-1]] if text[-1] in UNITS else float(text)


def peers_expected(text):
    """{(family, labels): value} that the exporter should show for this `ntpq -p` output."""
    out = {}
    lines = text.splitlines()
    rule = next(i for i, line in enumerate(lines) if line.startswith("===="))
    for line in lines[rule + 1:]:
        if not line.strip():
            continue
        f = line.split()
        name = f[0] if line[0] == " " else f[0][1:]
        peer = f'peer="{name}"'
        out[("ntp_peer_info", f'{peer},refid="{f[1]}",type="{f[3]}"')] = 1.0
        out[("ntp_peer_selection", peer)] = float(TALLY.index(line[0]))
        out[("ntp_peer_stratum", peer)] = float(f[2])
        for col, fam in ((4, "ntp_peer_when_seconds"), (5, "ntp_peer_poll_seconds")):
            if interval(f[col]) is not None:
                out[(fam, peer)] = interval(f[col])
        reach = int(f[6], 8)
        out[("ntp_peer_reach", peer)] = float(reach)
        out[("ntp_peer_reach_ratio", peer)] = bin(reach).count("1") / 8
        for col, fam in ((7, "ntp_peer_delay_seconds"), (8, "ntp_peer_offset_seconds"),
                         (9, "ntp_peer_jitter_seconds")):
            out[(fam, peer)] = float(f[col]) / 1e3
    return out


class RealNtpdExtendedTest(unittest.TestCase):
    setUp = test_ntpsec.RealNtpqTest.setUp
    stop_ntpd = test_ntpsec.RealNtpqTest.stop_ntpd
    wait_for_peers = test_ntpsec.RealNtpqTest.wait_for_peers

    @classmethod
    def setUpClass(cls):
        test_ntpsec.RealNtpqTest.setUpClass.__func__(cls)

    def run_ntpq(self, *args):
        return subprocess.run([self.ntpq, *args], capture_output=True, text=True,
                              timeout=30).stdout

    def assertBetween(self, got, before, after, prefix):
        """Every family of `prefix` holds the samples that both readings hold, and each value
        lies between the two readings."""
        got, before, after = ({k: v for k, v in d.items() if k[0].startswith(prefix)}
                              for d in (got, before, after))
        self.assertLessEqual(set(before) & set(after), set(got))
        self.assertLessEqual(set(got), set(before) | set(after))
        for key, value in got.items():
            near = [x for x in (before.get(key), after.get(key)) if x is not None]
            low, high = min(near), max(near)
            if key[0] == "ntp_peer_when_seconds":
                # `when` restarts from 0 at every poll, so a poll between the two readings can
                # put the scrape's value below both; it never exceeds the poll interval.
                polls = [x for x in (before.get(("ntp_peer_poll_seconds", key[1])),
                                     after.get(("ntp_peer_poll_seconds", key[1])))
                         if x is not None]
                low, high = 0.0, max([high] + polls)
            slack = 1e-9 + 1e-12 * abs(high)
            self.assertTrue(low - slack <= value <= high + slack,
                            f"{key}: {value} not within [{low}, {high}]")

    def test_every_family_matches_ntpq_at_the_same_moment(self):
        self.wait_for_peers()
        bindir = os.path.join(self.tmp, "bin")
        os.makedirs(bindir)
        os.symlink(self.ntpq, os.path.join(bindir, "ntpq"))
        env = {"PATH": bindir + ":" + os.environ.get("PATH", test_ntpsec.SBIN)}
        # In ntpd's first second NTPsec's ntpq fails on `sysstats` (a division by the uptime,
        # 0), which costs that scrape its counters: wait until it answers both.
        deadline = time.monotonic() + 20
        while subprocess.run([self.ntpq, *SYS_ARGS], capture_output=True,
                             timeout=30).returncode != 0:
            self.assertLess(time.monotonic(), deadline, "ntpq -c sysstats keeps failing")
            time.sleep(0.2)
        with extended(harness.Exporter(env=env)) as exp:
            # The daemon answers from the first scrape on; a few rounds catch values on the move.
            for _ in range(3):
                rv_before, p_before = self.run_ntpq(*SYS_ARGS), self.run_ntpq("-p")
                status, _, body = exp.request("/metrics", timeout=60)
                rv_after, p_after = self.run_ntpq(*SYS_ARGS), self.run_ntpq("-p")
                self.assertEqual(status, 200)
                found = samples(body)
                self.assertEqual(found[("ntp_scrape_success", "")], 1, exp.stdout())
                self.assertBetween(found, sys_expected(rv_before), sys_expected(rv_after),
                                   "ntp_sys_")
                # In its first second ntpd's ntpq prints no counter line: none counted yet.
                before, after = sys_expected(rv_before), sys_expected(rv_after)
                for key in after:
                    if key[0] in COUNTER_FAMILIES:
                        before.setdefault(key, 0.0)
                for prefix in ("ntp_server_packets_", "ntp_server_kod_"):
                    self.assertBetween(found, before, after, prefix)
                self.assertBetween(found, peers_expected(p_before), peers_expected(p_after),
                                   "ntp_peer_")
            # Every family was compared: present, or absent because ntpq printed no value.
            names = {name for name, _ in found}
            absent = set(SYS_FAMILIES + PEER_FAMILIES + COUNTER_FAMILIES) - names
            printed = rv_pairs(rv_after)
            self.assertLessEqual(absent, {"ntp_sys_reference_timestamp_seconds",
                                          "ntp_sys_tai_offset_seconds",
                                          "ntp_sys_leap_file_expiry_timestamp_seconds",
                                          "ntp_sys_leap_second_last_timestamp_seconds",
                                          "ntp_peer_when_seconds"})
            # ntpd prints the list's dates only with a leapfile.
            for var, family in (("expire", "ntp_sys_leap_file_expiry_timestamp_seconds"),
                                ("leapsec", "ntp_sys_leap_second_last_timestamp_seconds")):
                if family in absent:
                    self.assertNotIn(var, printed)
            if "ntp_sys_tai_offset_seconds" in absent:
                self.assertNotIn("tai", printed)
            if "ntp_sys_reference_timestamp_seconds" in absent:
                self.assertTrue(printed["reftime"].startswith("00000000.00000000"))

            if shutil.which("promtool"):
                lint = subprocess.run(["promtool", "check", "metrics"], input=body,
                                      capture_output=True, timeout=60)
                complaints = [line for line in (lint.stdout + lint.stderr).decode().splitlines()
                              if "ntp_peer_" in line or "ntp_sys_" in line
                              or "ntp_server_packets_" in line or "ntp_server_kod_" in line]
                self.assertEqual(complaints, [])


if __name__ == "__main__":
    unittest.main()
