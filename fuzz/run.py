#!/usr/bin/env python3
"""Runs libFuzzer targets, each until it has used a given amount of CPU time.

A run is measured in CPU seconds rather than wall seconds so that runs on a busy machine compare
with runs on an idle one. Targets run at the lowest priority, `--jobs` at a time; each one reads
its grown corpus, its seeds and its regression inputs, and writes crash inputs under the artifact
directory. At the end a table gives, per target, the CPU time used, executions, coverage
(edges and features as libFuzzer counts them), corpus size and the outcome. The exit status is 1
when any target found a crash, a leak, a timeout or ran out of memory.
"""

from __future__ import annotations

import argparse
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid: int) -> float:
    """User plus system time of a running process, 0 once it is gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return 0.0
    # After the command name: state is field 3, utime 14, stime 15 (1-based over the whole line).
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class Run:
    def __init__(self, args: argparse.Namespace, target: str) -> None:
        self.target = target
        self.log_path = args.artifacts / f"{target}.log"
        corpus = args.corpus / target
        seeds = args.seeds / target
        regressions = args.regressions / target
        for d in (corpus, seeds):
            d.mkdir(parents=True, exist_ok=True)
        dirs = [str(corpus), str(seeds)] + ([str(regressions)] if regressions.is_dir() else [])
        cmd = ["nice", "-n", "19", str(args.build / "fuzz" / f"fuzz_{target}"),
               "-timeout=30", "-rss_limit_mb=2560", "-print_final_stats=1",
               f"-artifact_prefix={args.artifacts}/{target}-", *dirs]
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        self.budget = args.seconds
        self.used = 0.0
        self.interrupted = False
        self.started = time.monotonic()

    def poll(self) -> bool:
        """True while the target runs; stops it once its budget is spent."""
        if self.proc.poll() is not None:
            return False
        # `nice` execs the target, so the child's pid is the fuzzer's.
        self.used = max(self.used, cpu_seconds(self.proc.pid))
        if self.used >= self.budget and not self.interrupted:
            self.interrupted = True
            self.proc.send_signal(signal.SIGINT)
        return True

    def summary(self) -> dict[str, str]:
        self.log.close()
        text = self.log_path.read_text(errors="replace")
        execs = re.findall(r"stat::number_of_executed_units: (\d+)", text)
        progress = re.findall(r"cov: (\d+) ft: (\d+) corp: (\d+)", text)
        cov, ft, corp = progress[-1] if progress else ("?", "?", "?")
        failed = re.search(r"ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|"
                           r"libFuzzer)[^\n]*", text)
        rc = self.proc.returncode
        if failed:
            outcome = failed.group(0)[:60]
        elif rc == 0 or self.interrupted:
            outcome = "ok"
        else:
            outcome = f"exit {rc}"
        return {"target": self.target, "cpu_s": f"{self.used:.0f}",
                "wall_s": f"{time.monotonic() - self.started:.0f}",
                "execs": execs[-1] if execs else "?", "cov": cov, "ft": ft, "corpus": corp,
                "outcome": outcome}


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("targets", nargs="+")
    p.add_argument("--build", type=Path, required=True, help="the libFuzzer build directory")
    p.add_argument("--seconds", type=float, default=60, help="CPU seconds per target")
    p.add_argument("--jobs", type=int, default=1, help="targets run at once")
    p.add_argument("--corpus", type=Path, default=Path("build/fuzz-corpus"))
    p.add_argument("--seeds", type=Path, default=Path("build/fuzz-seeds"))
    p.add_argument("--artifacts", type=Path, default=Path("build/fuzz-artifacts"))
    p.add_argument("--regressions", type=Path, default=Path("fuzz/regressions"))
    args = p.parse_args()
    args.artifacts.mkdir(parents=True, exist_ok=True)

    pending = list(args.targets)
    running: list[Run] = []
    done: list[dict[str, str]] = []
    while pending or running:
        while pending and len(running) < args.jobs:
            target = pending.pop(0)
            print(f"== fuzz_{target}: {args.seconds:.0f} CPU s", flush=True)
            running.append(Run(args, target))
        time.sleep(1)
        still = []
        for run in running:
            if run.poll():
                still.append(run)
            else:
                row = run.summary()
                done.append(row)
                print("   " + "  ".join(f"{k}={v}" for k, v in row.items()), flush=True)
        running = still

    cols = ["target", "cpu_s", "wall_s", "execs", "cov", "ft", "corpus", "outcome"]
    widths = {c: max(len(c), *(len(r[c]) for r in done)) for c in cols}
    print("  ".join(c.ljust(widths[c]) for c in cols))
    for r in done:
        print("  ".join(r[c].ljust(widths[c]) for c in cols))
    bad = [r for r in done if r["outcome"] != "ok"]
    for r in bad:
        print(f"fuzz_{r['target']}: {r['outcome']}; see {args.artifacts}/{r['target']}.log",
              file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
