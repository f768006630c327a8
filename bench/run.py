#!/usr/bin/env python3
"""Whole-system benchmarks of the provider, side by side in one run.

    bench/run.py --build-dir DIR [--runs 5] [--out bench/README.md] [--only SECTIONS]
                 [--provider BINARY] [--baseline BINARY] [--sizes 300,1000]

DIR is a Release build with -DVASTREL_BUILD_BENCH=ON (./scripts/bench makes it). Sections:

  host      terraform apply, plan, plan -refresh=false and destroy of N = 300 and N = 1,000
            network policies: the host's built-in terraform_data (no plugin at all), the
            zero-work plugin (bench/zero_work_plugin.cpp: the provider's schemas, callbacks that do
            nothing) and the provider against the emulator, interleaved phase by phase; with the
            provider's API requests and connections opened per phase and the CPU of the plugin
            processes
  parallel  N = 500 policies with the emulator adding 50 ms to every request, against the
            ideal requests x 50 ms / 10 (terraform's default parallelism) and 500 terraform_data
  instances a refresh of a workload with 10,000 instances (200 pages of 50), against a plain
            keep-alive libcurl loop (bench/page_loop) fetching the same 200 URLs from the same
            emulator with the same TLS
  process   start to handshake line and idle resident memory of the plugin (bench/handshake.py),
            and the peak resident memory (VmHWM) of the plugin processes during the N = 1,000 apply
  micro     the Google Benchmark binaries: MessagePack state, instance page JSON, workload
            conversion and flattening, the client stack against plain libcurl

Every figure is the median of --runs runs with the spread (min-max); in the host section each run
has PLAN_REPEATS of each plan, each one a sample. The table is printed and written to --out with a
short description of the machine; a hand-written "## Analysis" section at the end of an existing
--out file is kept. Nothing here is a pass/fail test: the targets column says whether a figure met
its target.
"""

import argparse
import datetime
import importlib.util
import json
import os
import platform
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "support"))

from emulator import Emulator  # noqa: E402
from tfharness import Workspace, terraform_path  # noqa: E402

STACK = "stack-bench"
PARALLELISM = 10  # terraform's default
LATENCY_MS = 50
INSTANCES = 10000
PAGE_SIZE = 50

POLICIES = """
resource "vastrel_compute_network_policy" "p" {
  count        = %(n)d
  name         = "policy-${count.index}"
  slug         = "policy-${count.index}"
  priority     = 100
  policy_types = ["INGRESS"]
  labels       = { team = "edge" }

  instance_selector {
    key      = "app"
    operator = "In"
    values   = ["web"]
  }

  ingress {
    action = "ALLOW"
    protocol {
      tcp {
        destination_ports = ["443"]
      }
    }
    from {
      ip_block {
        cidr = "10.0.0.0/8"
      }
    }
  }
}
"""

# The floor: the host's own resource type, which needs no plugin process. The empty
# required_providers block keeps the workspace from requiring (and starting) our provider.
BUILTIN = """
terraform {
  required_providers {}
}

resource "terraform_data" "p" {
  count = %(n)d
  input = {
    name     = "policy-${count.index}"
    slug     = "policy-${count.index}"
    priority = 100
    labels   = { team = "edge" }
  }
}
"""

WORKLOAD = """
resource "vastrel_compute_workload" "w" {
  name = "web"
  slug = "web"

  network_interface {
    network = "default"
  }

  container {
    name  = "app"
    image = "nginx:1.25"
    resources {
      requests = { cpu = "1", memory = "1Gi" }
    }
  }

  target {
    name         = "eu"
    min_replicas = 1
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}
"""


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ------------------------------------------------------------------------------------ figures

