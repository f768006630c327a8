"""End-to-end tests of vastrel_compute_workload: the real terraform against the local emulator.

One emulator serves the whole class; every test works in its own temporary directory and its
own stack, so tests do not see each other's workloads or journal entries.
"""

import base64
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from e2ecase import EmulatorTestCase  # noqa: E402

ADDRESS = "vastrel_compute_workload.w"

CONTAINER_WORKLOAD = """
resource "vastrel_compute_workload" "w" {
  name   = "%(name)s"
  slug   = "%(slug)s"
  labels = { team = "edge" }

  network_interface {
    network = "default"
  }

  container {
    name    = "app"
    image   = "nginx:1.25"
    command = ["nginx", "-g", "daemon off;"]
    port {
      name = "http"
      port = 80
    }
    port {
      name     = "admin"
      port     = 8080
      protocol = "tcp"
    }
    env {
      key   = "MODE"
      value = "prod"
    }
    env {
      key   = "LEVEL"
      value = "info"
    }
    resources {
      requests = { cpu = "1", memory = "1Gi" }
    }
    liveness_probe {
      success_threshold = 1
      failure_threshold = 3
      http_get {
        port = 80
      }
    }
  }
%(extra)s
  target {
    name         = "ams"
    min_replicas = 2
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}
"""

SIDECAR = """
  container {
    name  = "sidecar"
    image = "busybox"
    resources {
      requests = { cpu = "100m", memory = "64Mi" }
    }
  }
"""

# Only the kept parts of CONTAINER_WORKLOAD: the second port, the second variable, the probe and
# the sidecar are gone.
TRIMMED_WORKLOAD = """
resource "vastrel_compute_workload" "w" {
  name = "%(name)s"
  slug = "%(slug)s"
  labels = { team = "edge" }
  network_interface {
    network = "default"
  }
  container {
    name    = "app"
    image   = "nginx:1.25"
    command = ["nginx", "-g", "daemon off;"]
    port {
      name = "http"
      port = 80
    }
    env {
      key   = "MODE"
      value = "prod"
    }
    resources {
      requests = { cpu = "1", memory = "1Gi" }
    }
  }
  target {
    name         = "ams"
    min_replicas = 2
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}
"""

VM_WORKLOAD = """
resource "vastrel_compute_workload" "w" {
  name = "vm"
  slug = "%(slug)s"
  network_interface {
    network = "default"
  }
  virtual_machine {
    name      = "vm"
    image     = "ubuntu:22.04"
    user_data = "#cloud-config\\nruncmd: [echo hi]\\n"
    port {
      name     = "ssh"
      port     = 22
      protocol = "tcp"
    }
    readiness_probe {
      success_threshold = 1
      failure_threshold = 2
      tcp_socket {
        port = 22
      }
    }
    resources {
      requests = { cpu = "2", memory = "4Gi" }
    }
  }
  target {
    name         = "fra"
    min_replicas = 1
    max_replicas = 3
    scale_settings {
      metrics {
        metric              = "cpu"
        average_utilization = 60
      }
    }
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["FRA"]
    }
  }
}
"""


