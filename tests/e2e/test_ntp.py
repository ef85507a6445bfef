"""Scrapes of the real exporter against fake ntpq tools that misbehave in every way we know."""

import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness

# Three attempts, each followed by a 10 s pause, each at most 5 s long.
ATTEMPT_TIMEOUT = 5
PAUSE = 10
GRACE = 3

STAMP = re.compile(r"^ntp_collector: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")


def samples(body):
    """{(name, labels text): value} of a text exposition."""
    out = {}
    for line in body.decode("utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        key, value = line.rsplit(" ", 1)
        name, _, labels = key.partition("{")
        out[(name, labels.rstrip("}"))] = float(value)
    return out


def family(found, name):
    return {labels: v for (n, labels), v in found.items() if n == name}


def collector_messages(exporter):
    return [m.group(1) for m in map(STAMP.match, exporter.stdout().splitlines()) if m]


def children(pid):
    """Child pids of every thread of `pid` (zombies included)."""
    out = []
    task_dir = f"/proc/{pid}/task"
    for tid in os.listdir(task_dir):
        # Scrape threads come and go: one that ended since the listing has no children to give.
        try:
            with open(f"{task_dir}/{tid}/children") as f:
                out += f.read().split()
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


# Threads a burst of scrapes may leave parked for the next ones.
PARKED_AT_MOST = 4


def threads_after(exp, bound):
    """Threads once those that ended with their scrape have gone (waits up to 2 s for `bound`)."""
    deadline = time.monotonic() + 2
    while thread_count(exp.proc.pid) > bound and time.monotonic() < deadline:
        time.sleep(0.05)
    return thread_count(exp.proc.pid)


def baseline_fds(exp):
    """Descriptors of an exporter that has served one request and closed its connection."""
    exp.request("/")
    time.sleep(0.3)
    return fd_count(exp.proc.pid)


def fds_after(exp, baseline):
    """Descriptors once closed connections and killed children have gone (waits up to 2 s)."""
    deadline = time.monotonic() + 2
    while fd_count(exp.proc.pid) > baseline and time.monotonic() < deadline:
        time.sleep(0.05)
    return fd_count(exp.proc.pid)


class ProcWalkTest(unittest.TestCase):
    def test_children_of_a_process_whose_threads_come_and_go(self):
        # Threads started and ended without pause, and one child of the main thread to find.
        churn = ("import subprocess, threading, time\n"
                 "child = subprocess.Popen(['sleep', '60'])\n"
                 "print(child.pid, flush=True)\n"
                 "end = time.monotonic() + 30\n"
                 "while time.monotonic() < end:\n"
                 "    threads = [threading.Thread(target=int) for _ in range(8)]\n"
                 "    for t in threads: t.start()\n"
                 "    for t in threads: t.join()\n")
        proc = subprocess.Popen([sys.executable, "-c", churn], stdout=subprocess.PIPE, text=True)
        kid = proc.stdout.readline().strip()

        def stop():
            if kid.isdigit():
                os.kill(int(kid), signal.SIGKILL)
            proc.kill()
            proc.wait()
            proc.stdout.close()
        self.addCleanup(stop)
        self.assertTrue(kid.isdigit(), kid)
        walks = 0
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            self.assertEqual(children(proc.pid), [kid])
            walks += 1
        self.assertGreater(walks, 100)


class Scratch:
    """A temporary folder for data files and pid files of the fakes."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="sg-ntp-")

    def file(self, name, data=b""):
        path = os.path.join(self.path, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def kill_recorded(self):
        """Kills every process whose pid a fake wrote into a *.pid file."""
        for name in os.listdir(self.path):
            if name.endswith(".pid"):
                with open(os.path.join(self.path, name)) as f:
                    for pid in f.read().split():
                        try:
                            os.kill(int(pid), signal.SIGKILL)
                        except (ProcessLookupError, ValueError):
                            pass

    def close(self):
        self.kill_recorded()
        shutil.rmtree(self.path, ignore_errors=True)


# A line of the shared peer table, for fakes that print it among lines of their own.
PEER = harness.PEERS[0].line()


class NtpScrapeTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.close)

    def test_failing_tools_end_as_failed_scrapes(self):
        pids = self.scratch.path
        long_line = self.scratch.file("long", (PEER + "\n").encode() * 3 + b"x" * 65536 + b"\n")
        # name: (tool body, first logged error, least duration)
        cases = {
            "line over the limit": (f"cat {long_line}",
                                    "error scanning ntpq output: line reader: token too long",
                                    3 * PAUSE),
            "never exits": (f"echo $$ >> {pids}/never.pid; echo '{PEER}'; exec sleep 100",
                            "command timed out after 5s", 3 * (ATTEMPT_TIMEOUT + PAUSE)),
            "closes its output": (f"echo $$ >> {pids}/closed.pid; exec >&- 2>&-; exec sleep 100",
                                  "command timed out after 5s", 3 * (ATTEMPT_TIMEOUT + PAUSE)),
            "grandchild holds the pipe": (
                f"sleep 100 & echo $! >> {pids}/grandchild.pid; echo '{PEER}'",
                "command timed out after 5s", 3 * (ATTEMPT_TIMEOUT + PAUSE)),
            "killed by a signal": ("echo partial; kill -KILL $$",
                                   "ntpq failed: signal: killed, output: partial", 3 * PAUSE),
            "daemon not running": (
                "echo '***Socket error; probably ntpd is not running'; echo",
                "ntpq failed: no response from ntpd, output: "
                "***Socket error; probably ntpd is not running", 3 * PAUSE),
        }

        def scrape(item):
            name, (body, _, _) = item
            with harness.Exporter(ntpq=body) as exp:
                fds = baseline_fds(exp)
                start = time.monotonic()
                status, _, resp = exp.request("/metrics", timeout=90)
                elapsed = time.monotonic() - start
                return (name, status, samples(resp), elapsed, collector_messages(exp),
                        fds_after(exp, fds) - fds, children(exp.proc.pid))

        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(scrape, cases.items()))
        for name, status, found, elapsed, messages, fd_growth, kids in results:
            with self.subTest(name):
                _, error, least = cases[name]
                self.assertEqual(status, 200)
                self.assertEqual(set(n for n, _ in found), {
                    "ntp_scrape_success", "ntp_scrape_errors_total",
                    "ntp_scrape_retries_total", "ntp_scrape_duration_seconds"})
                self.assertEqual(found[("ntp_scrape_success", "")], 0)
                self.assertEqual(found[("ntp_scrape_errors_total", "")], 1)
                self.assertEqual(found[("ntp_scrape_retries_total", "")], 3)
                self.assertGreaterEqual(found[("ntp_scrape_duration_seconds", "")], least)
                self.assertLess(elapsed, least + GRACE)
                self.assertEqual(messages, [
                    f"Scrape attempt 1 failed: {error}",
                    f"Scrape attempt 2 failed: {error}",
                    f"Scrape attempt 3 failed: {error}",
                    f"Failed to scrape NTP metrics after 3 retries: {error}"])
                self.assertEqual(fd_growth, 0)
                self.assertEqual(kids, [])

    def test_odd_but_successful_outputs(self):
        names = self.scratch.file(
            "names",
            harness.NTPQ_HEADER.encode() +
            b"*p\xc3\xa9er.x 1.2.3.4 1 u 1 2 3 4 5 6\n"
            b"\xffbad.\xfename 1.2.3.4 2 u 1 2 3 4 5 6\n"
            b"\x00\x01\x02\x03 binary without a dot\n"
            b"\x00\x01.\x02\xff short\n")
        many = self.scratch.file("many", "".join(
            f"+p{i}.example 10.1.{i % 256}.{i // 256 % 256} 2 u 1 {i} 377 0.1 0.2 0.3\n"
            for i in range(100_000)).encode())
        cases = {
            "empty output": ("exit 0", 0),
            "only a header": (f"printf '{harness.NTPQ_HEADER}'", 0),
            "no peers": ("echo \"No association IDs returned\"", 0),
            "odd bytes in names": (f"cat {names}", 2),
            "100,000 peers": (f"cat {many}", 100_000),
        }
        for name, (body, peers) in cases.items():
            with self.subTest(name), harness.Exporter(ntpq=body) as exp:
                start = time.monotonic()
                status, _, resp = exp.request("/metrics", timeout=60)
                elapsed = time.monotonic() - start
                self.assertEqual(status, 200)
                found = samples(resp)
                self.assertEqual(found[("ntp_scrape_success", "")], 1)
                self.assertEqual(found[("ntp_build_info", 'version="ntpq"')], 1)
                self.assertEqual(found[("ntp_scrape_retries_total", "")], 0)
                for fam in ("ntp_stratum", "ntp_drift_seconds", "ntp_server_reachable",
                            "ntp_leap"):
                    self.assertEqual(len(family(found, fam)), peers, fam)
                # No attempt waited for its deadline. A million samples take what a loaded
                # machine gives them (their speed is the benchmarks' matter); the request's own
                # time-out still bounds them.
                if peers < 100_000:
                    self.assertLess(elapsed, ATTEMPT_TIMEOUT + GRACE)
                if name == "odd bytes in names":
                    self.assertEqual(family(found, "ntp_stratum")['server="*péer.x"'], 1)
                    self.assertEqual(collector_messages(exp),
                                     ["Invalid line format: \x00\x01.\x02\ufffd short"])
                self.assertIsNone(exp.proc.poll())

    def test_no_descriptor_thread_or_child_left_after_bursts_of_scrapes(self):
        # Noise on standard error, a rejected line and a detached background child each time.
        # A short pause keeps each burst's scrapes running at once.
        body = (f"sleep 0.05; echo '{PEER}'; echo 'warning: x.y' >&2; "
                f"(sleep 0.2 >/dev/null 2>&1 &); echo ' b.example 192.0.2.1 2 u 1 2 0 - 0 1'")
        with harness.Exporter(ntpq=body) as exp:
            exp.request("/metrics")
            fds = baseline_fds(exp)
            threads = thread_count(exp.proc.pid)

            def scrape(_):
                status, _, resp = exp.request("/metrics")
                return status, samples(resp)[("ntp_scrape_success", "")]

            def burst(workers, scrapes, bound):
                with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                    results = list(pool.map(scrape, range(scrapes)))
                self.assertEqual(results, [(200, 1)] * scrapes)
                self.assertEqual(fds_after(exp, fds), fds)
                self.assertEqual(children(exp.proc.pid), [])
                return threads_after(exp, bound)

            # A few threads stay parked for the next scrapes; a second burst adds none. A thread
            # started while the others were between calls ends soon after, so each burst's count
            # is taken once the threads are down to the bound it is held to (or 2 s have gone).
            after_first = burst(300, 300, threads + PARKED_AT_MOST)
            self.assertLessEqual(after_first, threads + PARKED_AT_MOST)
            self.assertLessEqual(burst(300, 300, after_first), after_first)
            self.assertLessEqual(burst(4, 200, after_first), after_first)

    def test_slow_scrapes_leave_the_landing_page_answering(self):
        body = f"sleep 2; echo '{PEER}'"
        with harness.Exporter(ntpq=body) as exp:
            with concurrent.futures.ThreadPoolExecutor(50) as pool:
                futures = [pool.submit(exp.request, "/metrics", timeout=120) for _ in range(50)]
                time.sleep(0.5)
                start = time.monotonic()
                status, _, _ = exp.request("/", timeout=5)
                landing = time.monotonic() - start
                results = [f.result() for f in futures]
            self.assertEqual(status, 200)
            self.assertLess(landing, 0.5)
            for status, _, resp in results:
                self.assertEqual(status, 200)
                self.assertEqual(samples(resp)[("ntp_scrape_success", "")], 1)

    def test_stop_during_a_scrape_takes_about_a_second(self):
        pids = self.scratch.path
        body = f"echo $$ >> {pids}/slow.pid; exec sleep 60"
        with harness.Exporter(ntpq=body) as exp:
            threading.Thread(target=lambda: self._ignore_errors(exp), daemon=True).start()
            time.sleep(0.5)
            start = time.monotonic()
            exp.signal(signal.SIGTERM)
            code = exp.wait(timeout=10)
            stopped = time.monotonic() - start
            self.assertEqual(code, 0)
            self.assertLess(stopped, 1 + GRACE)
            self.assertIn("Server shutdown timed out", harness.log_messages(exp.log()))

    @staticmethod
    def _ignore_errors(exp):
        try:
            exp.request("/metrics", timeout=30)
        except OSError:
            pass



class NtpRelativePathTest(unittest.TestCase):
    """An ntpq reached through an empty or relative PATH entry is refused, never run."""

    def test_tool_in_the_working_directory_is_not_run(self):
        scratch = Scratch()
        self.addCleanup(scratch.close)
        marker = os.path.join(scratch.path, "ran")
        harness.fake_ntpq(scratch.path, f": > {marker}; echo '{PEER}'")
        nothing = os.path.join(scratch.path, "nothing")
        os.mkdir(nothing)
        error = ('ntpq failed: exec: "ntpq": cannot run executable found relative to current '
                 'directory, output: ')
        cases = {"empty entry": f"{nothing}:", "dot entry": f".:{nothing}:/usr/bin:/bin"}
        binary = os.path.abspath(harness.BINARY)
        exporters = {}
        # The exporter inherits its working directory from this process.
        cwd = os.getcwd()
        os.chdir(scratch.path)
        try:
            for name, path in cases.items():
                exp = harness.Exporter(binary=binary, env={"PATH": path})
                self.addCleanup(exp.__exit__)
                exporters[name] = exp.start()
        finally:
            os.chdir(cwd)

        def scrape(name):
            return exporters[name].request("/metrics", timeout=90)

        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = dict(zip(cases, pool.map(scrape, cases)))
        for name, (status, _, resp) in results.items():
            with self.subTest(name):
                self.assertEqual(status, 200)
                found = samples(resp)
                self.assertEqual(found[("ntp_scrape_success", "")], 0)
                self.assertEqual(family(found, "ntp_stratum"), {})
                self.assertEqual(collector_messages(exporters[name]), [
                    f"Scrape attempt 1 failed: {error}",
                    f"Scrape attempt 2 failed: {error}",
                    f"Scrape attempt 3 failed: {error}",
                    f"Failed to scrape NTP metrics after 3 retries: {error}"])
        self.assertFalse(os.path.exists(marker))


class NtpOutputEdgesTest(unittest.TestCase):
    def test_names_alike_once_mended_and_a_diagnostic_beside_peers(self):
        scratch = Scratch()
        self.addCleanup(scratch.close)
        # Two names that differ only in bytes that are not UTF-8, then a host that did not answer.
        output = scratch.file("out", b"*p\xff.x .GPS. 1 u 1 64 377 0.5 0.1 0.2\n"
                                     b"+p\xfe.x .GPS. 2 u 1 64 377 0.5 0.1 0.2\n"
                                     b"*p\xfe.x .GPS. 3 u 1 64 377 0.5 0.1 0.2\n"
                                     b"***Request timed out\n")
        with harness.Exporter(ntpq=f"cat {output}") as exp:
            status, _, resp = exp.request("/metrics")
            self.assertEqual(status, 200, resp)
            found = samples(resp)
            self.assertEqual(found[("ntp_scrape_success", "")], 1)
            self.assertEqual(family(found, "ntp_stratum"),
                             {'server="*p\ufffd.x"': 3, 'server="+p\ufffd.x"': 2})
            self.assertEqual(collector_messages(exp), [])


if __name__ == "__main__":
    unittest.main()