class Figure:
    """One row of the table: the samples of one measurement and, optionally, a target."""

    def __init__(self, section, name, samples, unit, fmt="%.2f", target=None, target_text=""):
        self.section, self.name, self.samples, self.unit = section, name, list(samples), unit
        self.fmt, self.target, self.target_text = fmt, target, target_text

    @property
    def median(self):
        return statistics.median(self.samples) if self.samples else None

    def cells(self):
        if not self.samples:
            return [self.section, self.name, "not measured", "", self.unit, self.target_text, ""]
        lo, hi = min(self.samples), max(self.samples)
        verdict = ""
        if self.target is not None:
            verdict = "met" if self.median <= self.target else "MISSED"
        return [self.section, self.name, self.fmt % self.median,
                "%s-%s" % (self.fmt % lo, self.fmt % hi), self.unit, self.target_text, verdict]


def ratios(a, b):
    """Per-run ratios a[i] / b[i] of two interleaved sample lists."""
    return [x / y for x, y in zip(a, b) if y > 0]


# ------------------------------------------------------------------------------------ terraform

def timed(ws, *args, env=None, ok_codes=(0,)):
    t0 = time.perf_counter()
    ws.run(*args, env=env, ok_codes=ok_codes, timeout=1800)
    return time.perf_counter() - t0


def api_requests(emu):
    return emu.stats()["requests"]


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system CPU time of process `pid` so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


class PluginWatch:
    """Polls /proc while running for plugin processes (an executable named
    terraform-provider-* under `root`): the highest VmHWM (peak resident set) of any of them,
    how many there were, and their CPU time (the last reading of each, so the final few
    milliseconds of a process may be missed)."""

    def __init__(self, root, interval=0.02):
        self.root = os.path.realpath(root) + os.sep
        self.interval = interval
        self.peak_kib = 0
        self.pids = set()
        self.cpu = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _poll(self):
        while not self._stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    exe = os.readlink("/proc/%s/exe" % pid)
                    if not (exe.startswith(self.root)
                            and os.path.basename(exe).startswith("terraform-provider-")):
                        continue
                    with open("/proc/%s/status" % pid) as f:
                        for line in f:
                            if line.startswith("VmHWM:"):
                                self.peak_kib = max(self.peak_kib, int(line.split()[1]))
                                self.pids.add(int(pid))
                    self.cpu[pid] = cpu_seconds(int(pid))
                except (OSError, IndexError, ValueError):
                    continue
            self._stop.wait(self.interval)

    @property
    def cpu_total(self):
        return sum(self.cpu.values())


KIND_NAMES = {"builtin": "terraform_data", "zero": "zero-work plugin", "vastrel": "provider",
              "baseline": "baseline provider"}
HOST_SIZES = (300, 1000)
# One after the other in each run; the plans find nothing to change. A plan changes nothing and
# takes a second or so, yet moves by as much as an apply from one run to the next: each run has
# PLAN_REPEATS of each plan (every kind in turn, then again), each one a sample.
PLAN_REPEATS = 3
PHASES = (("apply", ("apply", "-auto-approve"), 1),
          ("plan", ("plan", "-detailed-exitcode"), PLAN_REPEATS),
          ("plan -refresh=false", ("plan", "-refresh=false", "-detailed-exitcode"), PLAN_REPEATS),
          ("destroy", ("destroy", "-auto-approve"), 1))


def counts(emu):
    """(API requests, TLS connections) the emulator took so far; the connections leave out the
    one that asks."""
    stats = emu.stats()
    return stats["requests"], stats["connections"] - 1


