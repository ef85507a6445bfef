#!/usr/bin/env python3
"""Median latency of GET /metrics against the median cost of just running the fake ntpq.

The fake `ntpq` is a small compiled program (bench/scrape/fake_ntpq.cpp) that prints a prepared
file, so that its own cost does not dilute the ratios.

Side by side in one run, in alternating rounds so that every row sees the same machine load:
  bare:    spawn the fake `ntpq -p` with posix_spawn, read its output, waitpid (a small program
           of its own, bench/scrape/bare_floor.cpp): the least any scrape can cost;
  runner:  the same through the service's own process runner (bench/scrape/floor.cpp);
  transfer: the bare floor's spawn, then the exporter's own answer (fetched once) sent back over
           loopback HTTP by a small program (bench/scrape/transfer_floor.cpp): the least a scrape
           that moves that many bytes can cost, shown beside the targets, which it does not
           change;
  scrape:  GET /metrics on a kept-alive connection to the real exporter using that fake, sent
           by a small C++ client (bench/scrape/client.cpp): a Python client would add some
           0.1 ms of its own per request that the floor does not pay. Once with each of
           Accept-Encoding identity, gzip and zstd, and once (identity) against a second
           exporter logging at debug.
Both floors run with the exporter's own environment. Targets, against the bare floor: identity
and gzip <= 1.25x at 8 peers, identity <= 1.5x at 1,000 peers. Exit status 1 if missed.

With --extended, the same client against two exporters in alternating rounds instead: one with
extended_metrics off and one with it on (which also runs `ntpq -c rv -c sysstats` beside
`ntpq -p`). Target: on <= 1.3x off at 8 peers. The CPU time each exporter spends per scrape, its
tool runs included, is shown as well: on a loaded machine it moves less than the latency. Beside
them, what the machine itself gives: the floor of one run of the fake alone and of two runs at once
(two floor programs started together). On a machine without a free core two runs at once cost
about twice one, and so does the scrape with the switch on: compare its ratio with the machine's.

With --chrony, the exporter follows chrony (`daemon: chrony`) and runs a compiled fake `chronyc`
(bench/scrape/fake_chronyc.cpp) printing the tracking, sources and sourcestats reports of 8 and of
1,000 sources; the floors spawn that fake with the arguments a scrape gives it. Targets, against
the bare floor: identity and gzip <= 1.25x at 8 sources, identity <= 1.5x at 1,000. Beside each
median wall time, the CPU time of one run: the floor program's and its children's, or the
exporter's and its children's (the fake it reaps), in ticks of the kernel's clock summed over
every round: on a machine busy with other work the wall times stretch, the CPU times much less.

  bench/scrape/run.py [--extended | --chrony] [build dir]     (default: build)
"""

import os
import resource
import shutil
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
# Peers: {scrape row: most it may cost, as a multiple of the bare floor}.
TARGETS = {8: {"identity": 1.25, "gzip": 1.25}, 1000: {"identity": 1.5}}
ENCODINGS = ("identity", "gzip", "zstd")
EXTENDED_TARGETS = {8: 1.3}
# Sources: {scrape row: most it may cost, as a multiple of the bare floor}.
CHRONY_TARGETS = {8: {"identity": 1.25, "gzip": 1.25}, 1000: {"identity": 1.5}}
# What every scrape asks chronyc, and so what the floors run.
CHRONYC_ARGS = ("-c", "-n", "-m", "tracking", "sources", "sourcestats")
CLOCK_TICK = os.sysconf("SC_CLK_TCK")
RV = os.path.join(ROOT, "src", "metrics", "testdata", "rv_classic.txt")
# NTPsec's `ntpq -c rv -c sysstats` answer, whose counter part (the longer of the two layouts)
# the fake prints for `-c sysstats`.
RV_SYSSTATS = os.path.join(ROOT, "src", "metrics", "testdata", "rv_sysstats_ntpsec.txt")


def table(peers):
    out = ["     remote           refid      st t when poll reach   delay   offset   jitter",
           "=" * 79]
    for i in range(peers):
        out.append(f"{'*' if i == 0 else '+'}10.{i // 65536}.{i // 256 % 256}.{i % 256}"
                   "     .GPS.            1 u   12   64  377   0.5120  -0.0340   0.0210")
    return "\n".join(out) + "\n"


