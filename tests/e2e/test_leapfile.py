"""The leap-second lists that the end-to-end tests give ntpd as `leapfile` are ones the real ntpd
accepts, with the dates it then prints in `ntpq -c rv`; a list whose hash is off it refuses.

Each ntpd runs in a network namespace of its own (loopback only), so that it neither needs nor
takes port 123 of this machine, and ntpq is run inside that namespace.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import leap_list
from test_ntpsec import SBIN, missing_ntpsec

DEBIAN_LIST = "/usr/share/zoneinfo/leap-seconds.list"


def rv_dates(text):
    """leapsec and expire of `ntpq -c rv` output, quotes taken off; None for one not printed."""
    found = {}
    for name in ("leapsec", "expire"):
        m = re.search(rf'(?:^|[\s,]){name}="?([^",\s]+)"?', text)
        found[name] = m.group(1) if m else None
    return found


def start_ntpd(folder, leapfile):
    """An ntpd with `leapfile`, serving 127.0.0.1 in a network namespace of its own, its files in
    `folder`: (process, its log's path, a function that kills it and waits for it)."""
    conf = os.path.join(folder, "ntp.conf")
    log = os.path.join(folder, "ntpd.log")
    with open(conf, "w") as f:
        f.write(f"""driftfile {folder}/ntp.drift
logfile {log}
statsdir {folder}/
interface ignore all
interface listen 127.0.0.1
interface ignore ipv6
restrict default ignore
restrict 127.0.0.1
disable ntp
disable kernel
refclock local stratum 10
leapfile {leapfile}
""")
    ntpd = shutil.which("ntpd", path=SBIN)
    # Loopback comes up down in a new namespace; each exec keeps the pid, which is ntpd's.
    script = ('ip link set lo up && exec setpriv --inh-caps=-sys_time '
              '--bounding-set=-sys_time "$0" -n -c "$1"')
    proc = subprocess.Popen(["unshare", "--net", "sh", "-c", script, ntpd, conf],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

    def stop():
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
        proc.wait()
    return proc, log, stop


def ntpq_in(proc):
    """The command line of ntpq inside the namespace of the ntpd `proc`."""
    return ["nsenter", "-t", str(proc.pid), "-n", shutil.which("ntpq", path=SBIN)]


class LeapListTest(unittest.TestCase):
    def test_digest_is_the_one_of_the_list_debian_ships(self):
        if not os.path.exists(DEBIAN_LIST):
            self.skipTest(f"{DEBIAN_LIST} not found (Debian package tzdata)")
        with open(DEBIAN_LIST) as f:
            lines = f.read().splitlines()
        shipped = next(line for line in lines if line.startswith("#h"))
        # The list's authors print the words without leading zeros.
        want = [int(w, 16) for w in shipped[2:].split()]
        self.assertEqual([int(w, 16) for w in leap_list.digest(lines).split()], want)

    def test_fixtures_are_what_the_generator_writes(self):
        for name, (updated, expires) in leap_list.FIXTURES.items():
            with self.subTest(name=name), open(leap_list.path(name)) as f:
                self.assertEqual(f.read(), leap_list.render(updated, expires))


class NtpdLoadsLeapListTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = missing_ntpsec()
        if reason:
            raise unittest.SkipTest(reason)
        if os.geteuid() != 0:
            raise unittest.SkipTest("a network namespace and ntpd's port need root")
        for tool in ("unshare", "nsenter", "ip"):
            if not shutil.which(tool, path=SBIN):
                raise unittest.SkipTest(f"{tool} not found in {SBIN}")

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sg-leapfile-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def rv_of_ntpd_with(self, leapfile):
        """`ntpq -c rv` of an ntpd started with `leapfile`, and ntpd's log."""
        proc, log, stop = start_ntpd(self.tmp, leapfile)
        self.addCleanup(stop)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            self.assertIsNone(proc.poll(), "ntpd ended early")
            out = subprocess.run([*ntpq_in(proc), "-c", "rv"],
                                 capture_output=True, text=True, timeout=30).stdout
            # ntpd reads the list before it answers, so the first answer has its dates.
            if out.startswith("associd="):
                stop()
                with open(log) as f:
                    return out, f.read()
            time.sleep(0.2)
        self.fail("ntpd did not answer ntpq -c rv")

    def test_ntpd_prints_the_dates_of_each_fixture(self):
        cases = {
            "leap-seconds-expired.list": "2024-06-28T00:00Z",
            "leap-seconds-valid.list": "2099-06-28T00:00Z",
        }
        for name, expire in cases.items():
            with self.subTest(name=name):
                rv, log = self.rv_of_ntpd_with(leap_list.path(name))
                self.assertIn("good hash signature", log)
                self.assertEqual(rv_dates(rv), {"leapsec": "2017-01-01T00:00Z", "expire": expire},
                                 rv)

    def test_ntpd_refuses_a_list_whose_hash_is_off(self):
        with open(leap_list.path("leap-seconds-valid.list")) as f:
            text = f.read()
        # One more day of validity without a new hash.
        broken = re.sub(r"(?m)^#@\t(\d+)$", lambda m: f"#@\t{int(m.group(1)) + 86400}", text)
        self.assertNotEqual(broken, text)
        path = os.path.join(self.tmp, "broken.list")
        with open(path, "w") as f:
            f.write(broken)
        rv, log = self.rv_of_ntpd_with(path)
        self.assertIn("signature mismatch", log)
        self.assertEqual(rv_dates(rv), {"leapsec": None, "expire": None}, rv)


if __name__ == "__main__":
    unittest.main()