def host_overhead(emu, binaries, n, runs, tmp, peak=None):
    """The phases of n resources for each kind: terraform_data ("builtin") and one per entry of
    `binaries` (kind -> plugin binary: "zero", "vastrel", optionally "baseline"). Each phase runs
    for every kind back to back, in an order that turns with every run, so that load from the
    rest of the machine falls on all of them alike. Returns {kind: {phase: [seconds]}}, the API
    requests and connections per phase of the provider kinds, and CPU seconds
    {kind: {phase: {"host": [], "plugin": [], "emulator": []}}}."""
    kinds = ["builtin"] + list(binaries)
    # A stack of its own for each provider, whose objects would collide by slug.
    envs = {k: emu.provider_env(stack_id="%s-%s" % (STACK, k)) for k in kinds}
    spaces = {}
    for kind in kinds:
        env = envs[kind]
        text = BUILTIN if kind == "builtin" else POLICIES
        ws = Workspace(os.path.join(tmp, "%s-%d" % (kind, n)),
                       binaries.get(kind, binaries["vastrel"]))
        ws.write(text % {"n": n})
        ws.run("init", env=env)
        spaces[kind] = ws
    times = {k: {ph: [] for ph, _, _ in PHASES} for k in kinds}
    requests = {k: {ph: [] for ph, _, _ in PHASES} for k in kinds}
    conns = {k: {ph: [] for ph, _, _ in PHASES} for k in kinds}
    cpu = {k: {ph: {"host": [], "plugin": [], "emulator": []} for ph, _, _ in PHASES}
           for k in kinds}
    for r in range(runs):
        order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
        emu.reset()
        log("  N=%d run %d/%d (%s)" % (n, r + 1, runs, ", ".join(KIND_NAMES[k] for k in order)))
        for phase, args, repeats in PHASES:
            for kind in [k for _ in range(repeats) for k in order]:
                ws = spaces[kind]
                before = counts(emu)
                host0, emu0 = children_cpu(), cpu_seconds(emu.proc.pid)
                with PluginWatch(ws.tmp) as watch:
                    times[kind][phase].append(timed(ws, *args, env=envs[kind]))
                cpu[kind][phase]["host"].append(children_cpu() - host0)
                cpu[kind][phase]["plugin"].append(watch.cpu_total)
                cpu[kind][phase]["emulator"].append(cpu_seconds(emu.proc.pid) - emu0)
                after = counts(emu)
                requests[kind][phase].append(after[0] - before[0])
                # The connection that asked before is in the count after.
                conns[kind][phase].append(after[1] - before[1] - 1)
                if kind == "vastrel" and phase == "apply" and peak is not None:
                    peak["kib"].append(watch.peak_kib)
                    peak["processes"].append(len(watch.pids))
    return times, requests, conns, cpu


def section_host(emu, binaries, sizes, runs, tmp, figures, peak):
    kinds = ["builtin"] + list(binaries)
    providers = [k for k in ("vastrel", "baseline") if k in binaries]
    for n in sizes:
        log("host overhead, N=%d" % n)
        times, requests, conns, cpu = host_overhead(emu, binaries, n, runs, tmp,
                                                    peak if n == sizes[-1] else None)
        sec = "1 host overhead"
        for phase, _, _ in PHASES:
            t = {k: times[k][phase] for k in kinds}
            for kind in kinds:
                figures.append(Figure(sec, "N=%d %s, %s" % (n, phase, KIND_NAMES[kind]), t[kind],
                                      "s"))
            for kind in providers:
                figures.append(Figure(sec, "N=%d %s, %s / zero-work plugin"
                                      % (n, phase, KIND_NAMES[kind]),
                                      ratios(t[kind], t["zero"]), "x",
                                      target=1.05 if kind == "vastrel" else None,
                                      target_text="<= 1.05" if kind == "vastrel" else ""))
            figures.append(Figure(sec, "N=%d %s, zero-work plugin / terraform_data" % (n, phase),
                                  ratios(t["zero"], t["builtin"]), "x"))
            figures.append(Figure(sec, "N=%d %s, provider / terraform_data" % (n, phase),
                                  ratios(t["vastrel"], t["builtin"]), "x"))
        sec = "1 host overhead, requests and CPU"
        for phase, _, _ in PHASES:
            for kind in providers:
                name = KIND_NAMES[kind]
                figures.append(Figure(sec, "N=%d %s, %s: API requests" % (n, phase, name),
                                      requests[kind][phase], "", fmt="%d"))
                figures.append(Figure(sec, "N=%d %s, %s: connections opened" % (n, phase, name),
                                      conns[kind][phase], "", fmt="%d"))
            for kind in kinds:
                figures.append(Figure(sec, "N=%d %s, %s: host + plugin CPU"
                                      % (n, phase, KIND_NAMES[kind]),
                                      cpu[kind][phase]["host"], "s"))
            for kind in kinds[1:]:
                figures.append(Figure(sec, "N=%d %s, %s: plugin CPU"
                                      % (n, phase, KIND_NAMES[kind]),
                                      cpu[kind][phase]["plugin"], "s"))
            for kind in providers:
                figures.append(Figure(sec, "N=%d %s, %s: emulator CPU"
                                      % (n, phase, KIND_NAMES[kind]),
                                      cpu[kind][phase]["emulator"], "s"))


