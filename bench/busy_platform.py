#!/usr/bin/env python3
"""The provider against a busy platform: apply and destroy of N network policies at
-parallelism=10 while the emulator refuses what exceeds a rate limit, or fails a share of all
requests at random.

    bench/busy_platform.py --provider BUILD/terraform-provider-vastrel [--policies 300]
                           [--runs 1] [--out FILE]

Scenarios:

  no limit  the reference: what terraform and the provider take when the platform never refuses
  R=50      the emulator answers at most 50 API and token requests a second (bursts of as many),
            429 with Retry-After beyond that
  R=200     the same at 200 a second
  503 5 %   no limit; 5 % of all requests, chosen at random, answered 503

For each phase (apply, destroy): whether terraform succeeded, the wall time, the requests the
emulator saw, the ideal time requests / R (for a rate limit), their ratio (target: at most 1.3),
the share of requests refused with 429 (target: at most 10 %) or failed with 503, and the check
that the platform holds exactly one object per slug after the apply (no duplicate) and nothing
after the destroy, and that the state names exactly what the platform holds. Not a test: the
figures are printed (and written to --out as a Markdown table).
"""

import argparse
import os
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "support"))

from emulator import Emulator  # noqa: E402
from tfharness import Workspace, terraform_path  # noqa: E402

STACK = "stack-busy"
PARALLELISM = 10

POLICIES = """
resource "vastrel_compute_network_policy" "p" {
  count        = %(n)d
  name         = "policy-${count.index}"
  slug         = "policy-${count.index}"
  priority     = 100
  policy_types = ["INGRESS"]
  labels       = { team = "edge" }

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

SCENARIOS = (
    ("no limit", {}),
    ("R=50", {"rate": 50}),
    ("R=200", {"rate": 200}),
    ("503 5 %", {"fault": {"kind": "status", "status": 503, "probability": 0.05,
                           "count": 10000000}}),
)


def settings(emu):
    full = emu.provider_env(stack_id=STACK)
    return {k: v for k, v in full.items() if k == "SSL_CERT_FILE" or k.startswith("VASTREL_")}


def phase(emu, ws, env, args, rate):
    before = len(emu.journal())
    start = time.monotonic()
    r = ws.run(*args, env=env, check=False, timeout=3600)
    wall = time.monotonic() - start
    entries = emu.journal()[before:]
    refused = sum(1 for e in entries if e["status"] == 429)
    failed = sum(1 for e in entries if e["status"] == 503)
    out = {"ok": r.returncode == 0, "wall": wall, "requests": len(entries), "429": refused,
           "503": failed, "output": r.output}
    if rate:
        out["ideal"] = len(entries) / rate
    return out


def check(emu, ws, env, n, after_apply):
    held = emu.store()["network_policies"].get(STACK, {})
    slugs = sorted(p["slug"] for p in held.values())
    state = ws.state_json(env=env).get("values", {}).get("root_module", {}).get("resources", [])
    stored = sorted(r["values"]["id"] for r in state)
    want = sorted("policy-%d" % i for i in range(n)) if after_apply else []
    return {"platform": len(held), "duplicates": len(slugs) - len(set(slugs)),
            "as asked": slugs == want, "state agrees": stored == sorted(held)}


def run_scenario(binary, n, name, spec, tmp):
    extra = ["--rate-limit", str(spec["rate"])] if "rate" in spec else []
    rows = []
    with Emulator(extra_args=extra) as emu:
        ws = Workspace(os.path.join(tmp, name.replace(" ", "_").replace("%", "pct")), binary)
        env = settings(emu)
        ws.write(POLICIES % {"n": n})
        ws.run("init")
        if "fault" in spec:
            emu.inject_fault(**spec["fault"])
        for label, args, after_apply in (
                ("apply", ("apply", "-auto-approve", "-parallelism=%d" % PARALLELISM), True),
                ("destroy", ("destroy", "-auto-approve", "-parallelism=%d" % PARALLELISM),
                 False)):
            p = phase(emu, ws, env, args, spec.get("rate"))
            p.update(check(emu, ws, env, n, after_apply))
            p["scenario"], p["phase"] = name, label
            rows.append(p)
            print(line(p), flush=True)
            if not p["ok"]:
                print(p["output"][-3000:], file=sys.stderr)
    return rows


def line(p):
    ratio = "%.2f" % (p["wall"] / p["ideal"]) if "ideal" in p else "-"
    ideal = "%.1f s" % p["ideal"] if "ideal" in p else "-"
    return ("| %s | %s | %s | %.1f s | %d | %s | %s | %.1f %% | %.1f %% | %d | %s | %s |" % (
        p["scenario"], p["phase"], "yes" if p["ok"] else "NO", p["wall"], p["requests"], ideal,
        ratio, 100.0 * p["429"] / max(1, p["requests"]), 100.0 * p["503"] / max(1, p["requests"]),
        p["duplicates"], "yes" if p["as asked"] else "NO", "yes" if p["state agrees"] else "NO"))


HEADER = ("| scenario | phase | succeeded | wall | requests | ideal (requests / R) | wall / ideal "
          "| 429 | 503 | duplicates | platform as asked | state agrees |\n"
          "|---|---|---|---|---|---|---|---|---|---|---|---|")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--provider", required=True, help="the built terraform-provider-vastrel")
    ap.add_argument("--policies", type=int, default=300)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--only", default="", help="comma-separated scenario names")
    ap.add_argument("--out", default="")
    args = ap.parse_args()
    terraform_path()
    binary = os.path.abspath(args.provider)
    wanted = [s for s in SCENARIOS if not args.only or s[0] in args.only.split(",")]
    print(HEADER)
    rows = []
    with tempfile.TemporaryDirectory(prefix="busy-bench-") as tmp:
        for run in range(args.runs):
            for name, spec in wanted:
                rows += run_scenario(binary, args.policies, name, spec,
                                     os.path.join(tmp, "run%d" % run))
    if args.out:
        with open(args.out, "w") as f:
            f.write("%d network policies, -parallelism=%d\n\n%s\n" % (args.policies, PARALLELISM,
                                                                     HEADER))
            for p in rows:
                f.write(line(p) + "\n")
    return 0 if all(p["ok"] for p in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
