#!/usr/bin/env python3
"""A flood of wrong passwords against the exporter with basic authentication, while a scraper
whose credentials are remembered scrapes /metrics every 100 ms.

  idle:   the scraper alone, 50 scrapes;
  flood:  10,000 wrong-password requests over 200 connections (a connection the exporter closes
          is opened again), with the scraper going on beside them.
Three rounds of both by default, alternating, so that the two phases see the same load from the
rest of the machine; the percentiles are of all rounds' scrapes together, and each round's are
shown too.
Both clients are the compiled bench/auth_flood/flood_client.cpp: the flood costs the exporter's
cores little, and the scrapes are timed with a monotonic clock in a process of their own. This
script only starts them and reads /proc.

Reported: the scraper's p50/p99 in both phases (target: flood p99 <= 2x idle p99), the
exporter's thread count sampled every 10 ms through the flood (target: at most one more than
idle; the password checks have one thread of their own from the start), the flood's answers by
status, and the scrapes that failed or said ntp_scrape_success 0 together with the failed ntpq
runs the exporter reported on its output or in its log (target: none). The fake ntpq is the
compiled bench/auth_flood/fake_ntpq.cpp; the hash has cost 10, as `htpasswd -nbBC 10` makes it.
Exit status 1 if a target is missed.

  bench/auth_flood/run.py [build dir [rounds]]     (default: build 3)

With AUTH_FLOOD_PERF=<file>, `perf record -e cpu-clock -g` follows the exporter through the flood
and writes <file>. With AUTH_FLOOD_SCHED=1, the scheduler's events of the whole machine are
recorded through each flood, and bench/auth_flood/waits.py tells where the slowest scrapes
waited.
"""

import base64
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import waits  # noqa: E402

# `htpasswd -nbBC 10 prometheus secret`.
HASH = "$2y$10$PXbkXoEcCQphmbrjM5imo.dSK..nl0KdW5JOjL7h7rKBh5VSmV1iG"
RIGHT = "Basic " + base64.b64encode(b"prometheus:secret").decode()
WRONG = "Basic " + base64.b64encode(b"prometheus:wrong").decode()
FLOOD_REQUESTS = 10_000
FLOOD_CONNECTIONS = 200
IDLE_SCRAPES = 50  # a round's
ROUNDS = 3
PERIOD_MS = 100
# What the exporter says when a run of ntpq fails.
NTPQ_FAILURE_MARKS = ("Scrape attempt", "Cannot fork", "ntpq")


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def scrapes(output):
    """(latencies in seconds, failures) from the scrape client's lines."""
    latencies, failures = [], []
    for line in output.splitlines():
        kind, value = line.split()[:2]
        if kind == "ok":
            latencies.append(int(value) / 1e6)
        else:
            failures.append(value)
    return latencies, failures


def p(values, q):
    return statistics.quantiles(values, n=100, method="inclusive")[q - 1] * 1000


