"""A workload's running instances, at 2, 20 and 200 of them: a change of one attribute plans in a
few lines whatever their number, consumers of `instances` re-plan only when the list changes, a
refresh shows a change of the instances as one made outside Terraform, and states written by
earlier builds still plan.
"""

import json
import os
import re
import unittest

from e2ecase import EmulatorTestCase

WORKLOAD = """
resource "vastrel_compute_workload" "w" {
  name = "edge"
  slug = "edge"
  network_interface {
    network = "default"
  }
  container {
    name  = "app"
    image = "%(image)s"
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
    min_replicas = %(replicas)d
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}

resource "terraform_data" "count" {
  input = length(vastrel_compute_workload.w.instances)
}

resource "terraform_data" "first" {
  input = vastrel_compute_workload.w.instances[0].name
}
"""

# The most lines a plan of one changed attribute may take, however many instances there are.
MOST_PLAN_LINES = 40

INCONSISTENT = ("inconsistent final plan", "inconsistent result after apply",
                "Provider produced invalid plan")
# How terraform logs a plan or a result of this provider that it would otherwise refuse.
TOLERATED = "but we are tolerating it because it is using the legacy plugin SDK"


def config(image="nginx:1", replicas=2):
    return WORKLOAD % {"image": image, "replicas": replicas}


