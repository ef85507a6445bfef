"""The extended_metrics switch of the real exporter, against a fake ntpq that prints a peer table
for `-p` and the classic tool's variable list and counters for `-c rv -c sysstats`."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from test_ntp import children, collector_messages, family, samples

HERE = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.join(HERE, "..", "..", "src", "metrics", "testdata")

# The harness's rows, with what only this table needs: a peer last heard from long ago ("68m")
# through another server, and one never reached (stratum 16, no "when").
PEERS = (
    harness.Peer("*192.0.2.10", ".GPS.", "1", "u", "33", "64", "377", "0.512", "-0.034", "0.021"),
    harness.Peer("-198.51.100.7", "192.0.2.99", "3", "u", "68m", "1024", "376", "1.250", "0.750",
                 "1e-3"),
    harness.Peer(" 203.0.113.5", ".INIT.", "16", "u", "-", "64", "0", "0.000", "0.000", "0.000"),
)

PEER_FAMILIES = ("ntp_peer_info", "ntp_peer_selection", "ntp_peer_stratum",
                 "ntp_peer_when_seconds", "ntp_peer_poll_seconds", "ntp_peer_reach",
                 "ntp_peer_reach_ratio", "ntp_peer_delay_seconds", "ntp_peer_offset_seconds",
                 "ntp_peer_jitter_seconds")
SYS_FAMILIES = ("ntp_sys_scrape_success", "ntp_sys_info", "ntp_sys_stratum", "ntp_sys_leap",
                "ntp_sys_synchronized", "ntp_sys_offset_seconds", "ntp_sys_jitter_seconds",
                "ntp_sys_clock_jitter_seconds", "ntp_sys_frequency_adjustment_ratio",
                "ntp_sys_clock_wander_ratio", "ntp_sys_root_delay_seconds",
                "ntp_sys_root_dispersion_seconds", "ntp_sys_root_distance_seconds",
                "ntp_sys_precision_seconds", "ntp_sys_poll_seconds",
                "ntp_sys_reference_timestamp_seconds", "ntp_sys_tai_offset_seconds",
                "ntp_sys_leap_file_expiry_timestamp_seconds",
                "ntp_sys_leap_second_last_timestamp_seconds")
COUNTER_FAMILIES = ("ntp_sys_uptime_seconds", "ntp_server_packets_received_total",
                    "ntp_server_packets_processed_total", "ntp_server_packets_dropped_total",
                    "ntp_server_kod_responses_total")
SYS_ARGS = "-c rv -c sysstats"


def fake_ntpq(tmp, rv_script):
    """A tool that records its arguments in tmp/calls, prints PEERS for -p and runs `rv_script`
    for -c rv -c sysstats."""
    with open(os.path.join(tmp, "peers"), "w") as f:
        f.write(harness.ntpq_output(PEERS))
    return f"""echo "$*" >> {tmp}/calls
case "$1" in
  -p) cat {tmp}/peers ;;
  -c) {rv_script} ;;
esac
"""


def extended(exp, on=True):
    """Adds the switch to the exporter's configuration file (before it starts)."""
    with open(exp.config_path, "a") as f:
        f.write(f"extended_metrics: {'yes' if on else 'no'}\n")
    return exp


def names(body):
    return {name for name, _ in samples(body)}


class ExtendedMetricsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sg-ext-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        shutil.copy(os.path.join(TESTDATA, "rv_sysstats_classic.txt"),
                    os.path.join(self.tmp, "rv"))

    def calls(self):
        with open(os.path.join(self.tmp, "calls")) as f:
            return f.read().splitlines()

    def test_switch_off_runs_and_adds_nothing(self):
        for on in (None, False):
            with self.subTest(on=on), harness.Exporter(
                    ntpq=fake_ntpq(self.tmp, f"cat {self.tmp}/rv")) as exp:
                if on is not None:
                    extended(exp, on)
                    exp.stop()
                    exp.start()
                status, _, body = exp.request("/metrics")
                self.assertEqual(status, 200)
                self.assertFalse({n for n in names(body)
                                  if n.startswith(("ntp_peer_", "ntp_sys_"))})
                self.assertEqual(len(names(body)), 15)
            self.assertEqual(set(self.calls()), {"-p"})

    def test_switch_on_adds_every_family_in_base_units(self):
        with extended(harness.Exporter(ntpq=fake_ntpq(self.tmp, f"cat {self.tmp}/rv"))) as exp:
            status, _, body = exp.request("/metrics")
            self.assertEqual(status, 200)
            found = samples(body)
            self.assertLessEqual(set(SYS_FAMILIES + COUNTER_FAMILIES), names(body))
            self.assertEqual(len(names(body)),
                             15 + len(PEER_FAMILIES) + len(SYS_FAMILIES) + len(COUNTER_FAMILIES))
            self.assertEqual(sorted(self.calls()), [SYS_ARGS, "-p"])
            self.assertEqual(family(found, "ntp_peer_selection"),
                             {'peer="192.0.2.10"': 6, 'peer="198.51.100.7"': 3,
                              'peer="203.0.113.5"': 0})
            self.assertEqual(family(found, "ntp_peer_when_seconds"),
                             {'peer="192.0.2.10"': 33, 'peer="198.51.100.7"': 4080})
            self.assertEqual(family(found, "ntp_peer_reach_ratio"),
                             {'peer="192.0.2.10"': 1, 'peer="198.51.100.7"': 0.875,
                              'peer="203.0.113.5"': 0})
            self.assertEqual(family(found, "ntp_peer_info"),
                             {'peer="192.0.2.10",refid=".GPS.",type="u"': 1,
                              'peer="198.51.100.7",refid="192.0.2.99",type="u"': 1,
                              'peer="203.0.113.5",refid=".INIT.",type="u"': 1})
            self.assertAlmostEqual(found[("ntp_peer_offset_seconds", 'peer="192.0.2.10"')],
                                   -0.034e-3)
            self.assertEqual(found[("ntp_sys_scrape_success", "")], 1)
            self.assertEqual(found[("ntp_sys_synchronized", "")], 1)
            self.assertAlmostEqual(found[("ntp_sys_offset_seconds", "")], -0.342189e-3)
            self.assertAlmostEqual(found[("ntp_sys_root_distance_seconds", "")],
                                   25.164e-3 / 2 + 39.871e-3)
            self.assertAlmostEqual(found[("ntp_sys_reference_timestamp_seconds", "")],
                                   1704110416.418646, places=5)
            # 2024-06-28 and 2017-01-01, from the classic form 202406280000.
            self.assertEqual(found[("ntp_sys_leap_file_expiry_timestamp_seconds", "")], 1719532800)
            self.assertEqual(found[("ntp_sys_leap_second_last_timestamp_seconds", "")],
                             1483228800)
            self.assertEqual(found[("ntp_sys_uptime_seconds", "")], 93784)
            self.assertEqual(found[("ntp_server_packets_received_total", "")], 1289406)
            self.assertEqual(family(found, "ntp_server_packets_dropped_total"),
                             {'reason="bad_format"': 632, 'reason="authentication"': 17,
                              'reason="declined"': 3, 'reason="restricted"': 2214,
                              'reason="rate_limited"': 5120})
            self.assertIn("# TYPE ntp_server_packets_dropped_total counter\n", body.decode())
            self.assertEqual(collector_messages(exp), [])

            if shutil.which("promtool"):
                lint = subprocess.run(["promtool", "check", "metrics"], input=body,
                                      capture_output=True, timeout=60)
                complaints = [line for line in lint.stdout.decode().splitlines() +
                              lint.stderr.decode().splitlines()
                              if "ntp_peer_" in line or "ntp_sys_" in line
                              or "ntp_server_packets_" in line or "ntp_server_kod_" in line]
                self.assertEqual(complaints, [])

    def test_failed_system_query_is_logged_and_leaves_the_scrape_whole(self):
        cases = (
            ("exit status", "echo 'ntpq: bad'; exit 1", 5,
             "Failed to query NTP system variables: ntpq failed: exit status 1, output: "
             "ntpq: bad"),
            ("stopped daemon", "echo '***Socket error; probably ntpd is not running'", 5,
             "Failed to query NTP system variables: ntpq failed: no response from ntpd, output: "
             "***Socket error; probably ntpd is not running"),
            # Past the 5 s deadline: killed, not retried, and no child is left behind.
            ("time-out", "exec sleep 30", 20,
             "Failed to query NTP system variables: command timed out after 5s"),
        )
        for name, script, limit, message in cases:
            with self.subTest(name), extended(harness.Exporter(
                    ntpq=fake_ntpq(self.tmp, script))) as exp:
                open(os.path.join(self.tmp, "calls"), "w").close()
                started = time.monotonic()
                status, _, body = exp.request("/metrics", timeout=60)
                self.assertLess(time.monotonic() - started, limit)
                self.assertEqual(status, 200)
                found = samples(body)
                self.assertEqual(found[("ntp_scrape_success", "")], 1)
                self.assertEqual(found[("ntp_sys_scrape_success", "")], 0)
                self.assertEqual({n for n in names(body) if n.startswith("ntp_sys_")},
                                 {"ntp_sys_scrape_success"})
                self.assertEqual(len(family(found, "ntp_peer_stratum")), 3)
                self.assertEqual(collector_messages(exp), [message])
                self.assertEqual(sorted(self.calls()), [SYS_ARGS, "-p"])
                deadline = time.monotonic() + 2
                while children(exp.proc.pid) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(children(exp.proc.pid), [])

    def test_unreadable_counters_cost_only_their_families(self):
        shutil.copy(os.path.join(TESTDATA, "rv_classic.txt"), os.path.join(self.tmp, "rv"))
        with extended(harness.Exporter(ntpq=fake_ntpq(self.tmp, f"cat {self.tmp}/rv"))) as exp:
            status, _, body = exp.request("/metrics")
            self.assertEqual(status, 200)
            self.assertEqual({n for n in names(body) if n.startswith("ntp_sys_")},
                             set(SYS_FAMILIES))
            self.assertFalse(names(body) & set(COUNTER_FAMILIES))
            self.assertEqual(collector_messages(exp), [
                "Failed to read NTP server counters from ntpq -c sysstats: "
                "no sysstats line in ntpq output"])


if __name__ == "__main__":
    unittest.main()