def fake_env(peers_file, rv_file=RV, sysstats_file=None):
    """The environment that tells the compiled fake ntpq what to print."""
    env = {"SG_BENCH_NTPQ_PEERS": peers_file, "SG_BENCH_NTPQ_RV": rv_file}
    if sysstats_file:
        env["SG_BENCH_NTPQ_SYSSTATS"] = sysstats_file
    return env


def write_sysstats(folder):
    """The counter part of the NTPsec capture, from its first "uptime:" line; returns its path."""
    with open(RV_SYSSTATS) as f:
        text = f.read()
    path = os.path.join(folder, "sysstats.txt")
    with open(path, "w") as f:
        f.write(text[text.index("\nuptime:") + 1:])
    return path


def cpu_seconds(pid):
    """CPU time of the process and of its waited-for children (the tool runs), user + system."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime, stime, cutime, cstime: fields 14 to 17 of stat(5), counted after the name.
    return sum(int(x) for x in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def install_fake(build, exporter):
    """Puts the compiled fake in the exporter's own tool folder as `ntpq`; returns its path."""
    path = os.path.join(exporter.tmp, "bin", "ntpq")
    shutil.copy(os.path.join(build, "bench", "scrape", "scrape_fake_ntpq"), path)
    return path


def floor_round(floor_bin, tool, env=None, args=()):
    out = subprocess.run([floor_bin, tool, str(PER_ROUND), *args], capture_output=True, text=True,
                         check=True, env=env).stdout.split()
    return float(out[0]) / 1000


def children_cpu():
    """Seconds of CPU used by the reaped children of this process (and theirs)."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def process_cpu(pid):
    """Seconds of CPU used by process `pid` and the children it reaped."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(") ", 1)[1].split()
    # utime, stime, cutime, cstime: fields 14 to 17 of proc(5), counted from the state (3).
    return sum(int(v) for v in fields[11:15]) / CLOCK_TICK


def scrape_round(client_bin, port, encoding="identity"):
    run = subprocess.run([client_bin, str(port), "/metrics", str(PER_ROUND),
                          "ntp_scrape_success 1", encoding], capture_output=True, text=True)
    out = run.stdout.split()
    if run.returncode != 0 or len(out) != 3 or out[2] != "1":
        raise SystemExit(f"bad scrape: {run.stderr.strip() or run.stdout.strip()}")
    return float(out[0]) / 1000


class TransferFloor:
    """The bare floor's spawn plus the transfer of `exp`'s own answer (fetched once, identity)
    over loopback HTTP, served by bench/scrape/transfer_floor.cpp: the least a scrape that sends
    that many bytes can cost, however cheap the exporter's own work."""

    def __init__(self, build, exp, tool, args=()):
        status, _, body = exp.request("/metrics")
        if status != 200:
            raise SystemExit(f"no answer to copy for the transfer floor: status {status}")
        path = os.path.join(exp.tmp, "transfer-floor-body")
        with open(path, "wb") as f:
            f.write(body)
        self.proc = subprocess.Popen(
            [os.path.join(build, "bench", "scrape", "scrape_transfer_floor"), path, tool, *args],
            stdout=subprocess.PIPE, text=True, env=exp.env)
        self.port = int(self.proc.stdout.readline())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def two_floors_round(floor_bin, tool, env):
    """Median ms of one run while another floor program runs beside it."""
    procs = [subprocess.Popen([floor_bin, tool, str(PER_ROUND)], stdout=subprocess.PIPE, text=True,
                              env=env)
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
          f" {'1 run ms':>9} {'2 at once':>9} {'machine':>8} {'off cpu ms':>10} {'on cpu ms':>9}")
    for peers, target in EXTENDED_TARGETS.items():
        with tempfile.TemporaryDirectory(prefix="sg-bench-") as tmp:
            data = os.path.join(tmp, "peers.txt")
            with open(data, "w") as f:
                f.write(table(peers))
            env = fake_env(data, sysstats_file=write_sysstats(tmp))
            with harness.Exporter(binary=binary, env=env, log_level="info") as off, \
                    harness.Exporter(binary=binary, env=env, log_level="info") as on:
                fake = install_fake(build, off)
                install_fake(build, on)
                with open(on.config_path, "a") as f:
                    f.write("extended_metrics: true\n")
                on.stop()
                on.start()
                for exp in (off, on):
                    scrape_round(client_bin, exp.port)  # warm-up
                offs, ons, ones, twos = [], [], [], []
                cpu = {off: 0.0, on: 0.0}
                for _ in range(ROUNDS):
                    for exp, out in ((off, offs), (on, ons)):
                        before = cpu_seconds(exp.proc.pid)
                        out.append(scrape_round(client_bin, exp.port))
                        cpu[exp] += cpu_seconds(exp.proc.pid) - before
                    ones.append(floor_round(floor_bin, fake, off.env))
                    twos.append(two_floors_round(floor_bin, fake, off.env))
        off_ms, on_ms = statistics.median(offs), statistics.median(ons)
        off_cpu, on_cpu = (cpu[e] * 1000 / (ROUNDS * PER_ROUND) for e in (off, on))
        one, two = statistics.median(ones), statistics.median(twos)
        ratio = on_ms / off_ms
        missed |= ratio > target
        print(f"{peers:>6} {off_ms:>9.3f} {on_ms:>9.3f} {ratio:>6.2f} {target:>6.2f}x"
              f" {one:>9.3f} {two:>9.3f} {two / one:>7.2f}x {off_cpu:>10.3f} {on_cpu:>9.3f}"
              f"{'' if ratio <= target else '  MISSED'}")
    return 1 if missed else 0


