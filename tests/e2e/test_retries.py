"""A busy platform and a flaky network, through the real terraform: one refusal (429 with
Retry-After), one 503 or one connection that dies before the request goes out, on a read, on the
token request and on a create, and the run still succeeds; a create whose answer is lost after the
platform made the object is adopted, not made twice; a create whose read-back keeps failing is
stored, not tainted; a refused token is renewed once; one Ctrl-C ends a hanging request at once;
a killed terraform leaves no provider behind; and an apply of 100 policies converges in one run
against a platform that refuses 15 % of its requests (429) or fails 3 % (503)."""

import json
import os
import signal
import tempfile
import time
import unittest

from e2ecase import EmulatorTestCase
from emulator import Emulator
from tfharness import Workspace, provider_binary, terraform_path

POLICY = """
resource "vastrel_compute_network_policy" "p%(n)s" {
  name         = "front door %(n)s"
  slug         = "front-%(n)s"
  priority     = 100
  policy_types = ["INGRESS"]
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

MANY = """
resource "vastrel_compute_network_policy" "p" {
  count        = %(count)d
  name         = "policy ${count.index}"
  slug         = "policy-${count.index}"
  priority     = 100
  policy_types = ["INGRESS"]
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
    name         = "ams"
    min_replicas = 1
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}
"""

PLUGIN = "terraform-provider-vastrel_v1.0.0"
CRASH_MARKERS = ("plugin crashed", "panic:", "Plugin did not respond")

# A failure of one request: emulator fault arguments.
FAILURES = {
    "429 with Retry-After": {"kind": "status", "status": 429, "headers": {"Retry-After": "1"}},
    "503": {"kind": "status", "status": 503},
    "connection reset before sending": {"kind": "reset_connection"},
}


def provider_pids(workspace_root):
    root = os.path.realpath(workspace_root) + os.sep
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % name)
        except OSError:
            continue
        if exe.startswith(root) and os.path.basename(exe) == PLUGIN:
            pids.append(int(name))
    return pids


class RetryTest(EmulatorTestCase):

    def setUp(self):
        self.fresh_workspace("retries-e2e-")

    def policies(self, stack):
        return self.emu.store()["network_policies"].get(stack, {})

    def stored(self, ws, env):
        """(address, ID, tainted) of each resource in the state."""
        state = ws.state_json(env=env)
        return sorted((r["address"], r["values"]["id"], bool(r.get("tainted")))
                      for r in state.get("values", {}).get("root_module", {}).get("resources", []))

    def token_env(self, stack):
        """Settings with a ready-made access token: no token request opens a connection."""
        env = self.settings_env(stack)
        env.update({"VASTREL_CLIENT_ID": "", "VASTREL_CLIENT_SECRET": ""})
        return env

    def token_provider(self):
        return 'provider "vastrel" {\n  access_token = %s\n}\n' % json.dumps(self.emu.token())

    def assert_clean_run(self, r):
        self.assertEqual(r.returncode, 0, r.output)
        for marker in CRASH_MARKERS:
            self.assertNotIn(marker, r.output)

    def test_one_failure_of_a_read_the_token_request_or_a_create_is_retried(self):
        targets = ("read", "token request", "create")
        for i, (target, (failure, fault)) in enumerate(
                (t, f) for t in targets for f in FAILURES.items()):
            with self.subTest(target=target, failure=failure):
                stack = "retry-%d" % i
                reset = fault["kind"] == "reset_connection"
                # A reset claims the next new connection: with a ready-made token, that is the
                # read's or the create's; with client credentials, the token request's.
                use_token = reset and target != "token request"
                env = self.token_env(stack) if use_token else self.settings_env(stack)
                ws = self.init_workspace(stack, (self.token_provider() if use_token else "")
                                         + POLICY % {"n": 1}, env)
                collection = "/ipam/v1/stacks/%s/network_policies" % stack
                if target == "read":
                    ws.apply(env=env)
                path = {"read": "^%s/[^/]+$" % collection, "token request": "/oauth2/token$",
                        "create": "^%s$" % collection}[target]
                method = {"read": "GET", "token request": "POST", "create": "POST"}[target]
                self.emu.clear_faults()
                self.emu.inject_fault(method=method, path=path, **fault)

                if target == "read":
                    r = ws.plan_exit(env=env)
                else:
                    r = ws.run("apply", "-auto-approve", env=env, check=False)
                self.assert_clean_run(r)
                self.assertEqual(self.emu.stats()["faults_pending"], [], "the fault was not met")
                if reset:
                    self.assertGreaterEqual(self.emu.stats()["connections_reset"], 1)
                else:
                    sent = self.emu.requests(method=method, path=path)
                    self.assertEqual([e.get("fault") for e in sent][-2:], ["status", None])
                self.assertEqual(len(self.policies(stack)), 1, self.policies(stack))
                (rid,) = self.policies(stack)
                self.assertEqual(self.stored(ws, env),
                                 [("vastrel_compute_network_policy.p1", rid, False)])

    def test_a_platform_that_refuses_forever_fails_after_the_attempts(self):
        stack = "forever"
        env = dict(self.settings_env(stack), VASTREL_MAX_RETRIES="2")
        ws = self.init_workspace(stack, POLICY % {"n": 1}, env)
        ws.apply(env=env)
        item = r"^/ipam/v1/stacks/%s/network_policies/[^/]+$" % stack
        self.emu.inject_fault(method="GET", path=item, status=429, count=1000,
                              headers={"Retry-After": "0"})
        r = ws.run("plan", env=env, check=False)
        self.emu.clear_faults()
        self.assertEqual(r.returncode, 1, r.output)
        out = " ".join(r.output.split())
        self.assertRegex(out, r"failed to read network policy: \[GET [^\]]+\]\[429\] "
                         r"GetNetworkPolicy default .* \(after 3 attempts\)")
        self.assertEqual(len(self.emu.requests(method="GET", path=item)), 1 + 3)

    def test_a_create_whose_answer_is_lost_is_adopted(self):
        cases = (
            ("policy, 502 after the platform made it", POLICY % {"n": 1},
             "network_policies", {"kind": "status", "status": 502}),
            ("policy, connection lost after the platform made it", POLICY % {"n": 1},
             "network_policies", {"kind": "drop"}),
            ("workload, connection lost after the platform made it", WORKLOAD, "workloads",
             {"kind": "drop"}),
        )
        for i, (name, config, kind, fault) in enumerate(cases):
            with self.subTest(name):
                stack = "adopt-%d" % i
                env = self.settings_env(stack)
                ws = self.init_workspace(stack, config, env)
                service = "ipam" if kind == "network_policies" else "workload"
                collection = "/%s/v1/stacks/%s/%s" % (service, stack, kind)
                self.emu.inject_fault(method="POST", path="^%s$" % collection, after=True,
                                      **fault)
                r = ws.run("apply", "-auto-approve", env=env, check=False)
                self.assert_clean_run(r)
                held = self.emu.store()[kind].get(stack, {})
                self.assertEqual(len(held), 1, held)
                (rid,) = held
                posts = self.emu.requests(method="POST", path="^%s$" % collection)
                self.assertEqual(len(posts), 1, "the create was sent again")
                self.assertEqual(posts[0]["acted"], 200)
                (entry,) = self.stored(ws, env)
                self.assertEqual(entry[1:], (rid, False))
                self.assert_no_changes(ws, env=env)

    def test_a_conflict_on_the_slug_names_the_object_and_its_import(self):
        stack = "conflict"
        env = self.settings_env(stack)
        ws = self.init_workspace(stack, POLICY % {"n": 1}, env)
        # Made elsewhere (another workspace, or a run whose state was lost).
        status, made = self.emu.api("POST", "/ipam/v1/stacks/%s/network_policies" % stack,
                                    {"networkPolicy": {"name": "other", "slug": "front-1"}})
        self.assertEqual(status, 200, made)
        rid = made["networkPolicy"]["id"]
        r = ws.run("apply", "-auto-approve", env=env, check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        out = " ".join(r.output.split())
        self.assertIn("failed to create network policy: ", out)
        self.assertIn('a network policy with slug "front-1" already exists in stack "conflict" '
                      "(ID %s)" % rid, out)
        self.assertIn("terraform import vastrel_compute_network_policy.<name> %s" % rid, out)
        self.assertEqual(list(self.policies(stack)), [rid])
        self.assertEqual(self.stored(ws, env), [])

    def test_a_create_whose_read_back_keeps_failing_is_stored_not_tainted(self):
        stack = "read-back"
        env = dict(self.settings_env(stack), VASTREL_MAX_RETRIES="1")
        ws = self.init_workspace(stack, POLICY % {"n": 1}, env)
        self.emu.inject_fault(method="GET", path=r"/network_policies/[^/]+$", status=503,
                              count=2, headers={"Retry-After": "0"})
        r = ws.run("apply", "-auto-approve", env=env, check=False)
        self.assert_clean_run(r)
        self.assertIn("Warning: network policy created, but not read back", r.output)
        self.assertIn("(after 2 attempts)", " ".join(r.output.split()))
        (rid,) = self.policies(stack)
        self.assertEqual(self.stored(ws, env),
                         [("vastrel_compute_network_policy.p1", rid, False)])
        self.assert_no_changes(ws, env=env)

    def test_a_refused_token_is_renewed_once(self):
        stack = "renew"
        env = self.settings_env(stack)
        ws = self.init_workspace(stack, POLICY % {"n": 1}, env)
        self.emu.set_latency(300)
        proc = ws.start("apply", "-auto-approve", env=env)
        try:
            # Once the create is answered, every token issued so far is refused, as after its
            # expiry: the read that follows meets a 401 with the provider's cached token.
            deadline = time.monotonic() + 60
            while not self.emu.requests(method="POST", path="/network_policies$") and \
                    time.monotonic() < deadline:
                time.sleep(0.02)
            self.emu.expire_tokens()
            out, err = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
            self.emu.set_latency(0)
        self.assertEqual(proc.returncode, 0, out + err)
        journal = self.emu.journal()
        refused = [e["seq"] for e in journal if e["status"] == 401]
        self.assertEqual(len(refused), 1, journal)
        after = [e for e in journal if e["seq"] > refused[0]]
        self.assertEqual([e["path"] for e in after if e["path"].endswith("/token")],
                         ["/identity/v1/oauth2/token"])
        self.assertEqual(after[-1]["status"], 200)
        self.assertEqual(len(self.policies(stack)), 1)

    def test_one_ctrl_c_ends_a_hanging_request(self):
        stack = "hang"
        env = self.token_env(stack)
        ws = self.init_workspace(stack, self.token_provider() + POLICY % {"n": 1}, env)
        before = self.emu.stats()["requests"]
        self.emu.set_latency(30000)
        proc = ws.start("apply", "-auto-approve", env=env)
        try:
            deadline = time.monotonic() + 60
            while self.emu.stats()["requests"] == before and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(self.emu.stats()["requests"], before + 1, "no create arrived")
            sent = time.monotonic()
            os.killpg(proc.pid, signal.SIGINT)
            out, err = proc.communicate(timeout=60)
            took = time.monotonic() - sent
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()
        self.emu.set_latency(0)
        output = out + err
        self.assertNotEqual(proc.returncode, 0, output)
        self.assertIn("Interrupt received", output)
        self.assertIn("request cancelled: the provider is stopping", output)
        # The figure goes to the report; 2 s is the target, far below the answer's 30 s.
        print("exit %.2f s after the Ctrl-C" % took)
        self.assertLess(took, 10, output)
        time.sleep(0.5)
        self.assertEqual(self.emu.stats()["requests"], before + 1, "sent again after the stop")

    def test_a_killed_terraform_leaves_no_provider_behind(self):
        stack = "orphan"
        env = self.settings_env(stack)
        tmpdir = os.path.join(self._tmp.name, "plugin-tmp")
        os.mkdir(tmpdir)
        env["TMPDIR"] = tmpdir
        ws = self.init_workspace(stack, POLICY % {"n": 1}, env)
        self.emu.set_latency(5000)
        proc = ws.start("apply", "-auto-approve", env=env)
        try:
            deadline = time.monotonic() + 60
            while self.emu.stats()["requests"] == 0 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(len(provider_pids(ws.tmp)), 1)
            self.assertTrue([d for d in os.listdir(tmpdir) if d.startswith("plugin")])
            proc.kill()  # terraform alone, as a CI time-out would
            proc.communicate()
            killed = time.monotonic()
            while provider_pids(ws.tmp) and time.monotonic() - killed < 10:
                time.sleep(0.05)
            took = time.monotonic() - killed
        finally:
            for pid in provider_pids(ws.tmp):
                os.kill(pid, signal.SIGKILL)
            self.emu.set_latency(0)
        print("provider gone %.2f s after terraform was killed" % took)
        self.assertEqual(provider_pids(ws.tmp), [])
        self.assertLess(took, 10)
        self.assertEqual([d for d in os.listdir(tmpdir) if d.startswith("plugin")], [])


class BusyPlatformTest(unittest.TestCase):
    """100 policies against a platform that refuses or fails a share of all requests at random:
    one apply converges, nothing twice, nothing the state does not know."""

    def run_against(self, fault, stack):
        terraform_path()
        with Emulator() as emu, tempfile.TemporaryDirectory(prefix="busy-e2e-") as tmp:
            ws = Workspace(tmp, provider_binary())
            full = emu.provider_env(stack_id=stack)
            env = {k: v for k, v in full.items()
                   if k == "SSL_CERT_FILE" or k.startswith("VASTREL_")}
            ws.write(MANY % {"count": 100})
            ws.run("init")
            emu.inject_fault(count=100000, **fault)
            r = ws.run("apply", "-auto-approve", "-parallelism=10", env=env, check=False)
            faulted = len([e for e in emu.journal() if e.get("fault")])
            emu.clear_faults()
            self.assertEqual(r.returncode, 0, r.output)
            self.assertGreater(faulted, 0)
            held = emu.store()["network_policies"].get(stack, {})
            slugs = sorted(p["slug"] for p in held.values())
            self.assertEqual(slugs, sorted("policy-%d" % i for i in range(100)))
            state = ws.state_json(env=env)["values"]["root_module"]["resources"]
            self.assertEqual(sorted(r["values"]["id"] for r in state), sorted(held))
            self.assertFalse(any(r.get("tainted") for r in state))
            plan = ws.plan_exit(env=env)
            self.assertEqual(plan.returncode, 0, plan.output)
            print("%s: %d of %d requests faulted" % (stack, faulted, len(emu.journal())))

    def test_15_percent_429(self):
        self.run_against({"kind": "status", "status": 429, "headers": {"Retry-After": "0"},
                          "probability": 0.15}, "busy-429")

    def test_3_percent_503(self):
        self.run_against({"kind": "status", "status": 503, "probability": 0.03}, "busy-503")


if __name__ == "__main__":
    unittest.main()
