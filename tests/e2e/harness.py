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

BINARY = os.environ.get("SG_BINARY", "build/skewgauge")
FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
