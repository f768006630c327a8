"""Interrupted and wide runs against the real terraform. A Ctrl-C to terraform's process group in
the middle of an apply or a destroy of many objects, every answer of the emulator delayed:
terraform must stop once the operations under way have ended, its state must hold exactly what
the API holds (nothing created and forgotten, nothing twice, nothing deleted and kept), and the
next run must finish the job. A run at -parallelism=50 must reuse its connections."""

import os
import signal
import time
import unittest

from e2ecase import EmulatorTestCase

STACK = "interrupts"
POLICIES, WORKLOADS = 12, 8

CONFIG = """
resource "vastrel_compute_network_policy" "p" {
  count        = %(policies)d
  name         = "policy ${count.index}"
  slug         = "policy-${count.index}"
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

resource "vastrel_compute_workload" "w" {
  count = %(workloads)d
  name  = "web ${count.index}"
  slug  = "web-${count.index}"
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

TYPES = {"vastrel_compute_network_policy": "network_policies",
         "vastrel_compute_workload": "workloads"}


class InterruptTest(EmulatorTestCase):

    def setUp(self):
        self.fresh_workspace("interrupts-")
        self.env = self.settings_env(STACK)

    def remote(self):
        """IDs the emulator holds in the stack, by store key."""
        store = self.emu.store()
        return {key: sorted(store.get(key, {}).get(STACK, {})) for key in TYPES.values()}

    def stored(self):
        """IDs in terraform's state, by store key (duplicates kept)."""
        ids = {key: [] for key in TYPES.values()}
        state = self.ws.state_json(env=self.env)
        for r in state.get("values", {}).get("root_module", {}).get("resources", []):
            ids[TYPES[r["type"]]].append(r["values"]["id"])
        return {key: sorted(v) for key, v in ids.items()}

    def count(self):
        return sum(len(v) for v in self.remote().values())

    def interrupt(self, *args, when):
        """Starts `terraform <args>`, sends Ctrl-C to its process group once `when()` holds, and
        returns (exit status, output, seconds from the Ctrl-C to the exit)."""
        proc = self.ws.start(*args, env=self.env)
        try:
            deadline = time.monotonic() + 120
            while not when() and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIsNone(proc.poll(), "terraform ended before the Ctrl-C")
            sent = time.monotonic()
            os.killpg(proc.pid, signal.SIGINT)
            out, err = proc.communicate(timeout=120)
            return proc.returncode, out + err, time.monotonic() - sent
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()

    def test_interrupted_apply_and_destroy_keep_state_and_api_in_step(self):
        total = POLICIES + WORKLOADS
        self.ws.write(CONFIG % {"policies": POLICIES, "workloads": WORKLOADS})
        self.ws.run("init")
        # Each create is three answers (create, read, instances), each 0.3 s late; five at a time,
        # so that the Ctrl-C after the first object lands leaves most of the work undone.
        self.emu.set_latency(300)

        steps = (
            ("apply", ("apply", "-auto-approve", "-parallelism=5"), lambda: self.count() >= 1, 0),
            ("destroy", ("destroy", "-auto-approve", "-parallelism=5"),
             lambda: self.count() < total, total),
        )
        for name, args, when, before in steps:
            with self.subTest(name):
                if before:
                    self.assertEqual(self.count(), before)
                code, output, stopping = self.interrupt(*args, when=when)
                self.assertNotEqual(code, 0, output)
                self.assertIn("Interrupt received", output)
                for marker in ("plugin crashed", "panic:", "Plugin did not respond",
                               "inconsistent result"):
                    self.assertNotIn(marker, output)
                # Only the operations under way finish, each a second or so.
                self.assertLess(stopping, 30, output)
                self.assertTrue(0 < self.count() < total, self.remote())
                self.assertEqual(self.stored(), self.remote(), output)

                # The next run finishes the job.
                self.ws.run(*args, env=self.env)
                self.assertEqual(self.count(), total if name == "apply" else 0)
                self.assertEqual(self.stored(), self.remote())
                if name == "apply":
                    self.assert_no_changes(self.ws, env=self.env)

    def test_wide_parallelism_reuses_connections(self):
        self.ws.write(CONFIG % {"policies": 60, "workloads": 20})
        self.ws.run("init")
        self.emu.set_latency(50)
        cases = (("apply", ("apply", "-auto-approve", "-parallelism=50"), 50),
                 ("plan", ("plan", "-detailed-exitcode", "-parallelism=50"), 50),
                 ("plan, one at a time", ("plan", "-detailed-exitcode", "-parallelism=1"), 1))
        for name, args, width in cases:
            with self.subTest(name):
                before = self.emu.stats()
                self.ws.run(*args, env=self.env)
                after = self.emu.stats()
                used = after["api_connections"] - before["api_connections"]
                # One connection per operation running at once and one for the token, give or
                # take some: on a loaded two-core machine a plan of 50 at once was seen opening 63,
                # as connections that time out or are dropped get replaced. A connection per
                # request would be one for each of the plan's 101 requests, and hundreds in apply.
                self.assertLessEqual(used, width + 20, (before, after))
                self.assertEqual(after["token_requests"] - before["token_requests"], 1)
        self.assertEqual(self.stored(), self.remote())
        self.assertEqual(self.count(), 80)


if __name__ == "__main__":
    unittest.main()
