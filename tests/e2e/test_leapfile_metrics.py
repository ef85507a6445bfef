"""The exporter against the real ntpd of Debian's ntpsec started with each leap-second list
fixture (as in test_leapfile, in a network namespace of its own): the list's dates, the server's
counters as ntpd counts ntpq's own queries, and a real Prometheus with the example rules firing
NtpLeapFileExpired on the expired list."""

import calendar
import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
import leap_list
import test_leapfile
from test_extended_metrics import extended
from test_ntp import collector_messages, samples
from test_prometheus import Prometheus

RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                     "alerts.yml")
LAST_LEAP = calendar.timegm((2017, 1, 1, 0, 0, 0))


class LeapFileMetricsTest(unittest.TestCase):
    setUpClass = test_leapfile.NtpdLoadsLeapListTest.setUpClass

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sg-leapmetrics-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def exporter_of_ntpd_with(self, name, stack):
        """A running exporter, extended metrics on, whose ntpq asks an ntpd started with the
        fixture `name`; and that ntpd's ntpq command line. `stack` stops both."""
        ntpd_dir = tempfile.mkdtemp(prefix="ntpd-", dir=self.tmp)
        proc, _, stop = test_leapfile.start_ntpd(ntpd_dir, leap_list.path(name))
        stack.callback(stop)
        ntpq = test_leapfile.ntpq_in(proc)
        deadline = time.monotonic() + 20
        # In ntpd's first second NTPsec's ntpq fails on `sysstats` (a division by the uptime,
        # 0), which would cost the first scrape its counters: wait until it answers both.
        while True:
            run = subprocess.run([*ntpq, "-c", "rv", "-c", "sysstats"], capture_output=True,
                                 text=True, timeout=30)
            if run.returncode == 0 and run.stdout.startswith("associd="):
                break
            self.assertIsNone(proc.poll(), "ntpd ended early")
            self.assertLess(time.monotonic(), deadline, "ntpd did not answer ntpq -c rv")
            time.sleep(0.2)
        exp = stack.enter_context(
            extended(harness.Exporter(ntpq=f'exec {" ".join(ntpq)} "$@"\n')))
        return exp, ntpq

    def scrape(self, exp):
        status, _, body = exp.request("/metrics", timeout=60)
        self.assertEqual(status, 200)
        found = samples(body)
        self.assertEqual(found[("ntp_sys_scrape_success", "")], 1, exp.stdout())
        return found

    def test_dates_and_counters_of_each_fixture(self):
        for name, (_, expires) in leap_list.FIXTURES.items():
            with self.subTest(name=name), contextlib.ExitStack() as stack:
                exp, ntpq = self.exporter_of_ntpd_with(name, stack)
                first = self.scrape(exp)
                self.assertEqual(first[("ntp_sys_leap_file_expiry_timestamp_seconds", "")],
                                 expires)
                self.assertEqual(first[("ntp_sys_leap_second_last_timestamp_seconds", "")],
                                 LAST_LEAP)
                # Each query of ntpq is a packet ntpd receives.
                for _ in range(3):
                    subprocess.run([*ntpq, "-c", "rv"], capture_output=True, timeout=30)
                second = self.scrape(exp)
                received = ("ntp_server_packets_received_total", "")
                self.assertGreaterEqual(second[received], first[received] + 3)
                self.assertGreaterEqual(second[("ntp_sys_uptime_seconds", "")],
                                        first[("ntp_sys_uptime_seconds", "")])
                for reason in ("bad_format", "authentication", "declined", "restricted",
                               "rate_limited"):
                    self.assertIn(("ntp_server_packets_dropped_total", f'reason="{reason}"'),
                                  second)
                self.assertEqual(collector_messages(exp), [])

    def test_prometheus_fires_the_expired_alert(self):
        if not shutil.which("prometheus"):
            self.skipTest("prometheus not found")
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        exp, _ = self.exporter_of_ntpd_with("leap-seconds-expired.list", stack)
        # The rules as shipped, but without waiting an hour before firing.
        with open(RULES) as f:
            rules = re.sub(r"(?m)^(\s+)for: \S+$", r"\1for: 0s", f.read())
        path = os.path.join(self.tmp, "alerts.yml")
        with open(path, "w") as f:
            f.write(rules)
        prom = Prometheus(exp.port, rules=path)
        self.addCleanup(prom.close)
        prom.wait_up()
        deadline = time.monotonic() + 60
        firing = {}
        while time.monotonic() < deadline:
            firing = prom.query('ALERTS{alertstate="firing"}')
            if any(("alertname", "NtpLeapFileExpired") in k for k in firing):
                break
            time.sleep(0.5)
        names = sorted(dict(k)["alertname"] for k in firing)
        self.assertIn("NtpLeapFileExpired", names, prom.output())
        # Expired, not expiring: the warning ahead of time stays quiet.
        self.assertNotIn("NtpLeapFileExpiringSoon", names)


if __name__ == "__main__":
    unittest.main()
