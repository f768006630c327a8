"""What a plan shows is what apply stores: other resources planned from this provider's values
work in one apply. terraform_data resources consume the values of both resource types, with
every optional attribute left unset (top level and nested) and others set to "", [] and {}; the
saved plans of a create, an in-place update and a replacement are applied as planned.

The cases share few terraform runs: CI time is spent on terraform's start-up, not on the checks.
"""

import json
import os
import unittest

from e2ecase import EmulatorTestCase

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
  image_pull_credentials {
    docker_registry {
      username    = "robot"
      password_wo = "not stored"
    }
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

# One terraform_data per group of attributes: the whole policies, the workloads' attributes but
# `instances` (consumed through its length).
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
           volume_claim = w.volume_claim, target = w.target,
           image_pull_credentials = w.image_pull_credentials }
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
      ports        = c.port
      probes       = c.liveness_probe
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

# A workload whose values reach every kind of consumer: a module, locals built with the
# collection functions, a check block, conditions, another workload, a policy, data sources read
# after it, and terraform_data that replaces itself when the image or the ID change.
CONSUMED = """variable "tag" { default = "v1" }
variable "replicas" { default = 1 }

resource "vastrel_compute_workload" "a" {
  name        = "a-${var.tag}"
  slug        = "a"
  labels      = { tier = "web", tag = var.tag }
  annotations = { owner = "team-${var.tag}" }
  network_interface { network = "default" }
  image_pull_credentials {
    docker_registry {
      server   = "reg.example.com"
      username = "robot"
      password_wo = "pw"
    }
  }
  container {
    name    = "app"
    image   = "nginx:${var.tag}"
    command = ["run", var.tag]
    env {
      key   = "MODE"
      value = var.tag
    }
    env {
      key          = "SECRET"
      secret_value_wo = "s3"
    }
    port {
      name = "http"
      port = 80
    }
    port {
      name     = "dns"
      port     = 53
      protocol = "udp"
    }
    readiness_probe {
      success_threshold = 1
      failure_threshold = 3
      tcp_socket { port = 80 }
    }
    liveness_probe {
      success_threshold = 1
      failure_threshold = 3
      http_get {
        port         = 80
        http_headers = { X = var.tag }
      }
    }
    resources { requests = { cpu = "1", memory = "1Gi" } }
    volume_mount {
      slug       = "data"
      mount_path = "/data"
    }
  }
  volume_claim {
    name = "data"
    slug = "data"
    resources { requests = { storage = "1Gi" } }
  }
  target {
    name         = "ams"
    min_replicas = var.replicas
    max_replicas = 5
    scale_settings {
      metrics {
        metric              = "cpu"
        average_utilization = 50
      }
    }
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}

module "m" {
  source = "./mod"
  w      = vastrel_compute_workload.a
}

locals {
  ports      = flatten([for c in vastrel_compute_workload.a.container : [for p in c.port : "${c.name}:${p.name}:${p.port}/${p.protocol}"]])
  merged     = merge(vastrel_compute_workload.a.labels, { id = vastrel_compute_workload.a.id })
  tier       = lookup(vastrel_compute_workload.a.labels, "tier", "none")
  first_ip   = try(vastrel_compute_workload.a.instances[0].ip_address, "none")
  ext        = coalesce(try(vastrel_compute_workload.a.instances[0].external_ip_address, ""), "no-ext")
  vm         = one(vastrel_compute_workload.a.virtual_machine)
  selectors  = toset(flatten([for t in vastrel_compute_workload.a.target : [for s in t.selector : s.values]]))
  blob       = jsonencode(vastrel_compute_workload.a)
  inst_names = [for i in vastrel_compute_workload.a.instances : i.name]
}

resource "terraform_data" "c" {
  input = {
    ports = local.ports, merged = local.merged, tier = local.tier, first_ip = local.first_ip,
    ext = local.ext, vm = local.vm, selectors = local.selectors, blob = local.blob,
    inst = local.inst_names, mod = module.m.summary,
    instcont = [for i in vastrel_compute_workload.a.instances : [for c in i.container : [c.image, c.port, c.env, c.resources, c.liveness_probe]]]
  }
  triggers_replace = [vastrel_compute_workload.a.container[0].image, vastrel_compute_workload.a.id]
  lifecycle {
    precondition {
      condition     = length(vastrel_compute_workload.a.instances) >= 1
      error_message = "no instances"
    }
    postcondition {
      condition     = self.output.tier == "web"
      error_message = "bad tier"
    }
  }
}

check "inst" {
  assert {
    condition     = alltrue([for i in vastrel_compute_workload.a.instances : i.phase != ""])
    error_message = "phase empty"
  }
}

resource "vastrel_compute_workload" "b" {
  name   = "b"
  slug   = "b"
  labels = merge(vastrel_compute_workload.a.labels, { peer = vastrel_compute_workload.a.id })
  network_interface { network = vastrel_compute_workload.a.network_interface[0].network }
  dynamic "container" {
    for_each = vastrel_compute_workload.a.container
    content {
      name  = container.value.name
      image = container.value.image
      dynamic "port" {
        for_each = container.value.port
        content {
          name     = port.value.name
          port     = port.value.port
          protocol = port.value.protocol
        }
      }
      resources { requests = container.value.resources[0].requests }
    }
  }
  dynamic "target" {
    for_each = vastrel_compute_workload.a.target
    content {
      name         = target.value.name
      min_replicas = target.value.min_replicas
      selector {
        key      = target.value.selector[0].key
        operator = target.value.selector[0].operator
        values   = target.value.selector[0].values
      }
    }
  }
  lifecycle {
    postcondition {
      condition     = self.labels["peer"] == vastrel_compute_workload.a.id
      error_message = "peer"
    }
  }
}

resource "vastrel_compute_network_policy" "p" {
  name         = "p-${vastrel_compute_workload.a.name}"
  slug         = "p"
  labels       = vastrel_compute_workload.a.labels
  priority     = vastrel_compute_workload.a.target[0].min_replicas
  policy_types = ["INGRESS"]
  instance_selector {
    key      = "workload"
    operator = "In"
    values   = [vastrel_compute_workload.a.id, vastrel_compute_workload.b.id]
  }
  dynamic "ingress" {
    for_each = toset(local.ports)
    content {
      action      = "ALLOW"
      description = ingress.value
      protocol {
        tcp { destination_ports = [split("/", split(":", ingress.value)[2])[0]] }
      }
    }
  }
}

data "vastrel_compute_workload" "a" {
  slug       = vastrel_compute_workload.a.slug
  depends_on = [vastrel_compute_workload.a]
}
data "vastrel_compute_network_policy" "p" {
  id         = vastrel_compute_network_policy.p.id
  depends_on = [vastrel_compute_network_policy.p]
}

resource "terraform_data" "ds" {
  input = {
    labels = data.vastrel_compute_workload.a.labels
    cont   = data.vastrel_compute_workload.a.container[0].image
    inst   = length(data.vastrel_compute_workload.a.instances)
    pol    = data.vastrel_compute_network_policy.p.ingress
  }
}

output "a_id" { value = vastrel_compute_workload.a.id }
output "ports" { value = local.ports }
output "mod" { value = module.m.summary }
output "inst" { value = vastrel_compute_workload.a.instances[*].ip_address }
output "ds_inst" { value = data.vastrel_compute_workload.a.instances[*].name }
"""