def section_parallel(emu, provider, runs, tmp, figures):
    log("parallelism, N=500, %d ms per request" % LATENCY_MS)
    env = emu.provider_env(stack_id=STACK)
    ws = Workspace(os.path.join(tmp, "parallel"), provider)
    ws.write(POLICIES % {"n": 500})
    ws.run("init", env=env)
    # terraform's own time for the same number of resources, between the provider's runs.
    floor_ws = Workspace(os.path.join(tmp, "parallel-floor"), provider)
    floor_ws.write(BUILTIN % {"n": 500})
    floor_ws.run("init", env=env)
    phases = (("apply", ("apply", "-auto-approve")),
              ("plan", ("plan", "-detailed-exitcode")),
              ("destroy", ("destroy", "-auto-approve")))
    walls = {ph: [] for ph, _ in phases}
    ideals = {ph: [] for ph, _ in phases}
    floors = {ph: [] for ph, _ in phases}
    # From the first request's arrival to the last one's answer (its arrival + the latency).
    spans = {ph: [] for ph, _ in phases}
    try:
        for r in range(runs):
            emu.reset()  # which also restores the emulator's start-up latency
            emu.set_latency(LATENCY_MS)
            log("  run %d/%d" % (r + 1, runs))
            for phase, args in phases:
                floors[phase].append(timed(floor_ws, *args, env=env))
                before = api_requests(emu)
                mark = max([e["seq"] for e in emu.journal()] or [0])
                walls[phase].append(timed(ws, *args, env=env))
                reqs = api_requests(emu) - before
                ideals[phase].append(reqs * LATENCY_MS / 1000.0 / PARALLELISM)
                got = [e for e in emu.journal() if e["seq"] > mark]
                spans[phase].append(journal_span(got) + LATENCY_MS / 1000.0)
    finally:
        emu.set_latency(0)
    for phase, _ in phases:
        sec = "2 parallelism"
        figures.append(Figure(sec, "N=500 %s, wall" % phase, walls[phase], "s"))
        figures.append(Figure(sec, "N=500 %s, ideal (requests x 50 ms / 10)" % phase,
                              ideals[phase], "s"))
        figures.append(Figure(sec, "N=500 %s, wall / ideal" % phase,
                              ratios(walls[phase], ideals[phase]), "x",
                              target=1.15, target_text="<= 1.15"))
        figures.append(Figure(sec, "N=500 %s, first request to last answer" % phase,
                              spans[phase], "s"))
        figures.append(Figure(sec, "N=500 %s, first request to last answer / ideal" % phase,
                              ratios(spans[phase], ideals[phase]), "x"))
        figures.append(Figure(sec, "N=500 %s, terraform_data" % phase, floors[phase], "s"))
        figures.append(Figure(
            sec, "N=500 %s, wall / (ideal + terraform_data time)" % phase,
            [w / (i + f) for w, i, f in zip(walls[phase], ideals[phase], floors[phase])], "x"))


def journal_span(entries):
    """Seconds from the arrival of the first to the arrival of the last of `entries`."""
    t = [datetime.datetime.fromisoformat(e["time"].replace("Z", "+00:00")) for e in entries]
    return (max(t) - min(t)).total_seconds()