def one_round(client, pid, port, samples, tmp):
    """An idle phase, then a flood with the scraper beside it: alternating the two lets both see
    the same load from the rest of the machine. Appends the flood's thread counts to `samples`."""
    idle = subprocess.run([client, "scrape", port, RIGHT, str(PERIOD_MS), str(IDLE_SCRAPES)],
                          capture_output=True, text=True, check=True)
    idle_threads = threads_of(pid)
    # The scraper first, so that its credentials are remembered before the flood starts.
    busy = subprocess.Popen([client, "scrape", port, RIGHT, str(PERIOD_MS), "0"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    mine = []  # (seconds since the flood started, threads)
    watching = threading.Event()
    started = time.monotonic()

    def watch():
        while not watching.is_set():
            mine.append((time.monotonic() - started, threads_of(pid)))
            time.sleep(0.01)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    perf = None
    if os.environ.get("AUTH_FLOOD_PERF"):
        perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-g", "-p", str(pid),
                                 "-o", os.environ["AUTH_FLOOD_PERF"]])
    elif os.environ.get("AUTH_FLOOD_SCHED"):
        sched_data = os.path.join(tmp, "sched.data")
        perf = subprocess.Popen(["perf", "record", "-q", "-a", "-k", "CLOCK_MONOTONIC",
                                 "-e", "sched:sched_switch", "-e", "sched:sched_wakeup",
                                 "-e", "sched:sched_wakeup_new", "-o", sched_data],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if perf:
        time.sleep(0.5)  # perf attaches before the flood starts
    flood = subprocess.run([client, "flood", port, WRONG, str(FLOOD_CONNECTIONS),
                            str(FLOOD_REQUESTS)], capture_output=True, text=True, check=True)
    if perf:
        perf.send_signal(signal.SIGINT)
        perf.wait()
    busy.stdin.close()
    busy_out = busy.stdout.read()
    busy.wait()
    watching.set()
    watcher.join()
    waited = []
    if os.environ.get("AUTH_FLOOD_SCHED") and not os.environ.get("AUTH_FLOOD_PERF"):
        trace = subprocess.run(["perf", "script", "-i", sched_data,
                                "-F", "pid,tid,cpu,time,event,trace"],
                               capture_output=True, text=True).stdout
        started_scrapes = [(int(w[2]) / 1e6, int(w[1]) / 1e6)
                           for w in map(str.split, busy_out.splitlines()) if w[0] == "ok"]
        waited = waits.report(trace, started_scrapes, pid)
    samples += mine
    counts, seconds = {}, 0.0
    for line in flood.stdout.splitlines():
        words = line.split()
        if words[0] == "status":
            counts[int(words[1])] = int(words[2])
        elif words[0] == "seconds":
            seconds = float(words[1])
        elif int(words[1]):
            counts[words[0]] = int(words[1])
    # The thread count through the flood: the most seen in each second.
    per_second = {}
    for at, threads in mine:
        per_second[int(at)] = max(per_second.get(int(at), 0), threads)
    return {"idle": scrapes(idle.stdout), "busy": scrapes(busy_out), "counts": counts,
            "seconds": seconds, "idle threads": idle_threads,
            "threads by second": [per_second[s] for s in sorted(per_second)], "waits": waited}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    wanted = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    binary = os.path.join(build, "skewgauge")
    here = os.path.join(build, "bench", "auth_flood")
    client = os.path.join(here, "auth_flood_client")
    ex = harness.Exporter(binary=binary, log_level="info")
    try:
        shutil.copy(os.path.join(here, "auth_flood_ntpq"), os.path.join(ex.tmp, "bin", "ntpq"))
        web = os.path.join(ex.tmp, "web.yml")
        with open(web, "w") as f:
            f.write(f"basic_auth_users:\n  prometheus: '{HASH}'\n")
        ex.args += [f"--web.config.file={web}"]
        ex.start()
        pid = ex.proc.pid
        port = str(ex.port)

        # One scrape not counted: its credentials are checked with bcrypt, later ones are known.
        subprocess.run([client, "scrape", port, RIGHT, str(PERIOD_MS), "1"],
                       capture_output=True, check=True)
        idle_latencies, idle_failures, busy_latencies, busy_failures = [], [], [], []
        rounds, samples, failed_runs = [], [], []
        for _ in range(wanted):
            rounds.append(one_round(client, pid, port, samples, ex.tmp))
            idle_latencies += rounds[-1]["idle"][0]
            idle_failures += rounds[-1]["idle"][1]
            busy_latencies += rounds[-1]["busy"][0]
            busy_failures += rounds[-1]["busy"][1]
        idle_threads = rounds[0]["idle threads"]
        output = ex.stdout() + ex.stderr() + ex.log()
        failed_runs = [line for line in output.splitlines()
                       if any(mark in line for mark in NTPQ_FAILURE_MARKS)]
    finally:
        ex.__exit__(None, None, None)

    most = max(threads for _, threads in samples)
    idle_p99, busy_p99 = p(idle_latencies, 99), p(busy_latencies, 99)
    for i, r in enumerate(rounds, 1):
        ip99, bp99 = p(r["idle"][0], 99), p(r["busy"][0], 99)
        print(f"round {i}: idle p50 {p(r['idle'][0], 50):.2f} p99 {ip99:.2f} ms |"
              f" flood {r['seconds']:.1f} s {dict(sorted(r['counts'].items(), key=str))},"
              f" scrapes p50 {p(r['busy'][0], 50):.2f} p99 {bp99:.2f} ms ({bp99 / ip99:.2f}x),"
              f" threads by second " + " ".join(map(str, r["threads by second"])))
        for line in r["waits"]:
            print(f"  {line}")
    print(f"idle:  {len(idle_latencies)} scrapes, p50 {p(idle_latencies, 50):.2f} ms,"
          f" p99 {idle_p99:.2f} ms, failed {len(idle_failures)}")
    print(f"flood: {len(busy_latencies)} scrapes, p50 {p(busy_latencies, 50):.2f} ms,"
          f" p99 {busy_p99:.2f} ms ({busy_p99 / idle_p99:.2f}x idle; target <= 2x),"
          f" max {max(busy_latencies) * 1000:.2f} ms, failed {len(busy_failures)}")
    print(f"threads: idle {idle_threads}, most during the floods {most}"
          f" (target <= {idle_threads + 1})")
    print(f"ntpq failures reported by the exporter: {len(failed_runs)}")
    for line in failed_runs[:5]:
        print(f"  {line}")
    missed = (busy_p99 > 2 * idle_p99 or most > idle_threads + 1 or busy_failures
              or idle_failures or failed_runs)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