def chrony_exporter(build, binary, sources, log_level="info"):
    """An exporter (not started) following chrony through the compiled fake chronyc, which
    prints `sources` sources; returns (exporter, the fake's path)."""
    exp = harness.Exporter(binary=binary, env={"SG_FAKE_CHRONY_SOURCES": str(sources)},
                           log_level=log_level)
    with open(exp.config_path, "a") as f:
        f.write("daemon: chrony\n")
    tool = os.path.join(exp.tmp, "bin", "chronyc")
    shutil.copy(os.path.join(build, "bench", "scrape", "scrape_fake_chronyc"), tool)
    return exp, tool


def check_chrony_scrape(exp, sources):
    """One scrape read in full: every source is in it, so the rows time real work."""
    status, _, body = exp.request("/metrics")
    text = body.decode()
    stratum = [line for line in text.splitlines() if line.startswith("ntp_peer_stratum{")]
    if (status != 200 or "ntp_scrape_success 1" not in text or "ntp_sys_scrape_success 1" not in text
            or len(stratum) != sources):
        raise SystemExit(f"bad chrony scrape ({len(stratum)} sources of {sources}):\n"
                         f"{text[:2000]}\n{exp.stdout()[-2000:]}")


def chrony_main(build):
    binary = os.path.join(build, "skewgauge")
    bare_bin = os.path.join(build, "bench", "scrape", "scrape_bare_floor")
    floor_bin = os.path.join(build, "bench", "scrape", "scrape_floor")
    client_bin = os.path.join(build, "bench", "scrape", "scrape_client")
    missed = False
    with open("/proc/loadavg") as f:
        print(f"load average before: {' '.join(f.read().split()[:3])}")
    rows = ("bare", "runner", "transfer", "identity", "gzip")
    print(f"{'sources':>7}" + "".join(f" {row + ' ms':>11} {'cpu':>6}" for row in rows)
          + "   ratios to bare, wall (cpu): transfer identity gzip")
    for sources, targets in CHRONY_TARGETS.items():
        exp, tool = chrony_exporter(build, binary, sources)
        with exp:
            check_chrony_scrape(exp, sources)
            for encoding in ("identity", "gzip"):
                scrape_round(client_bin, exp.port, encoding)  # warm-up
            wall = {row: [] for row in rows}
            cpu = dict.fromkeys(rows, 0.0)
            with TransferFloor(build, exp, tool, CHRONYC_ARGS) as transfer:
                for _ in range(ROUNDS):
                    for row, floor in (("bare", bare_bin), ("runner", floor_bin)):
                        before = children_cpu()
                        wall[row].append(floor_round(floor, tool, exp.env, CHRONYC_ARGS))
                        cpu[row] += children_cpu() - before
                    before = process_cpu(transfer.proc.pid)
                    wall["transfer"].append(scrape_round(client_bin, transfer.port))
                    cpu["transfer"] += process_cpu(transfer.proc.pid) - before
                    for encoding in ("identity", "gzip"):
                        before = process_cpu(exp.proc.pid)
                        wall[encoding].append(scrape_round(client_bin, exp.port, encoding))
                        cpu[encoding] += process_cpu(exp.proc.pid) - before
        med = {row: statistics.median(v) for row, v in wall.items()}
        per_run = {row: cpu[row] * 1000 / (ROUNDS * PER_ROUND) for row in rows}
        shown = ("transfer", "identity", "gzip")
        ratios = {row: med[row] / med["bare"] for row in shown}
        cpu_ratios = {row: per_run[row] / per_run["bare"] if per_run["bare"] else float("nan")
                      for row in shown}
        misses = [row for row, target in targets.items() if ratios[row] > target]
        missed |= bool(misses)
        goal = ", ".join(f"{row} <= {target:.2f}x" for row, target in targets.items())
        print(f"{sources:>7}" + "".join(f" {med[row]:>11.3f} {per_run[row]:>6.3f}" for row in rows)
              + "   " + " ".join(f"{ratios[row]:.2f}x ({cpu_ratios[row]:.2f}x)" for row in shown)
              + f"  ({goal}{'; MISSED: ' + ', '.join(misses) if misses else ''})")
    with open("/proc/loadavg") as f:
        print(f"load average after: {' '.join(f.read().split()[:3])}")
    return 1 if missed else 0


