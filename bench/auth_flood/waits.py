"""Where the scraper's slowest scrapes waited, from the scheduler events `perf record -a -k
CLOCK_MONOTONIC -e sched:sched_switch -e sched:sched_wakeup -e sched:sched_wakeup_new` took
during a flood, read back with `perf script -F pid,tid,cpu,time,event,trace`.

For each slow scrape: how long the exporter's threads (and its ntpq children) ran and how long
they were runnable but waiting for a core, and which other programs had the cores meanwhile.
For the whole flood: the exporter's runnable-but-waiting time, and how much of it fell while its
busiest thread (during a flood, the password checks) ran: that share is what the checks' own
priority decides; the rest is the machine's other load.
"""

import collections
import re

EVENT = re.compile(r"\s*(\d+)/(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+(\S+):\s+(.*)")
WAKEUP = re.compile(r"comm=(.*?) pid=(\d+)")
SWITCH = re.compile(r"prev_comm=(.*?) prev_pid=(\d+) .*prev_state=(\S+) ==> "
                    r"next_comm=(.*?) next_pid=(\d+)")


def _intervals(trace):
    """({tid: [(start, end, "run" | "wait" | "sleep")]}, {tid: comm}, {tid: pid}, first, last)."""
    state, since, names, owner = {}, {}, {}, {}
    spans = collections.defaultdict(list)
    first = last = None

    def enter(tid, what, at):
        if tid in state:
            spans[tid].append((since[tid], at, state[tid]))
        state[tid], since[tid] = what, at

    for line in trace.splitlines():
        m = EVENT.match(line)
        if not m:
            continue
        pid, tid, _, at, event, rest = m.groups()
        at = float(at)
        owner[int(tid)] = int(pid)
        first = at if first is None else first
        last = at
        if event.startswith("sched:sched_wakeup"):
            w = WAKEUP.search(rest)
            woken = int(w.group(2))
            names[woken] = w.group(1)
            if state.get(woken) != "run":
                enter(woken, "wait", at)
        elif event == "sched:sched_switch":
            s = SWITCH.search(rest)
            prev, nxt = int(s.group(2)), int(s.group(5))
            names[prev], names[nxt] = s.group(1), s.group(4)
            enter(prev, "wait" if s.group(3).startswith("R") else "sleep", at)
            enter(nxt, "run", at)
    return spans, names, owner, first, last


def _overlap(spans, start, end):
    return sum(max(0.0, min(e, end) - max(s, start)) for s, e in spans)


def report(trace, scrapes, exporter_pid, slowest=5):
    """Lines describing the waits; `scrapes` are the scraper's (start, latency) in seconds."""
    spans, names, owner, first, last = _intervals(trace)
    if first is None:
        return ["no scheduler events"]
    ours = {tid for tid in spans
            if owner.get(tid) == exporter_pid or names.get(tid, "").startswith("ntpq")}
    threads = [tid for tid in ours if owner.get(tid) == exporter_pid]
    ran = {tid: sum(e - s for s, e, what in spans[tid] if what == "run") for tid in threads}
    busiest = max(ran, key=ran.get)
    busiest_runs = [(s, e) for s, e, what in spans[busiest] if what == "run"]
    lines = []
    inside = [(s, lat) for s, lat in scrapes if s > first and s + lat < last]
    for start, latency in sorted(inside, key=lambda x: -x[1])[:slowest]:
        end = start + latency
        running, waiting, others = (collections.Counter() for _ in range(3))
        for tid, items in spans.items():
            name = "checks" if tid == busiest else f"{names.get(tid, '?')}:{tid}"
            run = _overlap([(s, e) for s, e, what in items if what == "run"], start, end)
            if tid in ours:
                running[name] += run
                waiting[name] += _overlap([(s, e) for s, e, w in items if w == "wait"], start, end)
            elif not names.get(tid, "").startswith(("swapper", "auth_flood")):
                others[names.get(tid, "?")] += run

        def top(counter):
            return ", ".join(f"{k} {v * 1000:.1f}" for k, v in counter.most_common(3) if v > 0)

        lines.append(f"scrape of {latency * 1000:.1f} ms: exporter ran [{top(running)}], waited for"
                     f" a core [{top(waiting)}]; others ran [{top(others)}] (ms)")
    waited = sum(e - s for tid in threads if tid != busiest
                 for s, e, what in spans[tid] if what == "wait")
    behind = sum(_overlap(busiest_runs, s, e) for tid in threads if tid != busiest
                 for s, e, what in spans[tid] if what == "wait")
    lines.append(f"over {last - first:.1f} s: the busiest exporter thread ({busiest}) ran"
                 f" {ran[busiest]:.2f} s; the others waited for a core {waited * 1000:.0f} ms,"
                 f" {behind * 1000:.0f} ms of it while that thread ran")
    return lines
