#!/usr/bin/env python3
"""Median latency of GET /metrics against the median cost of just running the fake ntpq.

Side by side in one run, in alternating rounds so both see the same machine load:
  floor:  spawn the fake `ntpq -p` through the service's own process runner, read its output;
  scrape: GET /metrics on a kept-alive connection to the real exporter using that fake, sent
          by a small C++ client (bench/scrape/client.cpp): a Python client would add some
          0.1 ms of its own per request that the floor does not pay.
Targets: scrape <= 1.25x floor at 8 peers, <= 1.5x at 1,000 peers. Exit status 1 if missed.

With --extended, the same client against two exporters in alternating rounds instead: one with
extended_metrics off and one with it on (which also runs `ntpq -c rv` beside `ntpq -p`).
Target: on <= 1.3x off at 8 peers. Beside it, what the machine itself gives: the floor of one
run of the fake alone and of two runs at once (two floor programs started together). On a machine
without a free core two runs at once cost about twice one, and so does the scrape with the switch
on: compare its ratio with the machine's.

  bench/scrape/run.py [--extended] [build dir]     (default: build)
"""

import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

ROUNDS = 6
PER_ROUND = 50
TARGETS = {8: 1.25, 1000: 1.5}
EXTENDED_TARGETS = {8: 1.3}
RV = os.path.join(ROOT, "src", "metrics", "testdata", "rv_classic.txt")


def table(peers):
    out = ["     remote           refid      st t when poll reach   delay   offset   jitter",
           "=" * 79]
    for i in range(peers):
        out.append(f"{'*' if i == 0 else '+'}10.{i // 65536}.{i // 256 % 256}.{i % 256}"
                   "     .GPS.            1 u   12   64  377   0.5120  -0.0340   0.0210")
    return "\n".join(out) + "\n"


def floor_round(floor_bin, tool):
    out = subprocess.run([floor_bin, tool, str(PER_ROUND)], capture_output=True, text=True,
                         check=True).stdout.split()
    return float(out[0]) / 1000


def scrape_round(client_bin, port):
    run = subprocess.run([client_bin, str(port), "/metrics", str(PER_ROUND),
                          "ntp_scrape_success 1"], capture_output=True, text=True)
    out = run.stdout.split()
    if run.returncode != 0 or len(out) != 3 or out[2] != "1":
        raise SystemExit(f"bad scrape: {run.stderr.strip() or run.stdout.strip()}")
    return float(out[0]) / 1000


def two_floors_round(floor_bin, tool):
    """Median ms of one run while another floor program runs beside it."""
    procs = [subprocess.Popen([floor_bin, tool, str(PER_ROUND)], stdout=subprocess.PIPE, text=True)
             for _ in range(2)]
    outs = [p.communicate()[0].split() for p in procs]
    if any(p.returncode != 0 for p in procs):
        raise SystemExit("floor failed")
    return statistics.median(float(o[0]) / 1000 for o in outs)


def extended_main(build):
    binary = os.path.join(build, "skewgauge")
    client_bin = os.path.join(build, "bench", "scrape", "scrape_client")
    floor_bin = os.path.join(build, "bench", "scrape", "scrape_floor")
    missed = False
    print(f"{'peers':>6} {'off ms':>9} {'on ms':>9} {'ratio':>6} {'target':>7}"
          f" {'1 run ms':>9} {'2 at once':>9} {'machine':>8}")
    for peers, target in EXTENDED_TARGETS.items():
        with tempfile.TemporaryDirectory(prefix="sg-bench-") as tmp:
            data = os.path.join(tmp, "peers.txt")
            with open(data, "w") as f:
                f.write(table(peers))
            tool = f'case "$1" in -c) exec cat {RV} ;; *) exec cat {data} ;; esac\n'
            with harness.Exporter(ntpq=tool, binary=binary, log_level="info") as off, \
                    harness.Exporter(ntpq=tool, binary=binary, log_level="info") as on:
                with open(on.config_path, "a") as f:
                    f.write("extended_metrics: true\n")
                on.stop()
                on.start()
                for exp in (off, on):
                    scrape_round(client_bin, exp.port)  # warm-up
                fake = os.path.join(off.tmp, "bin", "ntpq")
                offs, ons, ones, twos = [], [], [], []
                for _ in range(ROUNDS):
                    offs.append(scrape_round(client_bin, off.port))
                    ons.append(scrape_round(client_bin, on.port))
                    ones.append(floor_round(floor_bin, fake))
                    twos.append(two_floors_round(floor_bin, fake))
        off_ms, on_ms = statistics.median(offs), statistics.median(ons)
        one, two = statistics.median(ones), statistics.median(twos)
        ratio = on_ms / off_ms
        missed |= ratio > target
        print(f"{peers:>6} {off_ms:>9.3f} {on_ms:>9.3f} {ratio:>6.2f} {target:>6.2f}x"
              f" {one:>9.3f} {two:>9.3f} {two / one:>7.2f}x"
              f"{'' if ratio <= target else '  MISSED'}")
    return 1 if missed else 0


def main():
    args = sys.argv[1:]
    if args[:1] == ["--extended"]:
        return extended_main(args[1] if len(args) > 1 else os.path.join(ROOT, "build"))
    build = args[0] if args else os.path.join(ROOT, "build")
    binary = os.path.join(build, "skewgauge")
    floor_bin = os.path.join(build, "bench", "scrape", "scrape_floor")
    client_bin = os.path.join(build, "bench", "scrape", "scrape_client")
    missed = False
    print(f"{'peers':>6} {'floor ms':>9} {'scrape ms':>10} {'ratio':>6} {'target':>7}")
    for peers, target in TARGETS.items():
        with tempfile.TemporaryDirectory(prefix="sg-bench-") as tmp:
            data = os.path.join(tmp, "peers.txt")
            with open(data, "w") as f:
                f.write(table(peers))
            with harness.Exporter(ntpq=f"exec cat {data}\n", binary=binary,
                                  log_level="info") as exp:
                tool = os.path.join(exp.tmp, "bin", "ntpq")
                scrape_round(client_bin, exp.port)  # warm-up
                floors, scrapes = [], []
                for _ in range(ROUNDS):
                    floors.append(floor_round(floor_bin, tool))
                    scrapes.append(scrape_round(client_bin, exp.port))
        floor, scrape = statistics.median(floors), statistics.median(scrapes)
        ratio = scrape / floor
        missed |= ratio > target
        print(f"{peers:>6} {floor:>9.3f} {scrape:>10.3f} {ratio:>6.2f} {target:>6.2f}x"
              f"{'' if ratio <= target else '  MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
