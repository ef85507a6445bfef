"""The exporter against the real ntpq of Debian's ntpsec and an ntpd of our own on loopback.

ntpd runs in the foreground as this test's child, without the capability to set the clock, with
every file in a temporary folder and only local reference clocks, so it needs no network.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness
from test_ntp import collector_messages, family, samples

PER_PEER = ("ntp_drift_seconds", "ntp_stratum", "ntp_rtt_seconds",
            "ntp_reference_timestamp_seconds", "ntp_root_delay_seconds",
            "ntp_root_dispersion_seconds", "ntp_root_distance_seconds", "ntp_precision_seconds",
            "ntp_leap", "ntp_server_reachable")

SBIN = "/usr/sbin:/sbin:/usr/bin:/bin"


def ntpd_pids():
    out = subprocess.run(["pgrep", "-x", "ntpd"], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


def missing_ntpsec():
    """None when ntpd and ntpq are there, else why the test cannot run."""
    missing = [tool for tool in ("ntpd", "ntpq") if not shutil.which(tool, path=SBIN)]
    if missing:
        return (f"{' and '.join(missing)} not found in {SBIN}: install Debian's ntpsec "
                "(SG_TEST_DEPS=1 scripts/install-deps.sh, as scripts/test.sh does)")
    return None


def peer_keys(ntpq_output):
    """Field 0 of every line after the rule of `ntpq -p`."""
    lines = ntpq_output.splitlines()
    rule = next(i for i, line in enumerate(lines) if line.startswith("===="))
    return {line.split()[0] for line in lines[rule + 1:] if line.strip()}


class RealNtpqTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = missing_ntpsec()
        if reason:
            raise unittest.SkipTest(reason)
        if os.geteuid() != 0:
            raise unittest.SkipTest("ntpd needs root to bind port 123")

    def setUp(self):
        self.assertEqual(ntpd_pids(), [], "an ntpd not started by this test is running")
        self.tmp = tempfile.mkdtemp(prefix="sg-ntpsec-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.ntpq = shutil.which("ntpq", path=SBIN)
        conf = os.path.join(self.tmp, "ntp.conf")
        with open(conf, "w") as f:
            f.write(f"""driftfile {self.tmp}/ntp.drift
logfile {self.tmp}/ntpd.log
statsdir {self.tmp}/
interface ignore all
interface listen 127.0.0.1
interface ignore ipv6
restrict default ignore
restrict 127.0.0.1
disable ntp
disable kernel
refclock local stratum 10
refclock shm unit 0 refid SHM0
""")
        ntpd = [shutil.which("ntpd", path=SBIN), "-n", "-c", conf]
        if shutil.which("setpriv"):
            cmd = ["setpriv", "--inh-caps=-sys_time", "--bounding-set=-sys_time", *ntpd]
        else:
            cmd = ["capsh", "--drop=cap_sys_time", "--", "-c", 'exec "$@"', "ntpd", *ntpd]
        self.ntpd = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_ntpd)

    def stop_ntpd(self):
        if self.ntpd.poll() is None:
            self.ntpd.send_signal(signal.SIGKILL)
            self.ntpd.wait()

    def wait_for_peers(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            self.assertIsNone(self.ntpd.poll(), "ntpd ended early")
            out = subprocess.run([self.ntpq, "-p"], capture_output=True, text=True,
                                 timeout=30).stdout
            if "====" in out and peer_keys(out):
                return out
            time.sleep(0.2)
        self.fail("ntpd did not answer ntpq -p")

    def test_peers_of_a_running_daemon_then_a_stopped_one(self):
        printed = self.wait_for_peers()
        # Read only once ntpd answers: before that the process may still be setpriv itself.
        with open(f"/proc/{self.ntpd.pid}/status") as f:
            caps = next(line for line in f if line.startswith("CapEff:"))
        self.assertFalse(int(caps.split()[1], 16) & (1 << 25), "ntpd may set the clock")
        keys = peer_keys(printed)

        bindir = os.path.join(self.tmp, "bin")
        os.makedirs(bindir)
        os.symlink(self.ntpq, os.path.join(bindir, "ntpq"))
        env = {"PATH": bindir + ":" + os.environ.get("PATH", SBIN)}
        with harness.Exporter(env=env) as exp:
            status, _, body = exp.request("/metrics", timeout=60)
            self.assertEqual(status, 200)
            found = samples(body)
            self.assertEqual(found[("ntp_scrape_success", "")], 1, exp.stdout())
            self.assertEqual(found[("ntp_build_info", 'version="ntpq"')], 1)
            for name in PER_PEER:
                self.assertEqual(set(family(found, name)),
                                 {f'server="{k}"' for k in keys}, name)
            self.assertEqual([m for m in collector_messages(exp) if "Invalid line format" in m],
                             [])

            self.ntpd.send_signal(signal.SIGTERM)
            self.ntpd.wait(timeout=10)
            status, _, body = exp.request("/metrics", timeout=90)
            self.assertEqual(status, 200)
            found = samples(body)
            self.assertEqual(found[("ntp_scrape_success", "")], 0)
            self.assertEqual(found[("ntp_scrape_retries_total", "")], 3)
            self.assertIn("no response from ntpd", collector_messages(exp)[-1])


class WithoutNtpsecTest(unittest.TestCase):
    def test_skips_naming_what_is_missing_and_installs_nothing(self):
        global SBIN
        saved_sbin, saved_run = SBIN, subprocess.run
        empty = tempfile.mkdtemp(prefix="sg-ntpsec-")
        calls = []
        SBIN = empty
        subprocess.run = lambda *a, **kw: calls.append(a)
        try:
            with self.assertRaises(unittest.SkipTest) as skipped:
                RealNtpqTest.setUpClass()
        finally:
            SBIN, subprocess.run = saved_sbin, saved_run
            os.rmdir(empty)
        self.assertEqual(calls, [])
        self.assertIn(f"ntpd and ntpq not found in {empty}", str(skipped.exception))
        self.assertIn("install-deps.sh", str(skipped.exception))


if __name__ == "__main__":
    unittest.main()
