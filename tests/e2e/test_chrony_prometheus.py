"""A real Prometheus evaluates the shipped alerting rules over the real exporter following a real
chronyd: the rules written for ntpd's families raise the no-system-peer and reach alerts when
chrony's server goes away, and drop them when it comes back."""

import os
import re
import shutil
import tempfile
import time
import unittest

import chrony
from harness import Exporter
from test_examples import RULES
from test_prometheus import Prometheus

# The alerts a lost server raises on a host following it alone.
ALERTS = ("NtpNoSystemPeer", "NtpPeerReachLow")
# Prometheus starts, the client fills its reach register, then each change of state needs a few
# polls of one second and a scrape and an evaluation of one second each: a minute is plenty,
# even on a loaded machine.
DEADLINE = 120


def shortened_rules(folder):
    """A copy of the shipped rules whose alerts fire after 2 s of their condition instead of
    minutes; returns its path."""
    with open(RULES) as f:
        text, count = re.subn(r"(?m)^(\s+for:) \d+[smh]$", r"\1 2s", f.read())
    if count == 0:
        raise AssertionError(f"no `for:` in {RULES}")
    path = os.path.join(folder, "alerts.yml")
    with open(path, "w") as f:
        f.write(text)
    return path


class ChronyAlertsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("chronyd -u root needs root")
        if shutil.which("prometheus") is None:
            raise unittest.SkipTest("prometheus (Debian package prometheus) is not installed")
        chrony.tools()  # fails, naming scripts/fetch-chrony.sh, when chrony is not unpacked

    def setUp(self):
        tmp = tempfile.mkdtemp(prefix="sg-chrony-alerts-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        self.pair = chrony.ChronyPair()
        self.enterContext(self.pair)
        # The exporter asks the client over its UDP command port, as an unprivileged service
        # does, with the package's chronyc found through PATH.
        self.exporter = Exporter()
        os.symlink(chrony.tools()[1], os.path.join(self.exporter.tmp, "bin", "chronyc"))
        with open(self.exporter.config_path, "a") as f:
            f.write(f"daemon: chrony\nchrony_address: 127.0.0.1:{self.pair.client.cmdport}\n")
        self.enterContext(self.exporter)
        self.prom = Prometheus(self.exporter.port, rules=shortened_rules(tmp))
        self.addCleanup(self.prom.close)
        self.instance = f"127.0.0.1:{self.exporter.port}"

    def active(self):
        """{alert name: [alert]} of the pending and firing alerts of interest."""
        out = {}
        for alert in self.prom.api("alerts")["alerts"]:
            if alert["labels"]["alertname"] in ALERTS:
                out.setdefault(alert["labels"]["alertname"], []).append(alert)
        return out

    def all_firing(self):
        """The active alerts when each of interest fires once, else None."""
        active = self.active()
        states = {name: [a["state"] for a in active.get(name, ())] for name in ALERTS}
        return active if all(s == ["firing"] for s in states.values()) else None

    def evaluated(self):
        """{rule name: health} of the rules of interest, once Prometheus has evaluated them."""
        return {rule["name"]: rule["health"]
                for group in self.prom.api("rules", type="alert")["groups"]
                for rule in group["rules"] if rule["name"] in ALERTS}

    def wait(self, condition, what):
        """Polls `condition()` until it returns something true; returns it."""
        deadline = time.monotonic() + DEADLINE
        last = None
        while time.monotonic() < deadline:
            if self.prom.proc.poll() is not None:
                self.fail("prometheus exited: " + self.prom.output())
            try:
                last = condition()
            except (OSError, RuntimeError, ValueError, KeyError) as e:
                last = e
            else:
                if last:
                    return last
            time.sleep(0.25)
        self.fail(f"{what} not seen in {DEADLINE} s; last: {last!r}\nalerts: "
                  f"{self.prom.api('alerts')}\nexporter:\n{self.exporter.stdout()[-3000:]}\n"
                  f"client log:\n{self.pair.client.log_text()}")

    def test_lost_server_raises_the_alerts_and_its_return_drops_them(self):
        self.pair.wait(lambda rows: rows[1][:2] == ["^", "*"] and rows[1][5] == "377",
                       DEADLINE, "the source selected with a full reach register")
        # Healthy as Prometheus sees it, both rules evaluated, and neither alert active.
        self.wait(lambda: self.prom.query("ntp_peer_selection == 6")
                  and self.prom.query("ntp_peer_reach_ratio == 1"), "a selected source")
        self.assertEqual(self.wait(self.evaluated, "both rules evaluated"),
                         dict.fromkeys(ALERTS, "ok"))
        self.wait(lambda: not self.active(), "no alert while the server answers")

        self.pair.server.stop()
        firing = self.wait(self.all_firing, "both alerts firing")
        self.assertEqual(firing["NtpNoSystemPeer"][0]["labels"],
                         {"alertname": "NtpNoSystemPeer", "instance": self.instance,
                          "job": "skewgauge", "severity": "critical"})
        reach = firing["NtpPeerReachLow"][0]
        self.assertEqual(reach["labels"]["peer"], "127.0.0.1")
        self.assertLess(float(reach["value"]), 0.5)

        # Back on the same port: the client hears it again, selects it and refills its register.
        self.pair.server.start()
        self.wait(lambda: not self.active() and self.prom.query("ntp_peer_selection == 6"),
                  "both alerts resolved")


if __name__ == "__main__":
    unittest.main()