def section_instances(emu, provider, build_dir, runs, tmp, figures):
    log("instance read, %d instances" % INSTANCES)
    sec = "3 instance read"
    env = emu.provider_env(stack_id=STACK)
    ws = Workspace(os.path.join(tmp, "instances"), provider)
    ws.write(WORKLOAD)
    emu.reset()
    ws.run("init", env=env)
    applied = ws.run("apply", "-auto-approve", env=env, check=False)
    if applied.returncode != 0:
        log("  the workload could not be applied; section skipped:\n" + applied.output[-2000:])
        figures.append(Figure(sec, "refresh of %d instances (workload not available)" % INSTANCES,
                              [], "s"))
        return
    wid = next(iter(emu.store()["workloads"][STACK]))
    emu.set_instance_count(wid, INSTANCES, stack_id=STACK)
    pages_re = r"/workloads/%s/instances$" % re.escape(wid)
    loop = os.path.join(build_dir, "bench", "page_loop")
    token = emu.token()
    refresh, refresh_span, loop_wall, loop_span, pages, plugin_cpu = [], [], [], [], [], []
    for r in range(runs):
        log("  run %d/%d" % (r + 1, runs))
        start_seq = max([e["seq"] for e in emu.journal(include_helper=True)] or [0])
        with PluginWatch(ws.tmp) as watch:
            refresh.append(timed(ws, "apply", "-refresh-only", "-auto-approve", env=env))
        plugin_cpu.append(watch.cpu_total)
        got = [e for e in emu.requests(method="GET", path=pages_re) if e["seq"] > start_seq]
        pages.append(len(got))
        refresh_span.append(journal_span(got))
        urls = os.path.join(tmp, "urls.txt")
        with open(urls, "w") as f:
            for e in got:
                f.write("%s%s?%s\n" % (emu.base_url, e["path"], e["query"]))
        mark = max(e["seq"] for e in emu.journal(include_helper=True))
        out = subprocess.run([loop, urls, emu.cert_path], capture_output=True, text=True,
                             env=dict(os.environ, PAGE_LOOP_TOKEN=token), timeout=600)
        result = json.loads(out.stdout.strip().splitlines()[-1])
        if out.returncode != 0:
            raise RuntimeError("page_loop failed: %s" % result)
        loop_wall.append(result["ms"] / 1000.0)
        mine = [e for e in emu.requests(method="GET", path=pages_re) if e["seq"] > mark]
        loop_span.append(journal_span(mine))
    state = ws.resource("vastrel_compute_workload.w", env=env)
    held = len(state["values"].get("instances") or []) if state else 0
    log("  instances in state: %d, pages per refresh: %s" % (held, pages))
    figures.append(Figure(sec, "pages fetched per refresh", pages, "", fmt="%d"))
    figures.append(Figure(sec, "instances held in state after refresh", [held], "", fmt="%d"))
    figures.append(Figure(sec, "terraform apply -refresh-only (whole command)", refresh, "s"))
    figures.append(Figure(sec, "plugin CPU during the refresh", plugin_cpu, "s"))
    figures.append(Figure(sec, "provider: first to last page request", refresh_span, "s"))
    figures.append(Figure(sec, "libcurl loop: same 200 URLs, whole loop", loop_wall, "s"))
    figures.append(Figure(sec, "libcurl loop: first to last page request", loop_span, "s"))
    figures.append(Figure(sec, "provider / libcurl (first to last page)",
                          ratios(refresh_span, loop_span), "x", target=1.2,
                          target_text="<= 1.2"))


