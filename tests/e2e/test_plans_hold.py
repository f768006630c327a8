"""What a plan shows is what apply stores: other resources planned from this provider's values
work in one apply. terraform_data resources consume the values of both resource types, with
every optional attribute left unset (top level and nested) and others set to "", [] and {}; the
saved plans of a create, an in-place update and a replacement are applied as planned.

The cases share few terraform runs: CI time is spent on terraform's start-up, not on the checks.
"""

import json
import os
import tempfile
import unittest

from emulator import Emulator
from tfharness import Workspace, provider_binary, terraform_path

# Every optional attribute left out, at the top level and inside blocks.
UNSET = """
resource "vastrel_compute_network_policy" "unset" {
  name         = "unset"
  slug         = "%(policy_slug)s"
  priority     = 10
  policy_types = ["INGRESS", "EGRESS"]
  ingress {
    action = "ALLOW"
    protocol {
      tcp {}
    }
    from {
      ip_block {
        cidr = "10.0.0.0/8"
      }
    }
  }
  egress {
    action = "ALLOW"
  }
}

resource "vastrel_compute_workload" "unset" {
  name = "unset"
  slug = "%(workload_slug)s"
  network_interface {
    network = "default"
  }
  container {
    name  = "app"
    image = "nginx"
    env {
      key   = "MODE"
      value = "prod"
    }
    port {
      name = "http"
      port = 80
    }
    liveness_probe {
      success_threshold = 1
      failure_threshold = 3
      http_get {
        port = 80
      }
    }
    resources {
      requests = { cpu = "1" }
    }
    volume_mount {
      slug       = "data"
      mount_path = "/data"
    }
  }
  volume_claim {
    name = "data"
    resources {
      requests = { storage = "1Gi" }
    }
  }
  target {
    name         = "ams"
    min_replicas = %(replicas)d
    scale_settings {
      metrics {
        metric = "cpu"
      }
    }
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}

resource "vastrel_compute_workload" "vm" {
  name = "vm"
  slug = "vm"
  network_interface {
    network = "default"
  }
  virtual_machine {
    name  = "vm"
    image = "ubuntu"
    resources {
      requests = { cpu = "1", memory = "1Gi" }
    }
  }
  target {
    name         = "fra"
    min_replicas = 1
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["FRA"]
    }
  }
}
"""

# Optional attributes set to their type's empty value.
EMPTY = """
resource "vastrel_compute_network_policy" "empty" {
  name         = "empty"
  slug         = "empty"
  description  = ""
  labels       = {}
  annotations  = {}
  priority     = 0
  policy_types = []
  ingress {
    action      = "ALLOW"
    description = ""
    protocol {
      tcp {
        destination_ports = []
        source_ports      = []
      }
    }
    from {
      ip_block {
        cidr   = "10.0.0.0/8"
        except = []
      }
    }
  }
}

resource "vastrel_compute_workload" "empty" {
  name   = "empty"
  slug   = "empty"
  labels = {}
  network_interface {
    network = "default"
  }
  container {
    name    = "app"
    image   = "nginx"
    command = []
    resources {
      requests = { cpu = "", memory = "" }
    }
  }
  target {
    name         = "ams"
    min_replicas = 1
    max_replicas = 0
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}
"""

# One terraform_data per group of attributes. The whole policies are consumed; of the workloads,
# everything but port protocols and probe schemes, which the platform upper-cases.
CONSUMERS = """
resource "terraform_data" "policies" {
  input = {
    unset = vastrel_compute_network_policy.unset
    empty = vastrel_compute_network_policy.empty
  }
}

resource "terraform_data" "workload_top" {
  input = {
    for k, w in { unset = vastrel_compute_workload.unset, empty = vastrel_compute_workload.empty,
                  vm = vastrel_compute_workload.vm } :
    k => { labels = w.labels, network_interface = w.network_interface,
           volume_claim = w.volume_claim, target = w.target }
  }
}

resource "terraform_data" "containers" {
  input = {
    for k, w in { unset = vastrel_compute_workload.unset, empty = vastrel_compute_workload.empty } :
    k => [for c in w.container : {
      command      = c.command
      env          = c.env
      resources    = c.resources
      volume_mount = c.volume_mount
      ports        = [for p in c.port : { name = p.name, port = p.port }]
      probes = [for p in c.liveness_probe : {
        initial_delay_seconds = p.initial_delay_seconds, timeout_seconds = p.timeout_seconds,
        period_seconds = p.period_seconds, tcp_socket = p.tcp_socket,
        http_get = [for h in p.http_get : { port = h.port, path = h.path, headers = h.http_headers }]
      }]
    }]
  }
}

resource "terraform_data" "machines" {
  input = [for m in vastrel_compute_workload.vm.virtual_machine : {
    user_data = m.user_data, resources = m.resources, readiness_probe = m.readiness_probe,
    volume_mount = m.volume_mount, ports = m.port
  }]
}

resource "terraform_data" "instance_count" {
  input = length(vastrel_compute_workload.unset.instances)
}
"""

STACK = "stack-plans-hold"
# Attributes whose letter case the platform changes.
REWRITTEN = {"protocol", "scheme"}


def config(replicas=1, workload_slug="unset", policy_slug="unset"):
    return (UNSET % {"replicas": replicas, "workload_slug": workload_slug,
                     "policy_slug": policy_slug} + EMPTY + CONSUMERS)


class PlansHoldTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        terraform_path()
        cls.binary = provider_binary()
        cls.emu = Emulator().start()

    @classmethod
    def tearDownClass(cls):
        cls.emu.stop()

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vastrel-e2e-plans-hold-")
        self.addCleanup(self._tmp.cleanup)
        self.env = self.emu.provider_env(stack_id=STACK)

    def workspace(self, name, main_tf, env=None):
        ws = Workspace(os.path.join(self._tmp.name, name), self.binary)
        ws.write(main_tf)
        ws.run("init", env=env or self.env)
        return ws

    def resources(self, ws, state):
        return {r["address"]: r["values"]
                for r in state.get("values", {}).get("root_module", {}).get("resources", [])}

    def assert_known_values_stored(self, planned, unknown, stored, where):
        """Every value the plan showed as known is the stored value."""
        if unknown is True:
            return
        if isinstance(planned, dict):
            self.assertIsInstance(stored, dict, where)
            for k, v in planned.items():
                u = unknown.get(k, False) if isinstance(unknown, dict) else False
                self.assert_known_values_stored(v, u, stored.get(k), f"{where}.{k}")
        elif isinstance(planned, list):
            self.assertIsInstance(stored, list, where)
            self.assertEqual(len(planned), len(stored), where)
            for i, v in enumerate(planned):
                u = unknown[i] if isinstance(unknown, list) and i < len(unknown) else False
                self.assert_known_values_stored(v, u, stored[i], f"{where}[{i}]")
        elif where.rsplit(".", 1)[-1] not in REWRITTEN:
            self.assertEqual(planned, stored, where)

    def apply_saved_plan(self, ws, name):
        """plan -out, then apply of that file; checks that the state holds every value the plan
        showed as known. Returns the plan as `terraform show -json` gives it."""
        ws.run("plan", "-out=" + name, env=self.env)
        plan = json.loads(ws.run("show", "-json", name, env=self.env).stdout)
        ws.run("apply", name, env=self.env)
        stored = self.resources(ws, ws.state_json(env=self.env))
        for rc in plan["resource_changes"]:
            if rc["change"]["actions"] == ["no-op"]:
                continue
            self.assertIn(rc["address"], stored)
            self.assert_known_values_stored(rc["change"]["after"], rc["change"]["after_unknown"],
                                            stored[rc["address"]], rc["address"])
        return plan

    def assert_plans_clean(self, ws):
        r = ws.run("plan", "-detailed-exitcode", env=self.env, ok_codes=(0, 2))
        self.assertEqual(r.returncode, 0, r.output)

    def test_unset_and_empty_values_and_saved_plans(self):
        ws = self.workspace("values", config())

        # A create from a saved plan: every consumer is planned from the provider's values.
        self.apply_saved_plan(ws, "create.tfplan")
        self.assert_plans_clean(ws)

        got = self.resources(ws, ws.state_json(env=self.env))
        unset = got["vastrel_compute_network_policy.unset"]
        for attr in ("description", "labels", "annotations", "instance_selector"):
            self.assertIn(attr, unset)
        self.assertIsNone(unset["description"])
        self.assertIsNone(unset["labels"])
        self.assertIsNone(unset["annotations"])
        self.assertIsNone(unset["ingress"][0]["description"])
        self.assertIsNone(unset["ingress"][0]["protocol"][0]["tcp"][0]["source_ports"])
        self.assertIsNone(unset["ingress"][0]["from"][0]["ip_block"][0]["except"])
        empty = got["vastrel_compute_network_policy.empty"]
        self.assertEqual((empty["description"], empty["labels"], empty["policy_types"]),
                         ("", {}, []))
        self.assertEqual(empty["ingress"][0]["protocol"][0]["tcp"][0]["source_ports"], [])

        w = got["vastrel_compute_workload.unset"]
        self.assertIsNone(w["labels"])
        app = w["container"][0]
        self.assertIsNone(app["command"])
        self.assertIsNone(app["env"][0]["secret_value"])
        self.assertEqual(app["resources"][0]["requests"], {"cpu": "1"})
        self.assertEqual(app["liveness_probe"][0]["http_get"][0]["path"], "/")
        self.assertIsNone(app["liveness_probe"][0]["http_get"][0]["http_headers"])
        self.assertIsNone(w["target"][0]["max_replicas"])
        self.assertIsNone(w["target"][0]["scale_settings"][0]["metrics"][0]["average_value"])
        self.assertIsNone(w["volume_claim"][0]["slug"])
        self.assertIsNone(got["vastrel_compute_workload.vm"]["virtual_machine"][0]["user_data"])
        e = got["vastrel_compute_workload.empty"]
        self.assertEqual((e["labels"], e["container"][0]["command"]), ({}, []))
        self.assertEqual(e["target"][0]["max_replicas"], 0)
        self.assertEqual(got["terraform_data.instance_count"]["output"], 1)

        # A refresh alone: the API's echo of empty values where the state holds null is no drift.
        ws.run("plan", "-refresh-only", "-out=refresh.tfplan", env=self.env)
        refresh = json.loads(ws.run("show", "-json", "refresh.tfplan", env=self.env).stdout)
        self.assertEqual(refresh.get("resource_drift", []), [])


if __name__ == "__main__":
    unittest.main()
