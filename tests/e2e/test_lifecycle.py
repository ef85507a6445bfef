"""Start, stop by signal and failed start of the real binary: log lines, output and exit status."""

import os
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

from harness import Exporter, log_messages, ntpq_printing


STOP = ["Stopping Server", "Shutting down server...", "Server gracefully stopped",
        "Exit exporter server completed"]


def in_order(messages, expected):
    """True when `expected` occurs in `messages` in this order (other lines may come between)."""
    it = iter(messages)
    return all(any(m == e for m in it) for e in expected)


class SignalTest(unittest.TestCase):
    def test_stop_signals_run_the_stop_sequence_once(self):
        for sig, text in ((signal.SIGTERM, "terminated"), (signal.SIGINT, "interrupt")):
            with self.subTest(sig.name), Exporter() as exp:
                self.assertEqual(exp.request("/")[0], 200)
                exp.signal(sig)
                exp.signal(sig)  # a second signal during the stop changes nothing
                self.assertEqual(exp.wait(), 0)
                messages = log_messages(exp.log())
                received = [m for m in messages if m.startswith("service received signal: ")]
                self.assertEqual(received, [f"service received signal: {text}"])
                start = [f"Server is running on 127.0.0.1:{exp.port}",
                         "skewgauge sucessfully setup. SetUp running.", "Runing  skewgauge"]
                self.assertTrue(in_order(messages, start + received + STOP), messages)
                self.assertEqual(messages[-4:], STOP)
                self.assertEqual(
                    exp.stdout(),
                    f"Listening and serving skewgauge on [http://127.0.0.1:{exp.port}]\n"
                    "Shutting down server...")
                self.assertIn('level=info msg="skewgauge version: 1.0.0\\n"',
                              exp.stderr().splitlines())

    def test_signal_as_soon_as_the_port_answers_gets_the_stop_sequence(self):
        # The handlers must be in place before the listener accepts: a supervisor that stops the
        # service the moment it answers must still see the graceful stop. The race is narrow,
        # so it is tried many times.
        for attempt in range(40):
            with self.subTest(attempt=attempt):
                exp = Exporter()
                try:
                    exp.start(wait=False)
                    deadline = time.monotonic() + 10
                    # Polled without a pause, and the signal sent before anything else, so that
                    # it follows the first answer as closely as it can.
                    while True:
                        with socket.socket() as s:
                            if s.connect_ex(("127.0.0.1", exp.port)) == 0:
                                exp.signal(signal.SIGTERM)
                                break
                        self.assertIsNone(exp.proc.poll(), exp.stderr())
                        self.assertLess(time.monotonic(), deadline, "the port never answered")
                    self.assertEqual(exp.wait(), 0, exp.stderr())
                    messages = log_messages(exp.log())
                    self.assertTrue(
                        in_order(messages, ["service received signal: terminated"] + STOP),
                        messages)
                finally:
                    exp.stop()
                    shutil.rmtree(exp.tmp, ignore_errors=True)

    def test_sighup_keeps_its_default_action(self):
        with Exporter() as exp:
            exp.signal(signal.SIGHUP)
            self.assertEqual(exp.wait(), -signal.SIGHUP)
            self.assertFalse(any("service received signal" in m
                                 for m in log_messages(exp.log())))