def load_handshake():
    spec = importlib.util.spec_from_file_location("handshake", os.path.join(BENCH_DIR,
                                                                            "handshake.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def section_process(provider, runs, figures, peak):
    log("plugin process: handshake and idle memory")
    hs = load_handshake()
    base = dict(os.environ, TF_PLUGIN_MAGIC_COOKIE=hs.COOKIE, PLUGIN_PROTOCOL_VERSIONS="6,5")
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(base, PLUGIN_CLIENT_CERT=hs.client_cert(tmp))
        # The first start pays for loading the binary from disk; it is not counted.
        hs.run_once(provider, env)
        samples = [hs.run_once(provider, env) for _ in range(max(runs, 10))]
    floor = []
    for _ in range(max(runs, 10)):
        t0 = time.perf_counter()
        p = subprocess.Popen(["/bin/echo", "1|5|unix|"], stdout=subprocess.PIPE)
        p.stdout.readline()
        floor.append((time.perf_counter() - t0) * 1000)
        p.wait()
        p.stdout.close()
    sec = "4 plugin process"
    figures.append(Figure(sec, "start to handshake line (automatic mutual TLS)",
                          [s[0] * 1000 for s in samples], "ms", target=10,
                          target_text="< 10 ms"))
    figures.append(Figure(sec, "the same start of /bin/echo (process start floor)", floor, "ms"))
    figures.append(Figure(sec, "idle resident memory, 0.5 s after the handshake",
                          [s[1] * 1024 / 1e6 for s in samples], "MB", target=15,
                          target_text="< 15 MB"))
    if all(len(s) > 2 for s in samples):
        figures.append(Figure(sec, "idle proportional set size (PSS)",
                              [s[2] * 1024 / 1e6 for s in samples], "MB"))
    n = peak.get("n", 0)
    figures.append(Figure(sec, "peak resident memory (VmHWM) during the N=%d apply" % n,
                          [k * 1024 / 1e6 for k in peak["kib"]], "MB"))
    figures.append(Figure(sec, "plugin processes started by one N=%d apply" % n,
                          peak["processes"], "", fmt="%d"))


MICRO = [
    ("tfsdk_bench", "BM_MsgpackDecodeEncode1MB", "MessagePack decode + encode of a 1 MB state"),
    ("tfsdk_bench", "BM_StateJSONDecodeMsgpackEncode1MB",
     "state JSON decode + MessagePack encode, 1 MB"),
    ("models_bench", "BM_ReadInstancePage", "read a 1,000-instance page (JSON)"),
    ("models_bench", "BM_WriteInstancePage", "write a 1,000-instance page (JSON)"),
    ("workload_bench", "BM_ConvertWorkload50Containers", "convert a workload, 50 containers"),
    ("workload_bench", "BM_FlattenWorkload50Containers", "flatten a workload, 50 containers"),
    ("client_bench", "BM_GetWorkload", "1,000 GetWorkload calls, whole client stack"),
    ("client_bench", "BM_PlainCurlKeepAlive", "1,000 plain keep-alive libcurl GETs"),
]


def section_micro(build_dir, runs, figures):
    by_binary = {}
    for binary, bench, title in MICRO:
        by_binary.setdefault(binary, []).append((bench, title))
    for binary, benches in by_binary.items():
        log("micro-benchmarks: %s" % binary)
        path = os.path.join(build_dir, "bench", binary)
        names = "^(%s)(/|$)" % "|".join(b for b, _ in benches)
        with open(os.devnull, "w") as devnull:
            out = subprocess.run([path, "--benchmark_filter=" + names,
                                  "--benchmark_repetitions=%d" % max(runs, 3),
                                  "--benchmark_format=json"],
                                 stdout=subprocess.PIPE, stderr=devnull, text=True, check=True)
        results = json.loads(out.stdout)["benchmarks"]
        for bench, title in benches:
            rows = [b for b in results if b.get("run_type") == "iteration"
                    and b["run_name"].split("/")[0] == bench and not b.get("error_occurred")]
            unit = rows[0]["time_unit"] if rows else ""
            figures.append(Figure("5 micro", title, [b["real_time"] for b in rows], unit,
                                  fmt="%.3g"))


# ------------------------------------------------------------------------------------ report

def machine():
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    tf = subprocess.run([terraform_path(), "version"], capture_output=True, text=True)
    tf_version = tf.stdout.splitlines()[0] if tf.stdout else "unknown"
    load = os.getloadavg()
    return [
        "- CPU: %s, %d logical cores" % (cpu, os.cpu_count()),
        "- Cores the run may use: %s" % cores_text(),
        "- Memory: %.1f GiB" % (mem_kib / 1024 / 1024),
        "- OS: %s %s" % (platform.system(), platform.release()),
        "- Host: %s" % tf_version,
        "- Load average at the start: %.2f %.2f %.2f" % load,
        "- Date: %s" % datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
    ]


def cores_text():
    """The CPU affinity the run (and every process it starts) inherited, e.g. from taskset."""
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) == os.cpu_count():
        return "all"
    spans, start = [], cores[0]
    for a, b in zip(cores, cores[1:] + [None]):
        if b != a + 1:
            spans.append(str(start) if start == a else "%d-%d" % (start, a))
            start = b
    return "%d (%s)" % (len(cores), ",".join(spans))


def table(figures):
    head = ["Section", "Measure", "Median", "Spread (min-max)", "Unit", "Target", ""]
    rows = [head, ["---"] * len(head)] + [f.cells() for f in figures]
    return "\n".join("| " + " | ".join(r) + " |" for r in rows)


ANALYSIS = "\n## Analysis\n"


def kept_analysis(path):
    """The hand-written analysis of an existing report (from its "## Analysis" heading on),
    which a new run keeps."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return ""
    at = text.find(ANALYSIS)
    return text[at + 1:] if at >= 0 else ""


SUMMARY = "## Summary\n"
MACHINE = "\n## Machine\n"


def kept_summary(path):
    """The hand-written summary of an existing report (from "## Summary" to "## Machine"), which
    a new run keeps."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return ""
    start, end = text.find(SUMMARY), text.find(MACHINE)
    return text[start:end].rstrip("\n") if 0 <= start < end else ""


def write_report(path, figures, machine_lines, runs, elapsed):
    summary = kept_summary(path)
    text = ["# Benchmarks", ""] + ([summary, ""] if summary else []) + [
            "Measured by `./scripts/bench` (a Release build; `bench/run.py` drives the real "
            "terraform against the local emulator). Every figure is the median of %d runs or "
            "more, with the spread of those runs; in section 1 each run has %d of each plan. The "
            "targets column says whether the median met its target; nothing here is asserted "
            "by the test suite." % (runs, PLAN_REPEATS), "",
            "## Machine", ""] + machine_lines + [
            "- Whole run: %.1f minutes" % (elapsed / 60), "",
            "## Figures", "", table(figures), ""]
    analysis = kept_analysis(path)
    if analysis:
        text += [analysis.rstrip("\n"), ""]
    with open(path, "w") as f:
        f.write("\n".join(text))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--out", default=os.path.join(REPO_ROOT, "bench", "README.md"))
    p.add_argument("--provider", help="the provider binary to measure (default: the build's)")
    p.add_argument("--baseline", help="another provider binary (e.g. an earlier build) measured "
                   "beside the provider in the host section")
    p.add_argument("--sizes", default=",".join(str(n) for n in HOST_SIZES),
                   help="comma-separated resource counts of the host section")
    p.add_argument("--only", default="host,parallel,instances,process,micro",
                   help="comma-separated sections to run")
    args = p.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    provider = os.path.abspath(args.provider or os.path.join(build_dir,
                                                             "terraform-provider-vastrel"))
    only = set(args.only.split(","))
    started = time.perf_counter()
    machine_lines = machine()
    figures = []
    sizes = [int(x) for x in args.sizes.split(",")]
    peak = {"kib": [], "processes": [], "n": sizes[-1]}
    with tempfile.TemporaryDirectory(prefix="vastrel-bench-") as tmp:
        with Emulator() as emu:
            if "host" in only:
                binaries = {"zero": os.path.join(build_dir, "bench", "zero_work_plugin"),
                            "vastrel": provider}
                if args.baseline:
                    binaries["baseline"] = os.path.abspath(args.baseline)
                section_host(emu, binaries, sizes, args.runs, tmp, figures, peak)
            if "parallel" in only:
                section_parallel(emu, provider, args.runs, tmp, figures)
            if "instances" in only:
                section_instances(emu, provider, build_dir, args.runs, tmp, figures)
        if "process" in only:
            section_process(provider, args.runs, figures, peak)
    if "micro" in only:
        section_micro(build_dir, args.runs, figures)
    elapsed = time.perf_counter() - started
    print(table(figures))
    write_report(args.out, figures, machine_lines, args.runs, elapsed)
    log("wrote %s (%.1f minutes)" % (args.out, elapsed / 60))


if __name__ == "__main__":
    main()
