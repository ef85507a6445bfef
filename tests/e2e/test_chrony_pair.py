"""The real chronyd pair the chrony tests stand on: it synchronises within seconds on loopback,
cannot set the clock, answers chronyc's CSV reports as the readers expect, and leaves no
process behind, even when the test using it fails."""

import os
import time
import unittest

import chrony


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


class ChronyPairTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("chronyd -u root needs root")
        chrony.tools()  # fails, naming scripts/fetch-chrony.sh, when chrony is not unpacked

    def test_client_synchronises_within_seconds_and_cannot_set_the_clock(self):
        with chrony.ChronyPair() as pair:
            started = time.monotonic()
            text = pair.wait_synchronised(timeout=15)
            self.assertLess(time.monotonic() - started, 10, text)
            rows = [line.split(",") for line in text.splitlines()]
            tracking, source, stats = rows
            self.assertEqual(len(tracking), 14, text)
            self.assertEqual(tracking[0], "7F000001")  # the server's address
            self.assertEqual(tracking[2], "4")  # one below the server's local stratum 3
            self.assertEqual(len(source), 10, text)
            self.assertEqual(source[2:4], ["127.0.0.1", "3"])
            self.assertEqual(len(stats), 8, text)
            for daemon in (pair.server, pair.client):
                with open(daemon.pidfile) as f:
                    self.assertEqual(int(f.read()), daemon.pid)
                with open(f"/proc/{daemon.pid}/status") as f:
                    caps = next(line for line in f if line.startswith("CapEff:"))
                self.assertFalse(int(caps.split()[1], 16) & (1 << 25), "chronyd may set the clock")
            self.assertIn("Disabled control of system clock", pair.client.log_text())

    def test_stopped_server_lets_reach_fall_and_the_source_leave_the_selection(self):
        with chrony.ChronyPair() as pair:
            pair.wait_synchronised()
            pair.server.stop()
            text = pair.wait(lambda rows: rows[1][1] != "*" and int(rows[1][5], 8) < 0o377,
                             timeout=30, what="the source deselected")
            self.assertEqual(text.splitlines()[1].split(",")[2], "127.0.0.1")

    def test_every_process_ends_when_the_test_fails_inside(self):
        pids = []
        with self.assertRaises(ZeroDivisionError):
            with chrony.ChronyPair() as pair:
                pids = [pair.server.pid, pair.client.pid]
                self.assertTrue(all(alive(p) for p in pids))
                1 / 0
        self.assertEqual(len(pids), 2)
        self.assertEqual([p for p in pids if alive(p)], [])
        self.assertFalse(os.path.exists(pair.tmp))

    def test_chronyc_without_a_daemon_says_it_cannot_talk(self):
        with chrony.ChronyPair() as pair:
            pair.client.stop()
            out = pair.client.chronyc(*chrony.REPORTS, timeout=60)
        self.assertNotEqual(out.returncode, 0)
        self.assertEqual(out.stdout + out.stderr, b"506 Cannot talk to daemon\n")


if __name__ == "__main__":
    unittest.main()
