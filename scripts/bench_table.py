#!/usr/bin/env python3
"""Runs the benchmarks named by a row table and prints one table of figures.

usage: bench_table.py [--quick] [--all] TABLE BUILD_DIR SOURCE_DIR

TABLE is bench/table.txt (its opening comment gives the row format). Google
Benchmark binaries run once each, their results kept as JSON in
BUILD_DIR/bench-results/; whole runs of programs run in interleaved rounds
(every command once per round, the order turning each round) and each figure
is the median over the rounds. --quick runs only the benchmark entries the
rows need, for a short minimum time, with fewer rounds, and leaves out rows
flagged "slow"; --all runs every bench_* binary in full, named or not.
Exits 1 when a figure could not be measured; a missed target is shown in the
table, not in the status.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

ROUNDS = {False: 15, True: 5}
SUFFIXES = re.compile(r"(/iterations:\d+|/repeats:\d+|/min_time:[\d.]+s?|/manual_time|/real_time)+$")


class Source:
    """Where one figure comes from (see the table's opening comment)."""

    def __init__(self, text):
        self.text = text.strip()
        words = self.text.split()
        self.kind = words[0] if words else "-"
        if self.kind == "gb":
            if len(words) < 4:
                raise ValueError(f"gb needs BINARY NAME EXPR: {text}")
            binary = words[1]
            self.sim = binary.startswith("sim:")
            self.binary = binary[4:] if self.sim else binary
            self.name = words[2]
            self.expr = " ".join(words[3:])
        elif self.kind in ("wall", "cpu", "rss"):
            if len(words) < 3:
                raise ValueError(f"{self.kind} needs HOST PROGRAM: {text}")
            self.command = tuple(words[1:])  # host, program, args
        elif self.kind == "const":
            self.value = float(words[1])
        elif self.kind != "-":
            raise ValueError(f"unknown source: {text}")


class Row:
    def __init__(self, line):
        fields = [f.strip() for f in line.split("|")]
        if len(fields) != 6:
            raise ValueError(f"a row has six fields: {line}")
        self.title = fields[0]
        self.figure = Source(fields[1])
        self.peer = Source(fields[2])
        self.unit = fields[3]
        self.target = fields[4] if fields[4] not in ("", "-") else None
        self.slow = "slow" in fields[5].split()


def read_table(path, quick):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                row = Row(line)
            except ValueError as e:
                sys.exit(f"{path}:{number}: {e}")
            if not (quick and row.slow):
                rows.append(row)
    return rows


def launcher(build, sim, host=None):
    if not sim:
        return []
    run = [os.path.join(build, "bin", "zvsim-run")]
    return run + (["--config", host] if host else [])


def short_name(name):
    return SUFFIXES.sub("", name)


def run_gbench(build, binary, sim, names, quick, results_dir):
    """Runs one benchmark binary; returns {short name: entry}."""
    out = os.path.join(results_dir, binary + ".json")
    argv = launcher(build, sim) + [os.path.join(build, "bin", binary),
                                   "--benchmark_out=" + out, "--benchmark_out_format=json"]
    if quick and names:
        # A filter matches the runs, whose names carry neither the repetition
        # count nor the aggregate suffix of the entries the rows name.
        runs = {re.sub(r"(/repeats:\d+)?_(median|mean|stddev|cv)$", "", n) for n in names}
        argv.append("--benchmark_filter=^(" + "|".join(re.escape(n) for n in sorted(runs)) + ")(/|$)")
        argv.append("--benchmark_min_time=0.05")
    print(f"  {binary}", flush=True)
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        print(f"    {binary} failed ({done.returncode}): {done.stderr.strip()[-400:]}", file=sys.stderr)
    entries = {}
    try:
        with open(out, encoding="utf-8") as f:
            for e in json.load(f).get("benchmarks", []):
                entries[short_name(e["name"])] = e
                entries[e["name"]] = e
    except (OSError, ValueError) as e:
        print(f"    no results from {binary}: {e}", file=sys.stderr)
    return entries


SECONDS_PER = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def gbench_value(source, results):
    entry = results.get(source.binary, {}).get(source.name)
    if entry is None:
        raise LookupError(f"{source.binary}: no entry {source.name}")
    if entry.get("error_occurred"):
        raise LookupError(f"{source.binary} {source.name}: {entry.get('error_message', 'error')}")
    scale = SECONDS_PER[entry.get("time_unit", "ns")]
    names = {k: v for k, v in entry.items() if isinstance(v, (int, float)) and k.isidentifier()}
    names["real"] = entry["real_time"] * scale
    names["cpu"] = entry["cpu_time"] * scale
    return float(eval(source.expr, {"__builtins__": {}}, names))


def run_once(build, source_dir, command, rss_file):
    """One whole run; returns (wall ms, cpu ms, peak MiB) or None when it failed.

    The run starts through GNU time, which forks from a small process: a
    child spawned from this interpreter would count the interpreter's own
    resident pages in its peak until it executes the program.
    """
    host, program, args = command[0], command[1], list(command[2:])
    argv = (["/usr/bin/time", "-q", "-f", "%M", "-o", rss_file]
            + launcher(build, host != "-", os.path.join(source_dir, "sim", "hosts", host))
            + [os.path.join(build, "bin", program)] + args)
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        return None
    with open(rss_file, encoding="ascii") as f:
        peak_kib = int(f.read().split()[-1])
    return wall * 1e3, (usage.ru_utime + usage.ru_stime) * 1e3, peak_kib / 1024.0


def run_commands(build, source_dir, commands, rounds, results_dir):
    """Interleaved rounds of every command; returns {command: (wall, cpu, rss) medians}."""
    samples = {c: [] for c in commands}
    failed = set()
    rss_file = os.path.join(results_dir, "peak-rss.txt")
    for r in range(rounds):
        turn = commands[r % len(commands):] + commands[:r % len(commands)]
        for c in turn:
            if c in failed:
                continue
            got = run_once(build, source_dir, c, rss_file)
            if got is None:
                failed.add(c)
                print(f"    failed: {' '.join(c)}", file=sys.stderr)
            else:
                samples[c].append(got)
    return {c: tuple(statistics.median(s[i] for s in samples[c]) for i in range(3))
            for c in commands if c not in failed and samples[c]}


def value_of(source, gb, runs):
    if source.kind == "gb":
        return gbench_value(source, gb)
    if source.kind in ("wall", "cpu", "rss"):
        medians = runs.get(source.command)
        if medians is None:
            raise LookupError(f"no run of {' '.join(source.command)}")
        return medians[("wall", "cpu", "rss").index(source.kind)]
    if source.kind == "const":
        return source.value
    return None


def fmt(v):
    if v is None:
        return "-"
    a = abs(v)
    if a >= 10000:
        return f"{v:,.0f}"
    if a >= 100:
        return f"{v:.0f}"
    if a >= 10 or v == int(v):
        return f"{v:.1f}" if v != int(v) else f"{v:.0f}"
    return f"{v:.3g}"


def main(argv):
    quick = "--quick" in argv
    every = "--all" in argv
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    table, build, source_dir = args
    rows = read_table(table, quick)
    sources = [s for row in rows for s in (row.figure, row.peer)]

    # Google Benchmark binaries: the rows' ones, and in a full run every other.
    binaries = {}
    for s in sources:
        if s.kind == "gb":
            sim, names = binaries.setdefault(s.binary, (s.sim, set()))
            names.add(s.name)
    if every or not quick:
        for f in sorted(os.listdir(os.path.join(build, "bin"))):
            if f.startswith("bench_") and f != "bench_zvsmi_empty" and f not in binaries:
                binaries[f] = (False, set())
    results_dir = os.path.join(build, "bench-results")
    os.makedirs(results_dir, exist_ok=True)
    print("running the benchmark binaries:", flush=True)
    gb = {b: run_gbench(build, b, sim, names, quick, results_dir) for b, (sim, names) in binaries.items()}

    commands = []
    for s in sources:
        if s.kind in ("wall", "cpu", "rss") and s.command not in commands:
            commands.append(s.command)
    runs = {}
    if commands:
        print(f"whole runs: {len(commands)} commands, {ROUNDS[quick]} interleaved rounds", flush=True)
        runs = run_commands(build, source_dir, commands, ROUNDS[quick], results_dir)

    lines = []
    broken = 0
    missed = 0
    for row in rows:
        try:
            figure = value_of(row.figure, gb, runs)
            peer = value_of(row.peer, gb, runs)
        except (LookupError, ArithmeticError, NameError, SyntaxError, TypeError) as e:
            broken += 1
            lines.append((row.title, "not measured", "", "", row.target or "-", str(e)[:60]))
            continue
        ratio = figure / peer if peer else None
        met = "-"
        if row.target:
            ok = eval(row.target, {"__builtins__": {}}, {"figure": figure, "peer": peer, "ratio": ratio})
            met = "yes" if ok else "NO"
            missed += not ok
        unit = f" {row.unit}" if row.unit else ""
        lines.append((row.title, fmt(figure) + unit, fmt(peer) + unit if peer is not None else "-",
                      fmt(ratio) if ratio is not None else "-", row.target or "-", met))

    heads = ("benchmark", "figure", "peer", "ratio", "target", "met")
    widths = [max(len(h), *(len(l[i]) for l in lines)) for i, h in enumerate(heads)]
    print()
    print(f"load average when done: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores"
          f"{'; quick mode' if quick else ''}; whole-run figures are medians of {ROUNDS[quick]} rounds")
    for l in [heads, tuple("-" * w for w in widths)] + lines:
        print("  ".join(c.ljust(w) if i in (0, 4, 5) else c.rjust(w) for i, (c, w) in enumerate(zip(l, widths))).rstrip())
    if missed:
        print(f"\n{missed} target(s) missed")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