class WorkloadTest(EmulatorTestCase):
    def setUp(self):
        self.temp_dir("vastrel-e2e-workload-")
        self.stack = "stack-" + self.id().rsplit(".", 1)[-1].replace("_", "-")
        self.env = self.emu.provider_env(stack_id=self.stack)

    # ------------------------------------------------------------------------------- helpers

    def workspace(self, config, name="ws"):
        return self.init_workspace(name, config, self.env)

    def apply(self, ws, **kw):
        return ws.apply(env=self.env, **kw)

    def plan_exit(self, ws):
        r = ws.plan_exit(env=self.env)
        return r.returncode, r.output

    def values(self, ws):
        r = ws.resource(ADDRESS, env=self.env)
        self.assertIsNotNone(r, "no %s in state" % ADDRESS)
        return r["values"]

    def calls(self, method, path_regex):
        """Journal entries of this test's stack."""
        return [e for e in self.emu.requests(method=method, path=path_regex)
                if "/stacks/%s/" % self.stack in e["path"]]

    def container_config(self, name="web", slug="web", extra=""):
        return CONTAINER_WORKLOAD % {"name": name, "slug": slug, "extra": extra}

    # ------------------------------------------------------------------------------- cases

    def test_container_workload_round_trip_plans_clean(self):
        ws = self.workspace(self.container_config())
        # An output over the computed instances is known only after the create, and then stable.
        with open(os.path.join(ws.dir, "outputs.tf"), "w") as f:
            f.write('output "instances" {\n  value = [for i in %s.instances : i.name]\n}\n'
                    % ADDRESS)
        r = self.apply(ws)
        self.assertIn("instances = (known after apply)", r.output)

        posts = self.calls("POST", r"/workloads$")
        self.assertEqual(len(posts), 1)
        sent = json.loads(posts[0]["body"])["workload"]
        app = sent["spec"]["containers"]["app"]
        self.assertEqual(app["ports"]["admin"], {"port": 8080, "protocol": "TCP"})
        self.assertEqual(app["livenessProbe"]["httpGet"]["scheme"], "HTTP")
        self.assertEqual(app["livenessProbe"]["httpGet"]["path"], "/")
        self.assertEqual(app["livenessProbe"]["timeoutSeconds"], 10)
        self.assertEqual(sent["targets"]["ams"]["spec"]["deploymentScope"], "cityCode")

        v = self.values(ws)
        self.assertTrue(v["id"])
        container = v["container"][0]
        self.assertEqual([p["name"] for p in container["port"]], ["http", "admin"])
        self.assertEqual([e["key"] for e in container["env"]], ["MODE", "LEVEL"])
        self.assertEqual(container["resources"][0]["requests"], {"cpu": "1", "memory": "1Gi"})
        self.assertEqual(len(v["instances"]), 2)
        self.assertIn("anycast.platform.vastrel.cloud/subnets", v["annotations"])
        outputs = json.loads(ws.run("output", "-json", env=self.env).stdout)
        self.assertEqual(outputs["instances"]["value"], [i["name"] for i in v["instances"]])

        self.assert_no_changes(ws, env=self.env)

    def test_whole_numbers_outside_32_bits_fail_the_plan(self):
        """The API holds these numbers in 32 bits. A wider one is refused at plan time, naming the
        attribute, rather than sent wrapped round: a port of 4294967376 would reach the API as 80,
        and the plan would never settle."""
        config = (self.container_config()
                  .replace("port     = 8080", "port     = 4294967376")
                  .replace("failure_threshold = 3", "failure_threshold = 3000000000")
                  .replace("min_replicas = 2", "min_replicas = -2147483649"))
        ws = self.workspace(config)
        r = ws.run("plan", env=self.env, check=False)
        self.assertEqual(r.returncode, 1, r.output)
        for key, limits, value in (
                ("container.0.port.1.port", "1 - 65535", "4294967376"),
                ("container.0.liveness_probe.0.failure_threshold", "1 - 2147483647", "3000000000"),
                ("target.0.min_replicas", "0 - 2147483647", "-2147483649")):
            self.assertIn("expected %s to be in the range (%s), got %s" % (key, limits, value),
                          r.output)
        self.assertEqual(self.calls("POST", ".*"), [])

    def test_duplicate_names_within_a_list_fail_the_plan(self):
        """Blocks are matched to the API's entries by name, and the API keeps one entry per name:
        a second block with the same name would be lost at the API, and the plan would show it
        again after every apply. The plan refuses it, naming the list, the name and both
        elements; a repeated name in another container's list is no duplicate."""
        second_port = 'name     = "admin"'
        second_env = 'key   = "LEVEL"'
        scaled_target = """min_replicas = 2
    scale_settings {
      metrics {
        metric = "cpu"
      }
      metrics {
        metric = "cpu"
      }
    }"""
        cases = [
            ("container", SIDECAR.replace('"sidecar"', '"app"'), "container", "name", "app"),
            ("port", None, "container.0.port", "name", "http"),
            ("env", None, "container.0.env", "key", "MODE"),
            ("target", None, "target", "name", "ams"),
            ("metric", None, "target.0.scale_settings.0.metrics", "metric", "cpu"),
        ]
        for what, extra, path, key, value in cases:
            with self.subTest(what):
                config = self.container_config(extra=extra or "")
                if what == "port":
                    config = config.replace(second_port, 'name     = "http"')
                elif what == "env":
                    config = config.replace(second_env, 'key   = "MODE"')
                elif what == "target":
                    config = config.replace("  target {", "  target {\n    name = \"ams\"\n"
                                            "    min_replicas = 1\n    selector {\n"
                                            "      key = \"cityCode\"\n"
                                            "      operator = \"In\"\n"
                                            "      values = [\"FRA\"]\n    }\n  }\n"
                                            "  target {", 1)
                elif what == "metric":
                    config = config.replace("min_replicas = 2", scaled_target)
                ws = self.workspace(config, name=what)
                r = ws.run("plan", env=self.env, check=False)
                self.assertEqual(r.returncode, 1, r.output)
                self.assertIn('%s: elements 0 and 1 both have %s "%s"; each %s must be unique '
                              'within the list' % (path, key, value, key),
                              " ".join(r.output.split()))
        self.assertEqual(self.calls("POST", ".*"), [])

        # The same port and variable names in two containers are allowed.
        sidecar = SIDECAR.replace("    resources {", """    port {
      name = "http"
      port = 81
    }
    env {
      key   = "MODE"
      value = "side"
    }
    resources {""")
        ws = self.workspace(self.container_config(extra=sidecar), name="apart")
        self.apply(ws)
        self.assert_no_changes(ws, env=self.env)

    def test_virtual_machine_workload(self):
        ws = self.workspace(VM_WORKLOAD % {"slug": "vm"})
        self.apply(ws)
        sent = json.loads(self.calls("POST", r"/workloads$")[0]["body"])["workload"]
        vm = sent["spec"]["virtualMachines"]["vm"]
        self.assertEqual(base64.b64decode(vm["userData"]).decode(),
                         "#cloud-config\nruncmd: [echo hi]\n")
        self.assertNotIn("containers", sent["spec"])
        metrics = sent["targets"]["fra"]["spec"]["deployments"]["scaleSettings"]["metrics"]
        self.assertEqual(metrics, [{"averageUtilization": 60, "metric": "cpu"}])

        v = self.values(ws)
        self.assertEqual(v["virtual_machine"][0]["user_data"], "#cloud-config\nruncmd: [echo hi]\n")
        self.assertEqual(v["container"], [])
        self.assertEqual(len(v["instances"]), 1)
        self.assertEqual(len(v["instances"][0]["virtual_machine"]), 1)
        self.assert_no_changes(ws, env=self.env)

    def test_name_change_updates_in_place(self):
        ws = self.workspace(self.container_config())
        self.apply(ws)
        first_id = self.values(ws)["id"]
        ws.write(self.container_config(name="web-renamed"))
        r = ws.run("plan", env=self.env)
        self.assertIn("1 to change, 0 to destroy", r.output)
        self.apply(ws)
        v = self.values(ws)
        self.assertEqual(v["id"], first_id)
        self.assertEqual(v["name"], "web-renamed")
        patches = self.calls("PATCH", r"/workloads/")
        self.assertEqual(len(patches), 1)
        self.assertEqual(json.loads(patches[0]["body"])["workload"]["name"], "web-renamed")

    def test_removals_reach_the_api_as_markers(self):
        ws = self.workspace(self.container_config(extra=SIDECAR))
        self.apply(ws)
        ws.write(TRIMMED_WORKLOAD % {"name": "web", "slug": "web"})
        self.apply(ws)

        patch = json.loads(self.calls("PATCH", r"/workloads/")[-1]["body"])["workload"]
        containers = patch["spec"]["containers"]
        self.assertEqual(containers["sidecar"], {"command": None, "volumeMounts": None})
        app = containers["app"]
        self.assertEqual(app["ports"]["admin"], {})
        self.assertEqual(app["ports"]["http"], {"port": 80, "protocol": "TCP"})
        self.assertEqual(app["env"]["LEVEL"], {})
        self.assertEqual(app["env"]["MODE"], {"value": "prod"})
        self.assertEqual(app["livenessProbe"], {})
        self.assertNotIn("readinessProbe", app)

        v = self.values(ws)
        self.assertEqual([c["name"] for c in v["container"]], ["app"])
        self.assertEqual([p["name"] for p in v["container"][0]["port"]], ["http"])
        self.assertEqual(v["container"][0]["liveness_probe"], [])
        self.assert_no_changes(ws, env=self.env)

    def test_removals_follow_a_container_that_moved_or_left_behind_the_hosts_back(self):
        def config(order, trimmed=False):
            a = {"ports": [("p1", 1)] + ([] if trimmed else [("p2", 2)]),
                 "env": [("E1", "1")] + ([] if trimmed else [("E2", "2")]),
                 "probe": not trimmed}
            b = {"ports": [("q1", 11)], "env": [("F1", "1")], "probe": False}
            blocks = []
            for name in order:
                c = {"a": a, "b": b}[name]
                body = "".join('    port {\n      name = "%s"\n      port = %d\n    }\n' % p
                               for p in c["ports"])
                body += "".join('    env {\n      key   = "%s"\n      value = "%s"\n    }\n' % e
                                for e in c["env"])
                if c["probe"]:
                    body += ("    liveness_probe {\n      success_threshold = 1\n"
                             "      failure_threshold = 3\n      tcp_socket {\n        port = 1\n"
                             "      }\n    }\n")
                blocks.append('  container {\n    name  = "%s"\n    image = "busybox"\n%s'
                              '    resources {\n      requests = { cpu = "1", memory = "1Gi" }\n'
                              '    }\n  }\n' % (name, body))
            return TRIMMED_WORKLOAD.split("  container {")[0] % {
                "name": "web", "slug": "web"} + "".join(blocks) + (
                "  target {" + TRIMMED_WORKLOAD.split("  target {")[1])

        ws = self.workspace(config("ab"))
        self.apply(ws)
        wid = self.values(ws)["id"]

        # a moves behind b and loses a port, a variable and its probe in the same edit: what a
        # lost is removed although b now holds a's old position.
        ws.write(config("ba", trimmed=True))
        self.apply(ws)
        a = json.loads(self.calls("PATCH", r"/workloads/")[-1]["body"])["workload"]["spec"][
            "containers"]["a"]
        self.assertEqual(a["ports"]["p2"], {})
        self.assertEqual(a["env"]["E2"], {})
        self.assertEqual(a["livenessProbe"], {})
        got = self.values(ws)["container"]
        self.assertEqual([(c["name"], [p["name"] for p in c["port"]], [e["key"] for e in c["env"]],
                           len(c["liveness_probe"])) for c in got],
                         [("b", ["q1"], ["F1"], 0), ("a", ["p1"], ["E1"], 0)])
        self.assert_no_changes(ws, env=self.env)

        # b, and a's E1, go behind terraform's back: the refresh leaves their places empty, and
        # the update that brings them back sends no removal under an empty name.
        path = "/workload/v1/stacks/%s/workloads/%s" % (self.stack, wid)
        status, body = self.emu.api("GET", path)
        self.assertEqual(status, 200)
        workload = body["workload"]
        workload["spec"]["containers"]["b"] = {}
        workload["spec"]["containers"]["a"]["env"]["E1"] = {}
        self.assertEqual(self.emu.api("PATCH", path, {"workload": workload})[0], 200)
        code, out = self.plan_exit(ws)
        self.assertEqual(code, 2, out)
        self.apply(ws)
        containers = json.loads(self.calls("PATCH", r"/workloads/")[-1]["body"])["workload"][
            "spec"]["containers"]
        self.assertEqual(sorted(containers), ["a", "b"])
        self.assertEqual(sorted(containers["a"]["env"]), ["E1"])
        self.assertEqual(sorted(containers["b"]["env"]), ["F1"])
        self.assert_no_changes(ws, env=self.env)

    def test_selectors_on_the_same_key_are_all_kept(self):
        selectors = """    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }"""
        both = selectors + """
    selector {
      key      = "cityCode"
      operator = "NotIn"
      values   = ["FRA"]
    }"""
        ws = self.workspace(self.container_config().replace(selectors, both))
        self.apply(ws)
        held = self.values(ws)["target"][0]["selector"]
        self.assertEqual([(s["key"], s["operator"]) for s in held],
                         [("cityCode", "In"), ("cityCode", "NotIn")])
        self.assert_no_changes(ws, env=self.env)

    def test_slug_change_replaces(self):
        ws = self.workspace(self.container_config())
        self.apply(ws)
        first_id = self.values(ws)["id"]
        ws.write(self.container_config(slug="web-2"))
        r = ws.run("plan", env=self.env)
        self.assertIn("must be replaced", r.output)
        self.apply(ws)
        self.assertNotEqual(self.values(ws)["id"], first_id)
        self.assertEqual(len(self.calls("DELETE", r"/workloads/%s$" % first_id)), 1)
        self.assertEqual(len(self.calls("POST", r"/workloads$")), 2)

    def test_workload_deleted_behind_the_hosts_back_is_planned_again(self):
        ws = self.workspace(self.container_config())
        self.apply(ws)
        wid = self.values(ws)["id"]
        # A saved plan of an update, then the workload goes before the plan is applied.
        ws.write(self.container_config(name="web v2"))
        ws.run("plan", "-out=update.tfplan", env=self.env)
        status, _ = self.emu.api("DELETE", "/workload/v1/stacks/%s/workloads/%s" % (self.stack, wid))
        self.assertEqual(status, 204)
        r = ws.run("apply", "update.tfplan", env=self.env, check=False)
        self.assertEqual(r.returncode, 1, r.output)
        self.assertIn("Error: Object deleted outside Terraform", r.output)
        self.assertNotIn("invalid result object", r.output)
        self.assertEqual(self.values(ws)["id"], wid)

        code, out = self.plan_exit(ws)
        self.assertEqual(code, 2, out)
        self.assertIn("will be created", out)

    def test_workload_gone_between_its_read_and_its_instances_is_planned_again(self):
        # Another client deletes it while terraform refreshes: the read still gets the workload,
        # the instance listing that follows no longer finds it.
        ws = self.workspace(self.container_config())
        self.apply(ws)
        wid = self.values(ws)["id"]
        path = "/workload/v1/stacks/%s/workloads/%s" % (self.stack, wid)
        status, last_seen = self.emu.api("GET", path)
        self.assertEqual(status, 200)
        self.assertEqual(self.emu.api("DELETE", path)[0], 204)
        self.emu.inject_fault(path=r"/workloads/%s$" % wid, method="GET", status=200,
                              body=last_seen)
        code, out = self.plan_exit(ws)
        self.assertEqual(code, 2, out)
        self.assertIn("will be created", out)
        self.assertEqual(self.emu.stats()["faults_pending"], [])

    def test_instances_come_in_pages_and_keep_their_order(self):
        ws = self.workspace(self.container_config())
        self.apply(ws)
        wid = self.values(ws)["id"]
        self.emu.set_instance_count(wid, 120, stack_id=self.stack)
        before = len(self.calls("GET", r"/instances$"))
        ws.run("apply", "-refresh-only", "-auto-approve", env=self.env)

        pages = self.calls("GET", r"/instances$")[before:]
        self.assertEqual(len(pages), 3, [p["query"] for p in pages])
        self.assertNotIn("page_request.after", pages[0]["query"])
        self.assertIn("page_request.first=50", pages[0]["query"])
        for p in pages[1:]:
            self.assertRegex(p["query"], r"page_request\.after=[^&]+&page_request\.first=50$")

        names = [i["name"] for i in self.values(ws)["instances"]]
        expected = []
        after = ""
        while True:
            path = "/workload/v1/stacks/%s/workloads/%s/instances?page_request.first=50" % (
                self.stack, wid)
            if after:
                from urllib.parse import quote
                path += "&page_request.after=" + quote(after, safe="")
            status, body = self.emu.api("GET", path)
            self.assertEqual(status, 200)
            expected += [i["name"] for i in body["results"]]
            if not body["pageInfo"].get("hasNextPage"):
                break
            after = body["pageInfo"]["endCursor"]
        self.assertEqual(len(names), 120)
        self.assertEqual(names, expected)

    def test_import_fills_state_and_plans_clean(self):
        # Lists in the API's key order, so that an import (nothing held) reads them back as written.
        config = self.container_config().replace(
            """    port {
      name = "http"
      port = 80
    }
    port {
      name     = "admin"
      port     = 8080
      protocol = "tcp"
    }
    env {
      key   = "MODE"
      value = "prod"
    }
    env {
      key   = "LEVEL"
      value = "info"
    }""",
            """    port {
      name     = "admin"
      port     = 8080
      protocol = "tcp"
    }
    port {
      name = "http"
      port = 80
    }
    env {
      key   = "LEVEL"
      value = "info"
    }
    env {
      key   = "MODE"
      value = "prod"
    }""")
        creator = self.workspace(config, name="creator")
        self.apply(creator)
        wid = self.values(creator)["id"]

        importer = self.workspace(config, name="importer")
        importer.run("import", ADDRESS, wid, env=self.env)
        v = self.values(importer)
        self.assertEqual(v["id"], wid)
        self.assertEqual(v["slug"], "web")
        self.assertEqual([p["name"] for p in v["container"][0]["port"]], ["admin", "http"])
        self.assertEqual(len(v["instances"]), 2)
        self.assert_no_changes(importer, env=self.env)

    def test_generated_config_imports_and_plans_clean(self):
        # What terraform writes from the schema and the imported state needs only the edits the
        # docs list (the secrets, and the registry e-mail that terraform writes as null), then
        # applies the import and plans nothing, for both resource types.
        policy = """
resource "vastrel_compute_network_policy" "p" {
  name         = "web-in"
  slug         = "web-in"
  priority     = 10
  policy_types = ["INGRESS"]
  instance_selector {
    key      = "app"
    operator = "In"
    values   = ["web"]
  }
  ingress {
    action = "ALLOW"
    from {
      ip_block {
        cidr   = "10.0.0.0/8"
        except = ["10.1.0.0/16"]
      }
    }
    protocol {
      tcp {
        destination_ports = ["443"]
      }
    }
  }
}
"""
        registry = """
  image_pull_credentials {
    docker_registry {
      server              = "reg.example.com"
      username            = "robot"
      password_wo         = "registry-pw"
      password_wo_version = 1
      email               = "robot@example.com"
    }
  }
"""
        workload = self.container_config(extra=registry).replace(
            'key   = "LEVEL"\n      value = "info"',
            'key                     = "TOKEN"\n      secret_value_wo         = "token-secret"\n'
            '      secret_value_wo_version = 1')
        vm = (VM_WORKLOAD % {"slug": "vm"}).replace('"w"', '"vm"', 1)
        creator = self.workspace(workload + vm + policy, name="creator")
        self.apply(creator)
        ids = {r["address"]: r["values"]["id"] for r in
               creator.state_json(env=self.env)["values"]["root_module"]["resources"]}
        self.assertEqual(len(ids), 3)
        generator = self.workspace("".join(
            'import {\n  to = %s\n  id = "%s"\n}\n' % item for item in sorted(ids.items())),
            name="generator")
        # The secrets are missing, so the plan that writes the file fails at them.
        r = generator.run("plan", "-generate-config-out=generated.tf", env=self.env, check=False)
        self.assertNotEqual(r.returncode, 0)
        text = " ".join(r.output.split())
        self.assertEqual(text.count("Error: Missing required argument"), 2, r.output)
        path = os.path.join(generator.dir, "generated.tf")
        with open(path) as f:
            generated = f.read()
        for address in ids:
            self.assertIn('resource "%s" "%s"' % tuple(address.split(".")), generated)
        self.assertNotIn("instances", generated)

        # The documented edits: each secret at its write-only argument, and the e-mail.
        edits = [
            (r'(password_wo += )null # sensitive', r'\1"registry-pw"'),
            (r'(email += )null # sensitive', r'\1"robot@example.com"'),
            (r'(key += "TOKEN"\n(?: +\w+ += .*\n)*? +secret_value_wo += )null # sensitive',
             r'\1"token-secret"'),
        ]
        for pattern, replacement in edits:
            generated, count = re.subn(pattern, replacement, generated)
            self.assertEqual(count, 1, (pattern, generated))
        with open(path, "w") as f:
            f.write(generated)
        code, out = self.plan_exit(generator)
        self.assertIn("3 to import, 0 to add, 0 to change, 0 to destroy", out)
        self.apply(generator)
        self.assertEqual(self.values(generator)["id"], ids[ADDRESS])
        self.assert_no_changes(generator, env=self.env)

    def test_generated_config_of_workloads_made_through_the_api_plans_clean(self):
        # Made by another client, these leave out what the schema gives a default: a port's
        # protocol, a check's path and scheme, a probe's period and timeout, a target's scope.
        # What the import stores must say so, or the generated file plans the defaults as a change.
        # Terraform writes an empty text as null in the generated file, so the docs ask for "" at
        # those texts; the numbers come out as 0 and need nothing.
        selector = {"key": "cityCode", "operator": "In", "values": ["AMS"]}
        target = {"t": {"spec": {"deployments": {"minReplicas": 1, "selectors": [selector]}}}}
        probe = {"successThreshold": 1, "failureThreshold": 3}
        workloads = {
            "c": {"spec": {"networkInterfaces": [{"network": "default"}], "containers": {"app": {
                "image": "nginx", "resources": {"requests": {"cpu": "1"}},
                "ports": {"http": {"port": 80}},
                "livenessProbe": dict(probe, httpGet={"port": 80}),
                "readinessProbe": dict(probe, tcpSocket={"port": 80}, timeoutSeconds=5)}}},
                "targets": target},
            "v": {"spec": {"networkInterfaces": [{"network": "default"}],
                           "volumeClaimTemplates": [{"name": "disk", "spec": {
                               "resources": {"requests": {"storage": "10Gi"}}}}],
                           "virtualMachines": {"vm": {
                               "image": "ubuntu", "resources": {"requests": {"memory": "2Gi"}},
                               "ports": {"ssh": {"port": 22}},
                               "volumeMounts": [{"slug": "disk", "mountPath": "/mnt"}],
                               "livenessProbe": dict(probe, tcpSocket={"port": 22})}}},
                  "targets": target},
        }
        imports = ""
        for name, body in sorted(workloads.items()):
            status, made = self.emu.api("POST", "/workload/v1/stacks/%s/workloads" % self.stack,
                                        {"workload": dict(body, name=name, slug=name)})
            self.assertEqual(status, 200, made)
            imports += 'import {\n  to = vastrel_compute_workload.%s\n  id = "%s"\n}\n' % (
                name, made["workload"]["id"])
        ws = self.workspace(imports)
        ws.run("plan", "-generate-config-out=generated.tf", env=self.env)
        generated_path = os.path.join(ws.dir, "generated.tf")
        with open(generated_path) as f:
            generated = f.read()
        self.assertNotIn("instances", generated)
        kept, count = re.subn(r"(\n +(?:protocol|path|scheme|deployment_scope) += )null\n",
                              '\\1""\n', generated)
        self.assertEqual(count, 6, kept)
        with open(generated_path, "w") as f:
            f.write(kept)
        code, out = self.plan_exit(ws)
        self.assertIn("2 to import, 0 to add, 0 to change, 0 to destroy", out)
        self.apply(ws)
        self.assert_no_changes(ws, env=self.env)

    def test_schema_rejects_a_container_beside_a_machine_and_a_second_machine(self):
        vm_block = VM_WORKLOAD.split("  virtual_machine {", 1)[1].split("\n  target {", 1)[0]
        vm_block = "  virtual_machine {" + vm_block
        both = self.container_config(extra=vm_block)
        two_vms = (VM_WORKLOAD % {"slug": "vm"}).replace("  target {", vm_block + "\n  target {", 1)
        for name, config, message in (
                ("both", both, '"container": conflicts with virtual_machine'),
                ("two", two_vms, "Too many virtual_machine blocks")):
            with self.subTest(name):
                ws = self.workspace(config, name=name)
                r = ws.run("plan", env=self.env, check=False)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.output)

    def test_bad_request_shows_the_servers_message(self):
        self.emu.inject_fault(path=r"/stacks/%s/workloads$" % re.escape(self.stack),
                              method="POST", status=400,
                              body={"code": 3, "message": "slug web is reserved", "details": []})
        ws = self.workspace(self.container_config())
        r = self.apply(ws, check=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("failed to create compute workload: slug web is reserved", r.output)
        self.assertIsNone(ws.resource(ADDRESS, env=self.env))


if __name__ == "__main__":
    unittest.main()
