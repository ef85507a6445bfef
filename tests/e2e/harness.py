"""Starts the real exporter on a free loopback port, with fake tools first on PATH.

Standard library only, so the tests run on a bare Debian machine.
"""

import http.client
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import typing

BINARY = os.environ.get("SG_BINARY", "build/skewgauge")
FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The marks ntpq puts before a peer's address to tell how it was selected.
TALLY_MARKS = " x.-+#*o"


class Peer(typing.NamedTuple):
    """One peer line of `ntpq -p`, its ten columns as the tool prints them."""
    remote: str
    refid: str
    st: str
    t: str
    when: str
    poll: str
    reach: str
    delay: str
    offset: str
    jitter: str

    @property
    def address(self):
        """The remote column without its tally mark."""
        return self.remote[1:] if self.remote[:1] in TALLY_MARKS else self.remote

    def line(self):
        return (f"{self.remote:<16} {self.refid:<15} {self.st:>2} {self.t} {self.when:>4} "
                f"{self.poll:>4} {self.reach:>4} {self.delay:>8} {self.offset:>8} {self.jitter:>7}")

    def values(self):
        """{family: value as the exposition spells it} of the families whose value this line
        fixes; the drift, which depends on the time of the scrape, is `drift`."""
        return {
            "ntp_stratum": number(self.st),
            "ntp_rtt_seconds": number(self.delay),
            "ntp_reference_timestamp_seconds": number(self.poll),
            "ntp_root_delay_seconds": number(self.offset),
            "ntp_root_dispersion_seconds": number(self.jitter),
            "ntp_root_distance_seconds": "0",
            "ntp_precision_seconds": number(self.jitter),
            "ntp_leap": "0",
            "ntp_server_reachable": "0" if self.refid == "reject" else "1",
        }

    def drift(self, unix_seconds):
        """ntp_drift_seconds of a scrape at `unix_seconds` (whole seconds)."""
        return unix_seconds - float(self.poll)


# The peer table of every fake ntpq that stands for a healthy daemon: a selected peer and a
# rejected one, with numbers the exposition respells (a trailing zero, an exponent, a sign).
PEERS = (
    Peer("*192.0.2.10", ".GPS.", "1", "u", "33", "64", "377", "0.512", "-0.034", "0.021"),
    Peer("-198.51.100.7", "reject", "3", "u", "120", "128", "377", "1.250", "0.750", "1e-3"),
)

NTPQ_HEADER = ("     remote           refid      st t when poll reach   delay   offset  jitter\n"
               + "=" * 78 + "\n")


def ntpq_output(peers=PEERS):
    """What `ntpq -p` prints for `peers`: the header, the rule, one line per peer."""
    return NTPQ_HEADER + "".join(p.line() + "\n" for p in peers)


def ntpq_printing(peers=PEERS):
    """The body of a fake ntpq that prints `ntpq_output(peers)`."""
    return f"cat <<'EOF'\n{ntpq_output(peers)}EOF\n"


def number(text):
    """A number as ntpq prints it, spelled as the exposition and Prometheus spell its value:
    the shortest decimal that reads back the same, without a trailing ".0"."""
    spelled = repr(float(text))
    return spelled[:-2] if spelled.endswith(".0") else spelled


def fake_ntpq(folder, body, name="ntpq"):
    """Writes an executable shell script `name` into `folder`; returns the folder."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)
    return folder


class Exporter:
    """One running exporter. Use as a context manager; everything it started is cleaned up."""

    def __init__(self, config=None, args=(), ntpq=None, binary=None, env=None, port=None,
                 log_level="debug"):
        self.tmp = tempfile.mkdtemp(prefix="sg-e2e-")
        self.port = port or free_port()
        self.log_path = os.path.join(self.tmp, "log", "exporter.log")
        self.binary = binary or BINARY
        bindir = os.path.join(self.tmp, "bin")
        os.makedirs(bindir)
        if ntpq is not None:
            fake_ntpq(bindir, ntpq)
        if config is None:
            config = (f"address: 127.0.0.1\nport: {self.port}\n"
                      f"log:\n  level: {log_level}\n  log_path: {self.log_path}\n")
        self.config_path = os.path.join(self.tmp, "config.yaml")
        with open(self.config_path, "w") as f:
            f.write(config)
        self.args = ["-c", self.config_path, *args]
        self.env = dict(os.environ)
        self.env["PATH"] = bindir + ":" + self.env.get("PATH", "/usr/bin:/bin")
        self.env.pop("COLUMNS", None)
        if env:
            self.env.update(env)
        self.proc = None
        self.stdout_path = os.path.join(self.tmp, "stdout")
        self.stderr_path = os.path.join(self.tmp, "stderr")

    def start(self, wait=True):
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([self.binary, *self.args], stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err, env=self.env)
        if wait:
            self.wait_ready()
        return self

    def wait_ready(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"exporter exited with {self.proc.returncode}: {self.stderr()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.02)
        raise TimeoutError("exporter did not start listening")

    def request(self, path, method="GET", headers=None, body=None, timeout=60):
        """Returns (status, headers dict with lower-case names, body bytes)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
        finally:
            conn.close()

    def signal(self, sig):
        self.proc.send_signal(sig)

    def wait(self, timeout=15):
        return self.proc.wait(timeout=timeout)

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        for f in (getattr(self, "_out", None), getattr(self, "_err", None)):
            if f:
                f.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def log_messages(text):
    """The messages of the log file's lines, in order (the text after the caller group)."""
    out = []
    for line in text.splitlines():
        if line.startswith("[") and "]:  " in line:
            out.append(line.split("]:  ", 1)[1])
    return out
