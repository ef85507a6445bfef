#!/usr/bin/env python3
"""A flood of wrong passwords against the exporter with basic authentication, while a scraper
whose credentials are remembered scrapes /metrics every 100 ms.

  idle:   the scraper alone, 100 scrapes;
  flood:  10,000 wrong-password requests over 200 connections (a refused connection connects
          again), with the scraper going on beside them.
Reported: the scraper's p50/p99 in both phases (target: flood p99 <= 2x idle p99), the most
threads the exporter had during the flood against its idle count (target: at most one more; the
password checks have one thread of their own from the start), the flood's answers by status, and
the scrapes that failed or reported ntp_scrape_success 0 (target: none). The fake ntpq is the
compiled bench/auth_flood/fake_ntpq.cpp; the hash has cost 10, as `htpasswd -nbBC 10` makes it.
Exit status 1 if a target is missed.

  bench/auth_flood/run.py [build dir]     (default: build)
"""

import asyncio
import base64
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

# `htpasswd -nbBC 10 prometheus secret`.
HASH = "$2y$10$PXbkXoEcCQphmbrjM5imo.dSK..nl0KdW5JOjL7h7rKBh5VSmV1iG"
RIGHT = "Basic " + base64.b64encode(b"prometheus:secret").decode()
WRONG = "Basic " + base64.b64encode(b"prometheus:wrong").decode()
FLOOD_REQUESTS = 10_000
FLOOD_CONNECTIONS = 200
IDLE_SCRAPES = 100
PERIOD = 0.1


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length, close = 0, False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value)
        elif name == b"connection" and value.strip().lower() == b"close":
            close = True
    body = await reader.readexactly(length)
    return status, body, close


async def flood(port, counts):
    left = [FLOOD_REQUESTS]
    request = (f"GET /metrics HTTP/1.1\r\nHost: t\r\nAuthorization: {WRONG}\r\n\r\n").encode()

    async def one_connection():
        while left[0] > 0:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", port)
            except OSError:
                counts["connect failed"] = counts.get("connect failed", 0) + 1
                await asyncio.sleep(0.01)
                continue
            try:
                while left[0] > 0:
                    left[0] -= 1
                    writer.write(request)
                    status, _, close = await read_answer(reader)
                    counts[status] = counts.get(status, 0) + 1
                    if close:
                        break
            except (OSError, asyncio.IncompleteReadError):
                counts["dropped"] = counts.get("dropped", 0) + 1
            finally:
                writer.close()

    await asyncio.gather(*(one_connection() for _ in range(FLOOD_CONNECTIONS)))


class Scraper(threading.Thread):
    """Scrapes every PERIOD on one kept-alive connection until stopped; notes each latency."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.latencies = []
        self.failures = []
        self.stop = threading.Event()

    def run(self):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        while not self.stop.is_set():
            started = time.monotonic()
            try:
                conn.request("GET", "/metrics", headers={"Authorization": RIGHT})
                resp = conn.getresponse()
                body = resp.read()
                took = time.monotonic() - started
                if resp.status != 200 or b"ntp_scrape_success 1" not in body:
                    self.failures.append(resp.status)
                else:
                    self.latencies.append(took)
            except OSError as e:
                self.failures.append(str(e))
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                took = time.monotonic() - started
            self.stop.wait(max(0.0, PERIOD - took))


def p(values, q):
    return statistics.quantiles(values, n=100, method="inclusive")[q - 1] * 1000


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    binary = os.path.join(build, "skewgauge")
    fake = os.path.join(build, "bench", "auth_flood", "auth_flood_ntpq")
    ex = harness.Exporter(binary=binary, log_level="info")
    try:
        shutil.copy(fake, os.path.join(ex.tmp, "bin", "ntpq"))
        web = os.path.join(ex.tmp, "web.yml")
        with open(web, "w") as f:
            f.write(f"basic_auth_users:\n  prometheus: '{HASH}'\n")
        ex.args += [f"--web.config.file={web}"]
        ex.start()
        pid = ex.proc.pid

        idle = Scraper(ex.port)
        idle.start()
        while len(idle.latencies) + len(idle.failures) < IDLE_SCRAPES:
            time.sleep(PERIOD)
        idle.stop.set()
        idle.join()
        idle_threads = threads_of(pid)

        busy = Scraper(ex.port)
        busy.start()
        most = [idle_threads]
        watching = threading.Event()

        def watch():
            while not watching.is_set():
                most[0] = max(most[0], threads_of(pid))
                time.sleep(0.01)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        counts = {}
        started = time.monotonic()
        asyncio.run(flood(ex.port, counts))
        flood_seconds = time.monotonic() - started
        busy.stop.set()
        busy.join()
        watching.set()
        watcher.join()
        failed_runs = [line for line in ex.log().splitlines()
                       if "ntpq" in line and ("fail" in line.lower() or "error" in line.lower())]
    finally:
        ex.__exit__(None, None, None)

    idle_p99, busy_p99 = p(idle.latencies, 99), p(busy.latencies, 99)
    print(f"idle:  {len(idle.latencies)} scrapes, p50 {p(idle.latencies, 50):.2f} ms,"
          f" p99 {idle_p99:.2f} ms, failed {len(idle.failures)}")
    print(f"flood: {FLOOD_REQUESTS} wrong passwords over {FLOOD_CONNECTIONS} connections in"
          f" {flood_seconds:.1f} s: {dict(sorted(counts.items(), key=str))}")
    print(f"       {len(busy.latencies)} scrapes, p50 {p(busy.latencies, 50):.2f} ms,"
          f" p99 {busy_p99:.2f} ms ({busy_p99 / idle_p99:.2f}x idle; target <= 2x),"
          f" failed {len(busy.failures)}")
    print(f"threads: idle {idle_threads}, most during the flood {most[0]}"
          f" (target <= {idle_threads + 1})")
    print(f"ntpq failures in the log: {len(failed_runs)}")
    missed = (busy_p99 > 2 * idle_p99 or most[0] > idle_threads + 1 or busy.failures
              or idle.failures or failed_runs)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
