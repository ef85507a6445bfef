"""The example Prometheus configuration and alerting rules load in Prometheus's own checker, and
the alerts fire on the situations they are named after (and only on those)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
CONFIG = os.path.join(EXAMPLES, "prometheus.yml")
RULES = os.path.join(EXAMPLES, "alerts.yml")
# Shipped beside the rules, for operators to run as well.
RULE_TEST_FILES = [os.path.join(EXAMPLES, "alerts_extended_test.yml")]

# One host per situation; "ok" has a healthy peer table and must raise nothing.
RULE_TESTS = """\
rule_files:
  - {rules}
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
      - series: 'up{{job="skewgauge", instance="down:8080"}}'
        values: '0x30'
      - series: 'ntp_scrape_success{{job="skewgauge", instance="failing:8080"}}'
        values: '0x30'
      # Answers, but its only peer is unsynchronised; the tally mark changes half-way.
      - series: 'ntp_scrape_success{{job="skewgauge", instance="lost:8080"}}'
        values: '1x30'
      - series: 'ntp_stratum{{job="skewgauge", instance="lost:8080", server="*192.0.2.1"}}'
        values: '16x10 _x20'
      - series: 'ntp_stratum{{job="skewgauge", instance="lost:8080", server="+192.0.2.1"}}'
        values: '_x10 16x20'
      - series: 'ntp_server_reachable{{job="skewgauge", instance="lost:8080", server="*192.0.2.1"}}'
        values: '1x30'
      # Healthy: a synchronised peer and a rejected one.
      - series: 'ntp_scrape_success{{job="skewgauge", instance="ok:8080"}}'
        values: '1x30'
      - series: 'ntp_stratum{{job="skewgauge", instance="ok:8080", server="*192.0.2.2"}}'
        values: '2x30'
      - series: 'ntp_stratum{{job="skewgauge", instance="ok:8080", server="198.51.100.9"}}'
        values: '3x30'
      - series: 'ntp_server_reachable{{job="skewgauge", instance="ok:8080", server="*192.0.2.2"}}'
        values: '1x30'
      - series: 'ntp_server_reachable{{job="skewgauge", instance="ok:8080", server="198.51.100.9"}}'
        values: '0x30'
    alert_rule_test:
      - eval_time: 20m
        alertname: NtpExporterDown
        exp_alerts:
          - exp_labels: {{severity: warning, job: skewgauge, instance: "down:8080"}}
            exp_annotations: {{summary: "skewgauge on down:8080 cannot be scraped"}}
      - eval_time: 20m
        alertname: NtpScrapeFailing
        exp_alerts:
          - exp_labels: {{severity: warning, job: skewgauge, instance: "failing:8080"}}
            exp_annotations: {{summary: "ntpq -p fails on failing:8080"}}
      - eval_time: 20m
        alertname: NtpNoPeerAnswering
        exp_alerts:
          - exp_labels: {{severity: critical, job: skewgauge, instance: "lost:8080"}}
            exp_annotations: {{summary: "No NTP peer of lost:8080 is answering"}}
      - eval_time: 20m
        alertname: NtpPeerStratum16
        exp_alerts:
          - exp_labels: {{severity: warning, job: skewgauge, instance: "lost:8080", peer: "192.0.2.1"}}
            exp_annotations: {{summary: "NTP peer 192.0.2.1 of lost:8080 is at stratum 16"}}
      - eval_time: 20m
        alertname: NtpPeerUnreachable
        exp_alerts:
          - exp_labels: {{severity: warning, job: skewgauge, instance: "ok:8080", peer: "198.51.100.9"}}
            exp_annotations: {{summary: "NTP peer 198.51.100.9 of ok:8080 is unreachable"}}
"""


@unittest.skipIf(shutil.which("promtool") is None, "promtool (Debian package prometheus) is not installed")
class ExamplesTest(unittest.TestCase):

    def promtool(self, *args):
        r = subprocess.run(["promtool", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout)
        return r.stdout

    def test_config_and_rules_are_valid(self):
        out = self.promtool("check", "config", CONFIG)
        self.assertIn("1 rule files found", out)
        self.promtool("check", "rules", RULES)

    def test_scrape_timeout_leaves_room_for_a_failing_scrape(self):
        with open(CONFIG) as f:
            text = f.read()
        timeout = int(re.search(r"(?m)^\s+scrape_timeout:\s*(\d+)s\s*$", text).group(1))
        interval = int(re.search(r"(?m)^\s+scrape_interval:\s*(\d+)s\s*$", text).group(1))
        # Three failed attempts of up to 5 s, each followed by a 10 s pause.
        self.assertGreaterEqual(timeout, 45)
        self.assertGreaterEqual(interval, timeout)

    def test_alerts_fire_on_their_situation_only(self):
        with tempfile.TemporaryDirectory(prefix="sg-rules-") as tmp:
            path = os.path.join(tmp, "alerts_test.yml")
            with open(path, "w") as f:
                f.write(RULE_TESTS.format(rules=os.path.abspath(RULES)))
            self.promtool("test", "rules", path)

    def test_shipped_rule_tests_pass(self):
        for path in RULE_TEST_FILES:
            with self.subTest(path=os.path.basename(path)):
                out = self.promtool("test", "rules", path)
                self.assertIn("SUCCESS", out)

    def test_every_alert_has_a_test_that_fires_it(self):
        with open(RULES) as f:
            alerts = set(re.findall(r"(?m)^\s+- alert: (\w+)\s*$", f.read()))
        tested = set(re.findall(r"alertname: (\w+)\n\s+exp_alerts:\n\s+- exp_labels", RULE_TESTS))
        for path in RULE_TEST_FILES:
            with open(path) as f:
                tested |= set(re.findall(r"alertname: (\w+)\n\s+exp_alerts:\n\s+- exp_labels",
                                         f.read()))
        self.assertEqual(alerts - tested, set())


if __name__ == "__main__":
    unittest.main()
