"""The exporter asking a real chronyd (the pair of chrony.py) through the real chronyc: the same
ntp_peer_* and ntp_sys_* families as with ntpd, following what chronyd itself reports when its
server stops, and a failed scrape with the collector's error once chronyd is gone."""

import os
import time
import unittest

import chrony
import harness
from test_ntp import family, samples


class ChronyExporterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("chronyd -u root needs root")
        cls.chronyc = chrony.tools()[1]

    def exporter(self, pair, address, extra=""):
        port = harness.free_port()
        config = (f"address: 127.0.0.1\nport: {port}\ndaemon: chrony\n"
                  f"chrony_address: \"{address}\"\n{extra}")
        ex = harness.Exporter(config=config, port=port)
        # The unpacked chronyc, found through PATH as an installed one would be.
        os.symlink(self.chronyc, os.path.join(ex.tmp, "bin", "chronyc"))
        return ex

    def scrape(self, ex):
        status, _, body = ex.request("/metrics", timeout=120)
        self.assertEqual(status, 200)
        return body, samples(body)

    def scrape_until(self, ex, condition, timeout=40, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            body, found = self.scrape(ex)
            if condition(found):
                return body, found
            if time.monotonic() > deadline:
                self.fail(f"{what} not reached in {timeout} s; last scrape:\n{body.decode()}")
            time.sleep(1)

    def test_synchronised_then_server_stopped_then_chronyd_stopped(self):
        with chrony.ChronyPair() as pair:
            pair.wait_synchronised()
            with self.exporter(pair, pair.client.socket) as ex:
                body, found = self.scrape_until(
                    ex, lambda f: f.get(("ntp_peer_reach_ratio", 'peer="127.0.0.1"')) == 1.0,
                    what="reach ratio 1")
                text = body.decode()
                self.assertEqual(found[("ntp_scrape_success", "")], 1.0)
                self.assertEqual(found[("ntp_daemon_info", 'daemon="chrony"')], 1.0)
                self.assertEqual(found[("ntp_sys_scrape_success", "")], 1.0)
                self.assertEqual(found[("ntp_sys_synchronized", "")], 1.0)
                self.assertEqual(found[("ntp_sys_stratum", "")], 4.0)
                self.assertEqual(found[("ntp_sys_leap", "")], 0.0)
                self.assertEqual(found[("ntp_peer_selection", 'peer="127.0.0.1"')], 6.0)
                self.assertEqual(found[("ntp_peer_stratum", 'peer="127.0.0.1"')], 3.0)
                self.assertEqual(found[("ntp_peer_poll_seconds", 'peer="127.0.0.1"')], 1.0)
                self.assertEqual(
                    found[("ntp_peer_info", 'peer="127.0.0.1",refid="",type="u"')], 1.0)
                self.assertIn(("ntp_peer_jitter_seconds", 'peer="127.0.0.1"'), found)
                self.assertIn(("ntp_sys_reference_timestamp_seconds", ""), found)
                self.assertLess(abs(found[("ntp_sys_offset_seconds", "")]), 0.01)
                delay = found[("ntp_sys_root_delay_seconds", "")]
                disp = found[("ntp_sys_root_dispersion_seconds", "")]
                self.assertAlmostEqual(found[("ntp_sys_root_distance_seconds", "")],
                                       delay / 2 + disp)
                for absent in ("ntp_build_info", "ntp_server_reachable", "ntp_drift_seconds",
                               "ntp_peer_delay_seconds", "ntp_sys_precision_seconds",
                               "ntp_sys_poll_seconds", "ntp_sys_tai_offset_seconds", "ntpq"):
                    self.assertNotIn(absent, text)

                pair.server.stop()
                _, found = self.scrape_until(
                    ex, lambda f: (f.get(("ntp_peer_reach_ratio", 'peer="127.0.0.1"'), 1) < 1
                                   and f.get(("ntp_peer_selection", 'peer="127.0.0.1"')) != 6),
                    what="reach falling and the selection leaving 6")
                # ntp_sys_synchronized follows chrony's own tracking report.
                tracking = pair.report().splitlines()[0].split(",")
                own = 0.0 if tracking[13] == "Not synchronised" or not (
                    1 <= int(tracking[2]) <= 15) else 1.0
                self.assertEqual(found[("ntp_sys_synchronized", "")], own, tracking)
                self.assertEqual(found[("ntp_scrape_success", "")], 1.0)

                pair.client.stop()
                body, found = self.scrape(ex)
                self.assertEqual(found[("ntp_scrape_success", "")], 0.0, body.decode())
                self.assertEqual(found[("ntp_sys_scrape_success", "")], 0.0)
                self.assertEqual(family(found, "ntp_peer_selection"), {})
                # Through the socket chronyc says "Could not open connection to daemon", through
                # UDP "506 Cannot talk to daemon".
                self.assertRegex(ex.stdout(), "Failed to scrape NTP metrics after 3 retries: "
                                 "chronyc failed: exit status 1, output: .*daemon\n")

    def test_asks_through_the_udp_command_port(self):
        with chrony.ChronyPair() as pair:
            pair.wait_synchronised()
            with self.exporter(pair, f"127.0.0.1:{pair.client.cmdport}") as ex:
                _, found = self.scrape_until(
                    ex, lambda f: f.get(("ntp_peer_selection", 'peer="127.0.0.1"')) == 6,
                    what="selection 6")
                self.assertEqual(found[("ntp_sys_synchronized", "")], 1.0)


class DaemonKeyTest(unittest.TestCase):
    def test_invalid_values_end_the_start_with_one_line(self):
        for config, line in (
                ("daemon: openntpd\n",
                 'invalid daemon "openntpd": daemon takes ntpd, chrony or auto'),
                ("daemon: chrony\nchrony_address: localhost\n",
                 'invalid chrony_address "localhost": no port; it takes a socket path starting '
                 'with /, host:port or [v6]:port')):
            with self.subTest(config=config):
                port = harness.free_port()
                ex = harness.Exporter(config=f"address: 127.0.0.1\nport: {port}\n{config}",
                                      port=port)
                try:
                    ex.start(wait=False)
                    self.assertEqual(ex.wait(), 1)
                    err = ex.stderr()
                    self.assertEqual(err.splitlines()[-1], line, err)
                    self.assertEqual(err.count(line), 1, err)
                finally:
                    ex.stop()

    def test_auto_chooses_chrony_when_only_chronyc_is_in_path(self):
        port = harness.free_port()
        ex = harness.Exporter(config=f"address: 127.0.0.1\nport: {port}\ndaemon: auto\n"
                              "log:\n  level: info\n",
                              port=port, env={"PATH": "/nonexistent"})
        ex.env["PATH"] = os.path.join(ex.tmp, "bin")
        with open(ex.config_path, "w") as f:
            f.write(f"address: 127.0.0.1\nport: {port}\ndaemon: auto\n"
                    f"log:\n  level: info\n  log_path: {ex.log_path}\n")
        harness.fake_ntpq(os.path.join(ex.tmp, "bin"), "echo '506 Cannot talk to daemon'\n"
                          "exit 1\n", name="chronyc")
        with ex:
            self.assertIn("daemon auto: chronyc found, ntpq not found in PATH: asking chrony",
                          ex.stdout() + ex.stderr() + ex.log())


if __name__ == "__main__":
    unittest.main()