class InstancesTest(EmulatorTestCase):
    def setUp(self):
        self.temp_dir("vastrel-e2e-instances-")

    def workspace(self, name, main_tf, env):
        return self.init_workspace(name, main_tf, env)

    def outputs(self, ws, env):
        state = ws.state_json(env=env)
        return {r["address"]: r["values"]
                for r in state.get("values", {}).get("root_module", {}).get("resources", [])}

    def run_clean(self, ws, *args, env):
        """Runs terraform and checks that it found no inconsistency of the provider: none that it
        reported, and none that it only tolerated (a warning in its log)."""
        log = os.path.join(ws.tmp, "terraform.log")
        offset = os.path.getsize(log) if os.path.exists(log) else 0
        r = ws.run(*args, env=dict(env, TF_LOG="WARN", TF_LOG_PATH=log), ok_codes=(0, 2))
        with open(log, encoding="utf-8", errors="replace") as f:
            f.seek(offset)
            warnings = f.read()
        for text in INCONSISTENT:
            self.assertNotIn(text, r.output)
        self.assertNotIn(TOLERATED, warnings)
        return r

    def test_plans_stay_short_and_consumers_follow_real_changes(self):
        for count in (2, 20, 200):
            with self.subTest(instances=count):
                env = self.emu.provider_env(stack_id="stack-instances-%d" % count)
                ws = self.workspace("n%d" % count, config(replicas=count), env)
                self.run_clean(ws, "apply", "-auto-approve", env=env)
                got = self.outputs(ws, env)
                names = [i["name"] for i in got["vastrel_compute_workload.w"]["instances"]]
                self.assertEqual(len(names), count)
                self.assertEqual(got["terraform_data.count"]["output"], count)
                self.assertEqual(got["terraform_data.first"]["output"], names[0])
                self.assert_no_changes(ws, env=env)

                # An image bump: one attribute changes, the consumers of the instances do not.
                ws.write(config(image="nginx:2", replicas=count))
                plan = self.run_clean(ws, "plan", "-out=bump.tfplan", env=env)
                lines = plan.stdout.count("\n")
                print("image bump with %d instances: %d plan lines" % (count, lines))
                self.assertLessEqual(lines, MOST_PLAN_LINES, plan.stdout)
                self.assertIn("Plan: 0 to add, 1 to change, 0 to destroy.", plan.stdout)
                self.assertIn('~ image = "nginx:1" -> "nginx:2"', plan.stdout)
                self.assertNotIn("instances", plan.stdout)
                self.run_clean(ws, "apply", "bump.tfplan", env=env)
                # The refresh finds the instances running the new image; nothing is left to do.
                self.assert_no_changes(ws, env=env)
                self.run_clean(ws, "apply", "-refresh-only", "-auto-approve", env=env)
                got = self.outputs(ws, env)
                images = {c["image"] for i in got["vastrel_compute_workload.w"]["instances"]
                          for c in i["container"]}
                self.assertEqual(images, {"nginx:2"})

                # An update that changes the number of instances: the plan and its apply keep
                # the stored list, the next plan finds the new one and the consumer follows.
                ws.write(config(image="nginx:2", replicas=count + 1))
                plan = self.run_clean(ws, "plan", "-out=grow.tfplan", env=env)
                self.assertIn("Plan: 0 to add, 1 to change, 0 to destroy.", plan.stdout)
                self.run_clean(ws, "apply", "grow.tfplan", env=env)
                self.assertEqual(self.outputs(ws, env)["terraform_data.count"]["output"], count)
                r = self.run_clean(ws, "apply", "-auto-approve", env=env)
                self.assertIn("0 added, 1 changed, 0 destroyed", r.stdout)
                got = self.outputs(ws, env)
                self.assertEqual(len(got["vastrel_compute_workload.w"]["instances"]), count + 1)
                self.assertEqual(got["terraform_data.count"]["output"], count + 1)
                self.assert_no_changes(ws, env=env)

                # Instances changed by the platform: a refresh-only plan shows it as a change
                # outside Terraform.
                wid = got["vastrel_compute_workload.w"]["id"]
                self.emu.set_instance_count(wid, count - 1, stack_id="stack-instances-%d" % count)
                r = self.run_clean(ws, "plan", "-refresh-only", "-detailed-exitcode", env=env)
                self.assertEqual(r.returncode, 2, r.output)
                self.assertIn("vastrel_compute_workload.w has changed", r.stdout)
                self.assertIn("~ instances", r.stdout)

    def test_states_of_earlier_builds_plan(self):
        """Earlier builds stored `instances` as a block list, then as an optional and computed
        attribute: the same JSON, but elements may lack attributes added since or hold null for
        an empty block list, and a state may hold no list at all. Each plans with no change;
        a stored value of another shape is an error, never a crash."""
        env = self.emu.provider_env(stack_id="stack-instances-old")
        ws = self.workspace("old", config().split('resource "terraform_data"')[0], env)
        ws.apply(env=env)
        path = os.path.join(ws.dir, "terraform.tfstate")
        with open(path) as f:
            written = json.load(f)

        def stored_with(instances):
            state = json.loads(json.dumps(written))
            state["serial"] += 1
            attributes = state["resources"][0]["instances"][0]["attributes"]
            attributes["instances"] = instances(attributes["instances"])
            with open(path, "w") as f:
                json.dump(state, f)

        def older(elements):
            for e in elements:
                for name in ("network_interface", "location", "reason"):
                    e.pop(name)
                e["metadata"] = None
                for c in e["container"]:
                    c.pop("volume_mount")
                    c["liveness_probe"] = None
            return elements

        for name, instances in [("elements of an older shape", older),
                                ("no list", lambda _: None)]:
            with self.subTest(name):
                stored_with(instances)
                for args in (["-refresh=false"], []):
                    r = self.run_clean(ws, "plan", "-detailed-exitcode", *args, env=env)
                    self.assertEqual(r.returncode, 0, r.output)
        for name, instances in [("a text", lambda _: "instances"),
                                ("a list of numbers", lambda _: [1, 2]),
                                ("an element of another shape", lambda _: [{"name": ["x"]}])]:
            with self.subTest(name):
                stored_with(instances)
                r = ws.run("plan", env=env, check=False)
                self.assertEqual(r.returncode, 1, r.output)
                self.assertNotIn("crash", r.output)
                self.assertIn("Invalid stored state", r.output)


if __name__ == "__main__":
    unittest.main()