SUMMARY_MODULE = """variable "w" {}
output "summary" {
  value = {
    id      = var.w.id
    slug    = var.w.slug
    images  = [for c in var.w.container : c.image]
    targets = { for t in var.w.target : t.name => t.min_replicas }
    ann     = var.w.annotations
    creds   = [for c in var.w.image_pull_credentials : c.docker_registry[0].server]
    claims  = var.w.volume_claim
  }
}
"""

STACK = "stack-plans-hold"


def config(replicas=1, workload_slug="unset", policy_slug="unset"):
    return (UNSET % {"replicas": replicas, "workload_slug": workload_slug,
                     "policy_slug": policy_slug} + EMPTY + CONSUMERS)


class PlansHoldTest(EmulatorTestCase):
    def setUp(self):
        self.temp_dir("vastrel-e2e-plans-hold-")
        self.env = self.emu.provider_env(stack_id=STACK)

    def workspace(self, name, main_tf, env=None):
        return self.init_workspace(name, main_tf, env or self.env)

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
        else:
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
        self.assert_no_changes(ws, env=self.env)

    def test_unset_and_empty_values_and_saved_plans(self):
        ws = self.workspace("values", config())

        # A create from a saved plan: every consumer is planned from the provider's values.
        self.apply_saved_plan(ws, "create.tfplan")
        self.assert_plans_clean(ws)
        # A refresh that finds nothing new leaves nothing to apply either. The workload with a
        # docker registry is left out: its object holds several sensitive attributes, whose
        # stored order the host picks afresh on each run, so there a change is down to chance.
        targets = ["-target=vastrel_compute_network_policy.unset",
                   "-target=vastrel_compute_network_policy.empty",
                   "-target=vastrel_compute_workload.vm", "-target=vastrel_compute_workload.empty"]
        self.assert_no_changes(ws, "-refresh-only", *targets, env=self.env)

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
        registry = w["image_pull_credentials"][0]["docker_registry"][0]
        self.assertEqual((registry["server"], registry["email"]), (None, None))
        self.assertIsNone(got["vastrel_compute_workload.vm"]["virtual_machine"][0]["user_data"])
        e = got["vastrel_compute_workload.empty"]
        self.assertEqual((e["labels"], e["container"][0]["command"]), ({}, []))
        self.assertEqual(e["target"][0]["max_replicas"], 0)
        self.assertEqual(got["terraform_data.instance_count"]["output"], 1)

        # A refresh alone: the API's echo of empty values where the state holds null is no drift.
        ws.run("plan", "-refresh-only", "-out=refresh.tfplan", env=self.env)
        refresh = json.loads(ws.run("show", "-json", "refresh.tfplan", env=self.env).stdout)
        self.assertEqual(refresh.get("resource_drift", []), [])

        # An in-place update keeps the stored instances in its plan and its apply; the next
        # refresh finds the new ones, and the count built from them follows in that apply.
        ws.write(config(replicas=2))
        plan = self.apply_saved_plan(ws, "update.tfplan")
        changes = {rc["address"]: rc["change"] for rc in plan["resource_changes"]}
        self.assertEqual(changes["vastrel_compute_workload.unset"]["actions"], ["update"])
        self.assertNotIn("instances", changes["vastrel_compute_workload.unset"]["after_unknown"])
        self.assertEqual(changes["vastrel_compute_workload.vm"]["actions"], ["no-op"])
        self.assertEqual(changes["terraform_data.instance_count"]["actions"], ["no-op"])
        got = self.resources(ws, ws.state_json(env=self.env))
        self.assertEqual(len(got["vastrel_compute_workload.unset"]["instances"]), 1)
        self.apply_saved_plan(ws, "follow.tfplan")
        got = self.resources(ws, ws.state_json(env=self.env))
        self.assertEqual(len(got["vastrel_compute_workload.unset"]["instances"]), 2)
        self.assertEqual(got["terraform_data.instance_count"]["output"], 2)
        self.assert_plans_clean(ws)

        # A replacement of each resource type, from a saved plan.
        ws.write(config(replicas=2, workload_slug="unset-2", policy_slug="unset-2"))
        plan = self.apply_saved_plan(ws, "replace.tfplan")
        actions = {rc["address"]: rc["change"]["actions"] for rc in plan["resource_changes"]}
        self.assertEqual(actions["vastrel_compute_workload.unset"], ["delete", "create"])
        self.assertEqual(actions["vastrel_compute_network_policy.unset"], ["delete", "create"])
        self.assert_plans_clean(ws)

    def test_configured_annotations_hold_beside_the_platforms_own(self):
        # The platform adds an annotation of its own at create and keeps it through updates:
        # values built from `annotations` must hold through both, with some entries unknown.
        main_tf = """
resource "terraform_data" "owner" {
  input = %(owner)s
}

resource "vastrel_compute_workload" "w" {
  name        = "annotated"
  slug        = "annotated"
  annotations = %(annotations)s
  network_interface {
    network = "default"
  }
  container {
    name  = "app"
    image = "nginx"
    resources {
      requests = { cpu = "1" }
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

resource "terraform_data" "annotations" {
  input = vastrel_compute_workload.w.annotations
}
"""
        anycast = "anycast.platform.vastrel.cloud/subnets"

        def step(owner, annotations):
            ws.write(main_tf % {"owner": json.dumps(owner), "annotations": annotations})
            ws.apply(env=self.env)
            got = self.resources(ws, ws.state_json(env=self.env))
            stored = got["vastrel_compute_workload.w"]["annotations"]
            self.assertEqual(got["terraform_data.annotations"]["output"], stored)
            self.assert_plans_clean(ws)
            return stored

        ws = self.workspace("annotations", "")
        # A configuration generated from an import holds the platform's own entry: it is not
        # sent to a new workload, whose entry the platform sets.
        created = step("a", '{ team = "core", owner = terraform_data.owner.output, '
                            '"%s" = "10.0.0.0/24" }' % anycast)
        self.assertEqual({k: v for k, v in created.items() if k != anycast},
                         {"team": "core", "owner": "a"})
        self.assertNotEqual(created.get(anycast, "10.0.0.0/24"), "10.0.0.0/24")
        posts = [e for e in self.emu.requests(method="POST", path=r"/workloads$")
                 if "/stacks/%s/" % STACK in e["path"]]
        sent = json.loads(posts[-1]["body"])["workload"]["metadata"]["annotations"]
        self.assertEqual(sent, {"team": "core", "owner": "a"})
        for owner, annotations, want in [
                ("b", '{ team = "ops", owner = terraform_data.owner.output }',
                 {"team": "ops", "owner": "b"}),
                ("b", "{}", {})]:
            with self.subTest(annotations=annotations):
                stored = step(owner, annotations)
                self.assertEqual(stored, {**want, anycast: created[anycast]})

    def test_map_entries_and_list_elements_set_to_null_hold(self):
        # A map entry or list element given as null (an optional value left out upstream) is sent
        # as "" and read back so; the state keeps the null that the plan showed, through a create
        # and an update.
        main_tf = """
resource "vastrel_compute_network_policy" "p" {
  name         = "%(name)s"
  slug         = "nulls"
  priority     = 1
  policy_types = ["INGRESS"]
  labels       = { a = null, b = "" }
  annotations  = { c = null }
}

resource "vastrel_compute_workload" "w" {
  name        = "%(name)s"
  slug        = "nulls"
  labels      = { a = null }
  annotations = { c = null, team = "%(name)s" }
  network_interface {
    network = "default"
  }
  container {
    name    = "app"
    image   = "nginx"
    command = ["echo", null]
    resources {
      requests = { cpu = "1", memory = null }
    }
    liveness_probe {
      success_threshold = 1
      failure_threshold = 1
      http_get {
        port         = 80
        http_headers = { X = null }
      }
    }
  }
  target {
    name         = "ams"
    min_replicas = 1
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS", null]
    }
  }
}

resource "terraform_data" "maps" {
  input = [vastrel_compute_network_policy.p.labels, vastrel_compute_network_policy.p.annotations,
           vastrel_compute_workload.w.labels, vastrel_compute_workload.w.annotations,
           vastrel_compute_workload.w.container, vastrel_compute_workload.w.target]
}
"""
        ws = self.workspace("nulls", main_tf % {"name": "one"})
        self.apply_saved_plan(ws, "create.tfplan")
        self.assert_plans_clean(ws)
        ws.write(main_tf % {"name": "two"})
        self.apply_saved_plan(ws, "update.tfplan")
        self.assert_plans_clean(ws)
        got = self.resources(ws, ws.state_json(env=self.env))
        self.assertEqual(got["vastrel_compute_network_policy.p"]["labels"], {"a": None, "b": ""})
        w = got["vastrel_compute_workload.w"]
        self.assertEqual(w["container"][0]["resources"][0]["requests"],
                         {"cpu": "1", "memory": None})
        self.assertEqual((w["annotations"]["c"], w["annotations"]["team"]), (None, "two"))
        self.assertEqual(w["container"][0]["command"], ["echo", None])

    def test_consumers_hold_through_updates_drift_and_stale_saved_plans(self):
        ws = self.workspace("consumers", "")
        os.makedirs(os.path.join(ws.dir, "mod"), exist_ok=True)
        ws.write(SUMMARY_MODULE, filename="mod/main.tf")
        ws.write(CONSUMED)
        ws.run("init", env=self.env)
        v2 = ["-var=tag=v2", "-var=replicas=2"]

        ws.apply(env=self.env)
        self.assert_plans_clean(ws)
        # An update of what the consumers read, in the same apply as they are.
        ws.run("plan", "-out=update.tfplan", *v2, env=self.env)
        r = ws.run("apply", "update.tfplan", env=self.env)
        self.assertIn("terraform_data.c: Creation complete", r.output)  # replaced: a new image
        # The update keeps the stored instances; the next apply gives their consumers the new.
        ws.apply(*v2, env=self.env)
        self.assert_no_changes(ws, *v2, env=self.env)
        got = self.resources(ws, ws.state_json(env=self.env))
        workload = got["vastrel_compute_workload.a"]
        summary = got["terraform_data.c"]["output"]["mod"]
        self.assertEqual((summary["id"], summary["images"], summary["targets"]),
                         (workload["id"], ["nginx:v2"], {"ams": 2}))
        self.assertEqual(got["terraform_data.ds"]["output"]["inst"], 2)
        self.assertEqual(got["vastrel_compute_network_policy.p"]["priority"], 2)

        # Drift outside Terraform: the refresh shows it to the consumers, the apply settles it.
        path = "/workload/v1/stacks/%s/workloads/%s" % (STACK, workload["id"])

        def drift(tier, image, instances):
            status, body = self.emu.api("GET", path)
            self.assertEqual(status, 200, body)
            w = body["workload"]
            w["metadata"]["labels"]["tier"] = tier
            w["spec"]["containers"]["app"]["image"] = image
            w["spec"]["containers"]["app"].pop("env")  # unchanged, and sent without secrets
            self.assertEqual(self.emu.api("PATCH", path, {"workload": w})[0], 200)
            self.emu.set_instance_count(workload["id"], instances, stack_id=STACK)

        drift("db", "nginx:drift", 3)
        r = ws.run("plan", "-refresh-only", *v2, env=self.env)
        text = " ".join(r.output.split())
        self.assertIn('~ "tier" = "web" -> "db"', text)
        self.assertIn('"nginx:v2" -> "nginx:drift"', text)
        # A plan made now and applied after a second drift: the apply still holds to the plan.
        ws.run("plan", "-out=stale.tfplan", *v2, env=self.env)
        drift("cache", "nginx:drift2", 1)
        ws.run("apply", "stale.tfplan", env=self.env)
        ws.apply(*v2, env=self.env)
        self.assert_no_changes(ws, *v2, env=self.env)
        got = self.resources(ws, ws.state_json(env=self.env))
        self.assertEqual(got["vastrel_compute_workload.b"]["labels"]["tier"], "web")
        self.assertEqual(got["terraform_data.c"]["output"]["tier"], "web")
        self.assertEqual(len(got["vastrel_compute_workload.a"]["instances"]), 1)
        ds = got["terraform_data.ds"]["output"]
        self.assertEqual((ds["cont"], ds["inst"]), ("nginx:v2", 1))

    def test_provider_settings_from_other_resources(self):
        # The stack and the base URL come only from terraform_data outputs: unknown in the plan
        # of the first apply, known in every plan after it.
        env = {**self.env, "VASTREL_STACK_ID": "", "VASTREL_BASE_URL": ""}
        settings = """
resource "terraform_data" "settings" {
  input = { stack_id = %s, base_url = %s }
}
provider "vastrel" {
  stack_id = terraform_data.settings.output.stack_id
  base_url = terraform_data.settings.output.base_url
}
resource "vastrel_compute_network_policy" "p" {
  name         = "p"
  slug         = "p"
  priority     = 1
  policy_types = ["INGRESS"]
}
"""

        def main_tf(stack, base_url):
            return settings % (json.dumps(stack), json.dumps(base_url))

        ws = self.workspace("settings", main_tf("stack-from-data", self.emu.base_url), env=env)
        r = ws.run("plan", env=env)
        self.assertIn("vastrel_compute_network_policy.p will be created", r.output)
        ws.apply(env=env)
        self.assertEqual(len(self.emu.store()["network_policies"]["stack-from-data"]), 1)
        self.assert_no_changes(ws, env=env)

        # Settings unknown again while the policy exists: the refresh keeps its stored state and
        # says so once, naming the settings; the apply then configures with the known values.
        ws.write(main_tf("stack-from-data", self.emu.base_url + "/v1"))
        r = ws.apply(env=env)
        text = " ".join(r.output.split())
        self.assertEqual(text.count("Warning: Provider settings not known yet"), 1, r.output)
        self.assertIn("The provider settings base_url and stack_id are only known after apply, "
                      "so this object was not read from the API: the plan uses its stored "
                      "state.", text)
        self.assert_no_changes(ws, env=env)

        # A value that fails a check still fails with its text: at apply when it was unknown in
        # the plan, at plan when it is known.
        ws.write(main_tf("stack-from-data", self.emu.base_url + "/"))
        r = ws.apply(env=env, check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        self.assertIn("terraform_data.settings: Modifications complete", r.output)
        self.assertIn("unable to validate configuration: base_url must not end in a trailing "
                      "slash", " ".join(r.output.split()))
        r = ws.run("plan", env=env, check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        self.assertIn("unable to validate configuration: base_url must not end in a trailing "
                      "slash", " ".join(r.output.split()))


if __name__ == "__main__":
    unittest.main()
