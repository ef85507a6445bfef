"""A real chronyd pair on loopback: a server in local mode and a client that follows it.

The chronyd and chronyc are those of Debian's chrony package, unpacked (never installed: it
conflicts with ntpsec) into the build by scripts/fetch-chrony.sh. Each chronyd runs as this
process's child in the foreground, with -x (it never touches the clock), -u root (no user
switch), without the capability to set the clock, with every file (configuration, pid, drift,
log, command socket) in a private temporary folder and its own UDP ports. Everything started is
stopped by its PID when the pair is left, whatever happened inside.

Run as a script, `python3 chrony.py capture <folder>` writes what the real chronyc prints for
the pair in several states: the readers' test fixtures.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CHRONY_DIR = os.environ.get("SG_CHRONY_DIR") or os.path.join(
    os.environ.get("SG_BUILD_DIR", "build"), "chrony")
# What one scrape asks: the three reports in one run, as CSV, without name lookups.
REPORTS = ("tracking", "sources", "sourcestats")


def tools():
    """(chronyd, chronyc) of the unpacked package; raises naming how to get them."""
    chronyd = os.path.join(CHRONY_DIR, "usr", "sbin", "chronyd")
    chronyc = os.path.join(CHRONY_DIR, "usr", "bin", "chronyc")
    for tool in (chronyd, chronyc):
        if not os.access(tool, os.X_OK):
            raise FileNotFoundError(
                f"{tool} not found: run scripts/fetch-chrony.sh (the test command does)")
    return chronyd, chronyc


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Chronyd:
    """One chronyd with its own folder; `lines` is its configuration without the file paths."""

    def __init__(self, name, parent, lines, cmdport):
        self.name = name
        # chronyd refuses a command socket in a folder others can enter: mkdtemp makes it 0700.
        self.dir = tempfile.mkdtemp(prefix=f"{name}-", dir=parent)
        self.cmdport = cmdport
        self.socket = os.path.join(self.dir, "chronyd.sock")
        self.pidfile = os.path.join(self.dir, "chronyd.pid")
        self.log = os.path.join(self.dir, "chronyd.log")
        self.conf = os.path.join(self.dir, "chrony.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join([
                *lines,
                f"cmdport {cmdport}",
                "bindcmdaddress 127.0.0.1",
                f"bindcmdaddress {self.socket}",
                f"pidfile {self.pidfile}",
                f"driftfile {os.path.join(self.dir, 'chrony.drift')}",
            ]) + "\n")
        self.proc = None

    def start(self):
        chronyd, _ = tools()
        # -n: in the foreground, so the pid is this child's; setpriv takes away the capability
        # to set the clock before chronyd runs, so -x is not the only guard.
        cmd = ["setpriv", "--inh-caps=-sys_time", "--bounding-set=-sys_time",
               chronyd, "-n", "-x", "-u", "root", "-f", self.conf, "-l", self.log]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"{self.name} chronyd did not start:\n{self.log_text()}")
            time.sleep(0.05)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        """Stops the process by its PID (TERM, then KILL after 5 s) and reaps it."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return "(no log)"

    def chronyc(self, *commands, host=None, timeout=10):
        """chronyc -c -n -m `commands` against this chronyd (its UDP command port by default, as
        an unprivileged client reaches it); returns the CompletedProcess, output as bytes."""
        _, chronyc = tools()
        return subprocess.run(
            [chronyc, "-h", host or "127.0.0.1", "-p", str(self.cmdport), "-c", "-n", "-m",
             *commands], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


class ChronyPair:
    """The server (local stratum 3) and the client polling it every second. A context manager:
    both are stopped on leaving, even after a failure."""

    def __init__(self, client_lines=()):
        self.tmp = tempfile.mkdtemp(prefix="sg-chrony-")
        self.server_port = free_udp_port()
        self.server = Chronyd("server", self.tmp, [
            "local stratum 3",
            "allow 127.0.0.1",
            f"port {self.server_port}",
        ], free_udp_port())
        self.client = Chronyd("client", self.tmp, [
            f"server 127.0.0.1 port {self.server_port} minpoll 0 maxpoll 0 iburst",
            *client_lines,
            "port 0",  # serves no NTP itself
        ], free_udp_port())

    def __enter__(self):
        try:
            self.server.start()
            self.client.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for daemon in (self.client, self.server):
            daemon.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def report(self):
        """The client's `tracking sources sourcestats` as text."""
        out = self.client.chronyc(*REPORTS)
        if out.returncode != 0:
            raise RuntimeError(f"chronyc failed: {out.stdout!r} {out.stderr!r}")
        return out.stdout.decode()

    def wait(self, condition, timeout=15, what="condition"):
        """Polls the client's report until condition(lines of fields) holds; returns the text."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.report()
            if condition([line.split(",") for line in text.splitlines()]):
                return text
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} not reached in {timeout} s; last report:\n{text}\n"
                                     f"client log:\n{self.client.log_text()}")
            time.sleep(0.2)

    def wait_synchronised(self, timeout=15):
        """Until the client follows the server: tracking Normal and the source selected."""
        return self.wait(lambda rows: rows[0][-1] == "Normal" and rows[1][:2] == ["^", "*"],
                         timeout, "synchronisation")


def capture(folder):
    """Writes the real chronyc's outputs for the readers' tests into `folder`."""
    os.makedirs(folder, exist_ok=True)

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    # A second source at an address nobody answers: never heard from.
    silent = f"server 127.0.0.2 port {free_udp_port()} minpoll 0 maxpoll 0"
    with ChronyPair(client_lines=[silent]) as pair:
        write("starting.csv", pair.client.chronyc(*REPORTS).stdout)
        pair.wait_synchronised()
        # Eight polls in a row answered: the register full.
        pair.wait(lambda rows: rows[1][5] == "377", 20, "reach 377")
        write("synchronised.csv", pair.client.chronyc(*REPORTS).stdout)
        write("local.csv", pair.server.chronyc(*REPORTS).stdout)
        pair.server.stop()
        pair.wait(lambda rows: rows[1][1] != "*", 30, "the source deselected")
        write("server_stopped.csv", pair.client.chronyc(*REPORTS).stdout)
        stopped = pair.server.cmdport
    out = subprocess.run([tools()[1], "-h", "127.0.0.1", "-p", str(stopped), "-c", "-n", "-m",
                          *REPORTS], capture_output=True, timeout=30)
    write("cannot_talk.txt", out.stdout + out.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "capture":
        sys.exit(f"usage: {sys.argv[0]} capture <folder>")
    capture(sys.argv[2])