def main():
    args = sys.argv[1:]
    if args[:1] == ["--extended"]:
        return extended_main(args[1] if len(args) > 1 else os.path.join(ROOT, "build"))
    if args[:1] == ["--chrony"]:
        return chrony_main(args[1] if len(args) > 1 else os.path.join(ROOT, "build"))
    build = args[0] if args else os.path.join(ROOT, "build")
    binary = os.path.join(build, "skewgauge")
    bare_bin = os.path.join(build, "bench", "scrape", "scrape_bare_floor")
    floor_bin = os.path.join(build, "bench", "scrape", "scrape_floor")
    client_bin = os.path.join(build, "bench", "scrape", "scrape_client")
    missed = False
    with open("/proc/loadavg") as f:
        print(f"load average before: {' '.join(f.read().split()[:3])}")
    rows = ("bare", "runner", "transfer", *ENCODINGS, "debug")
    print(f"{'peers':>6} {'bare ms':>8} {'runner ms':>9} {'transfer':>9} {'identity':>9}"
          f" {'gzip':>8} {'zstd':>8} {'debug':>8}   ratios to bare: transfer identity gzip zstd"
          " debug")
    for peers, targets in TARGETS.items():
        with tempfile.TemporaryDirectory(prefix="sg-bench-") as tmp:
            data = os.path.join(tmp, "peers.txt")
            with open(data, "w") as f:
                f.write(table(peers))
            env = fake_env(data)
            with harness.Exporter(binary=binary, env=env, log_level="info") as exp, \
                    harness.Exporter(binary=binary, env=env, log_level="debug") as dbg:
                tool = install_fake(build, exp)
                install_fake(build, dbg)
                for encoding in ENCODINGS:
                    scrape_round(client_bin, exp.port, encoding)  # warm-up
                scrape_round(client_bin, dbg.port)
                got = {row: [] for row in rows}
                with TransferFloor(build, exp, tool) as transfer:
                    for _ in range(ROUNDS):
                        got["bare"].append(floor_round(bare_bin, tool, exp.env))
                        got["runner"].append(floor_round(floor_bin, tool, exp.env))
                        got["transfer"].append(scrape_round(client_bin, transfer.port))
                        for encoding in ENCODINGS:
                            got[encoding].append(scrape_round(client_bin, exp.port, encoding))
                        got["debug"].append(scrape_round(client_bin, dbg.port))
        med = {row: statistics.median(v) for row, v in got.items()}
        ratios = {row: med[row] / med["bare"] for row in ("transfer", *ENCODINGS, "debug")}
        misses = [row for row, target in targets.items() if ratios[row] > target]
        missed |= bool(misses)
        goal = ", ".join(f"{row} <= {target:.2f}x" for row, target in targets.items())
        print(f"{peers:>6} {med['bare']:>8.3f} {med['runner']:>9.3f} {med['transfer']:>9.3f}"
              f" {med['identity']:>9.3f} {med['gzip']:>8.3f} {med['zstd']:>8.3f}"
              f" {med['debug']:>8.3f}   {ratios['transfer']:>5.2f}x {ratios['identity']:>5.2f}x"
              f" {ratios['gzip']:>5.2f}x {ratios['zstd']:>5.2f}x"
              f" {ratios['debug']:>5.2f}x  ({goal}"
              f"{'; MISSED: ' + ', '.join(misses) if misses else ''})")
    with open("/proc/loadavg") as f:
        print(f"load average after: {' '.join(f.read().split()[:3])}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