class FailedStartTest(unittest.TestCase):
    def test_port_in_use_runs_the_stop_sequence_and_exits_1(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            exp = Exporter(port=port)
            try:
                exp.start(wait=False)
                self.assertEqual(exp.wait(), 1)
                err = f"listen tcp 127.0.0.1:{port}: bind: address already in use"
                messages = log_messages(exp.log())
                self.assertTrue(in_order(messages, ["Runing  skewgauge",
                                                    f"ListenAndServe Error: {err}",
                                                    f"Run error: {err}"] + STOP), messages)
                self.assertEqual(messages[-4:], STOP)
                self.assertTrue(exp.stderr().endswith(err + "\n"), exp.stderr())
                self.assertTrue(exp.stdout().endswith("Shutting down server..."))
            finally:
                exp.stop()

    def test_port_out_of_range_fails_when_serving_starts(self):
        for port in (70000, 65536, -1):
            with self.subTest(port=port):
                exp = Exporter(port=port)
                try:
                    exp.start(wait=False)
                    self.assertEqual(exp.wait(), 1)
                    err = f"listen tcp: address {port}: invalid port"
                    messages = log_messages(exp.log())
                    self.assertTrue(in_order(messages, [
                        f"Server is running on 127.0.0.1:{port}", "Runing  skewgauge",
                        f"ListenAndServe Error: {err}", f"Run error: {err}"] + STOP), messages)
                    self.assertEqual(messages[-4:], STOP)
                    self.assertTrue(exp.stderr().endswith(err + "\n"), exp.stderr())
                    self.assertEqual(
                        exp.stdout(),
                        f"Listening and serving skewgauge on [http://127.0.0.1:{port}]\n"
                        "Shutting down server...")
                finally:
                    exp.stop()
                    shutil.rmtree(exp.tmp, ignore_errors=True)

    def test_ipv6_literal_address_fails_when_serving_starts(self):
        exp = Exporter()
        with open(exp.config_path, "w") as f:
            f.write(f"address: ::1\nport: 9\nlog:\n  log_path: {exp.log_path}\n")
        try:
            exp.start(wait=False)
            self.assertEqual(exp.wait(), 1)
            self.assertIn("Listening and serving skewgauge on [http://::1:9]\n", exp.stdout())
            self.assertTrue(exp.stderr().endswith(
                "listen tcp: address ::1:9: too many colons in address\n"), exp.stderr())
        finally:
            exp.stop()


class ClosedStandardDescriptorsTest(unittest.TestCase):
    """A service started with standard descriptors closed must not hand their numbers out to the
    sockets and files it opens later: whatever it writes to standard output or error would land
    there (a client's connection, for one)."""

    def start(self, closed):
        exp = Exporter(ntpq=ntpq_printing())
        self.addCleanup(exp.__exit__, None, None, None)
        exp._out = open(exp.stdout_path, "wb")
        exp._err = open(exp.stderr_path, "wb")
        exp.proc = subprocess.Popen(
            [exp.binary, *exp.args], stdin=subprocess.PIPE, stdout=exp._out, stderr=exp._err,
            env=exp.env, preexec_fn=lambda: [os.close(fd) for fd in closed])
        self.addCleanup(exp.proc.stdin.close)
        exp.wait_ready()
        return exp

    def test_closed_descriptors_are_opened_on_dev_null_and_the_others_kept(self):
        for closed in ((0, 1, 2), (1,), (0, 2)):
            with self.subTest(closed=closed):
                exp = self.start(closed)
                self.assertEqual(exp.request("/metrics")[0], 200)
                kept = {0: "pipe:", 1: exp.stdout_path, 2: exp.stderr_path}
                for fd in (0, 1, 2):
                    target = os.readlink(f"/proc/{exp.proc.pid}/fd/{fd}")
                    if fd in closed:
                        self.assertEqual(target, "/dev/null", f"descriptor {fd}")
                    else:
                        self.assertTrue(target.startswith(kept[fd]), f"{fd}: {target}")
                exp.signal(signal.SIGTERM)
                self.assertEqual(exp.wait(), 0)
                self.assertEqual(log_messages(exp.log())[-4:], STOP)
                if 1 not in closed:
                    self.assertTrue(exp.stdout().endswith("Shutting down server..."))
                if 2 not in closed:
                    self.assertIn("skewgauge version: 1.0.0", exp.stderr())


def running(pid):
    """True while `pid` lives and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


class StopDuringScrapeTest(unittest.TestCase):
    def test_stop_ends_the_program_a_scrape_still_runs(self):
        with Exporter(ntpq="") as exp:
            pids = os.path.join(exp.tmp, "pids")
            # ntpq itself and a program it started, both in the group the exporter made for it.
            with open(os.path.join(exp.tmp, "bin", "ntpq"), "w") as f:
                f.write(f"#!/bin/sh\nsleep 30 &\necho $$ $! > {pids}.tmp\n"
                        f"mv {pids}.tmp {pids}\nwait\n")
            scrape = threading.Thread(target=lambda: self.scrape(exp), daemon=True)
            scrape.start()
            deadline = time.monotonic() + 10
            while not os.path.exists(pids) and time.monotonic() < deadline:
                time.sleep(0.02)
            with open(pids) as f:
                ntpq, child = (int(p) for p in f.read().split())
            self.assertTrue(running(ntpq) and running(child))
            exp.signal(signal.SIGTERM)
            self.assertEqual(exp.wait(timeout=10), 0, exp.stderr())
            # Killed by then; a short look allows for init to reap what the exporter could not.
            deadline = time.monotonic() + 2
            while (running(ntpq) or running(child)) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertFalse(running(ntpq), "ntpq outlived the exporter")
            self.assertFalse(running(child), "ntpq's child outlived the exporter")
            self.assertEqual(log_messages(exp.log())[-1], "Exit exporter server completed")

    @staticmethod
    def scrape(exp):
        try:
            exp.request("/metrics", timeout=40)
        except OSError:
            pass  # the exporter went away mid-scrape, as it should


if __name__ == "__main__":
    unittest.main()
