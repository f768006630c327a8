"""The plugin spine against the real terraform: a test-only provider (vastrel/spinetest) is
installed from a filesystem mirror and driven through init, validate, plan, apply, a clean
re-plan, import and destroy. Assertions are on what terraform printed and stored."""

import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

from tfharness import Workspace, provider_binary, terraform_path

SOURCE = "vastrel/spinetest"
VERSION = "0.1.0"
ADDR = "spinetest_thing.a"

THING = """
provider "spinetest" {
  store_dir = %(store)s
}

resource "spinetest_thing" "a" {
  name   = "alpha"
  slug   = %(slug)s
  size   = 3
  ratio  = 0.1
  secret = "s3cr3t"
  color  = %(color)s
  labels = { env = "dev" }

  rule {
    port = 80
  }
  rule {
    port  = 443
    proto = "udp"
  }
}
"""


def thing_config(store, slug="a1", color="Blue"):
    return THING % {"store": json.dumps(store), "slug": json.dumps(slug),
                    "color": json.dumps(color)}


class SpineTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        terraform_path()
        cls.binary = provider_binary("VASTREL_SPINETEST_BINARY")

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="spine-")
        self.tmp = self._tmp.name
        self.store = os.path.join(self.tmp, "store")
        os.makedirs(self.store)
        self.env = {"SPINETEST_REGION": "us-2"}

    def tearDown(self):
        self._tmp.cleanup()

    def workspace(self, name="ws"):
        path = os.path.join(self.tmp, name)
        os.makedirs(path)
        return Workspace(path, self.binary, source=SOURCE, version=VERSION)

    def stored_objects(self):
        path = os.path.join(self.store, "objects.json")
        if not os.path.exists(path):
            return {}
        with open(path) as f:
            return json.load(f)["objects"]

    def test_lifecycle(self):
        ws = self.workspace()
        ws.write(thing_config(self.store))

        r = ws.run("init")
        self.assertIn(f"Installed {SOURCE} v{VERSION} (unauthenticated)", r.output)
        self.assertIn("Success! The configuration is valid.", ws.run("validate").output)

        r = ws.run("plan", "-detailed-exitcode", env=self.env, ok_codes=(2,))
        self.assertIn("Plan: 1 to add, 0 to change, 0 to destroy.", r.output)
        self.assertIn("secret       = (sensitive value)", r.output)
        self.assertIn("computed_val = (known after apply)", r.output)

        r = ws.run("apply", "-auto-approve", env=self.env)
        self.assertIn("Creation complete", r.output)
        self.assertIn("[id=thing-1]", r.output)
        self.assertIn("Apply complete! Resources: 1 added, 0 changed, 0 destroyed.", r.output)

        res = ws.resource(ADDR)
        v = res["values"]
        self.assertEqual(v["id"], "thing-1")
        self.assertEqual(v["computed_val"], "cv-alpha")
        self.assertEqual(v["description"], "none")           # fixed default
        self.assertEqual(v["region"], "us-2")                # default from the environment
        self.assertEqual(v["size"], 3)
        self.assertAlmostEqual(v["ratio"], 0.1)
        self.assertEqual(v["labels"], {"env": "dev"})
        self.assertEqual(v["rule"], [{"port": 80, "proto": "tcp"}, {"port": 443, "proto": "udp"}])
        self.assertEqual(res["sensitive_values"]["secret"], True)
        self.assertEqual(self.stored_objects()["thing-1"]["name"], "alpha")

        # Nothing changed: the re-plan is clean, and so is one that differs only by letter case
        # in the attribute whose difference the provider suppresses.
        ws.run("plan", "-detailed-exitcode", env=self.env)
        ws.write(thing_config(self.store, color="BLUE"))
        ws.run("plan", "-detailed-exitcode", env=self.env)

        # A force-new attribute turns the change into a replacement.
        ws.write(thing_config(self.store, slug="a2"))
        r = ws.run("plan", "-detailed-exitcode", env=self.env, ok_codes=(2,))
        self.assertIn("# forces replacement", r.output)
        self.assertIn("Plan: 1 to add, 0 to change, 1 to destroy.", r.output)
        ws.write(thing_config(self.store))

        # The object vanishes behind terraform's back: refresh drops it and plans to create it.
        with open(os.path.join(self.store, "objects.json"), "w") as f:
            json.dump({"next": 2, "objects": {}}, f)
        r = ws.run("plan", "-detailed-exitcode", env=self.env, ok_codes=(2,))
        self.assertIn("Plan: 1 to add", r.output)
        ws.run("apply", "-auto-approve", env=self.env)
        self.assertEqual(list(self.stored_objects()), ["thing-2"])

        # A second workspace imports the object and plans clean against the same configuration.
        imp = self.workspace("import")
        imp.write(thing_config(self.store))
        imp.run("init")
        r = imp.run("import", ADDR, "thing-2", env=self.env)
        self.assertIn("Import successful!", r.output)
        iv = imp.resource(ADDR)["values"]
        self.assertEqual(iv["id"], "thing-2")
        self.assertEqual(iv["rule"], v["rule"])
        self.assertEqual(iv["secret"], "s3cr3t")
        imp.run("plan", "-detailed-exitcode", env=self.env)

        r = ws.run("destroy", "-auto-approve", env=self.env)
        self.assertIn("Destroy complete! Resources: 1 destroyed.", r.output)
        self.assertEqual(self.stored_objects(), {})
        self.assertEqual(ws.state_json().get("values"), None)

    def test_failed_create_stores_nothing(self):
        ws = self.workspace()
        ws.write(thing_config(self.store).replace('name   = "alpha"', 'name   = "fail-on-create"'))
        ws.run("init")
        r = ws.run("apply", "-auto-approve", env=self.env, check=False)
        self.assertEqual(r.returncode, 1, r.output)
        self.assertIn("Error: the remote API refused to create the thing", r.output)
        self.assertIsNone(ws.resource(ADDR))
        self.assertEqual(self.stored_objects(), {})

    def test_crash_is_reported_with_a_stack_trace(self):
        # A fatal signal, and a stack overflow on the RPC worker thread that runs the create.
        for name in ("crash-on-create", "overflow-on-create"):
            with self.subTest(name):
                ws = self.workspace(name)
                ws.write(thing_config(self.store).replace('name   = "alpha"',
                                                          'name   = "%s"' % name))
                ws.run("init")
                r = ws.run("apply", "-auto-approve", env=self.env, check=False)
                self.assertNotEqual(r.returncode, 0, r.output)
                self.assertIn("Stack trace from the terraform-provider-spinetest_v0.1.0 plugin:",
                              r.output)
                self.assertIn("panic: fatal signal SIGSEGV", r.output)
                trace = r.output.split("panic: fatal signal SIGSEGV", 1)[1]
                self.assertGreaterEqual(len(trace.strip().splitlines()), 2, "no backtrace")
                self.assertIn("The terraform-provider-spinetest_v0.1.0 plugin crashed!", r.output)

    def test_interrupt_lets_the_running_create_finish(self):
        ws = self.workspace()
        ws.write(thing_config(self.store).replace('name   = "alpha"', 'name   = "slow-create"'))
        ws.run("init")
        proc = ws.start("apply", "-auto-approve", env=self.env)
        try:
            deadline = time.monotonic() + 30
            while not self.stored_objects() and time.monotonic() < deadline:
                if proc.poll() is not None:
                    break
                time.sleep(0.05)
            # The create is under way (its object is written before the sleep ends the callback):
            # a terminal's Ctrl-C goes to terraform and the plugin alike.
            time.sleep(0.2)
            os.killpg(proc.pid, signal.SIGINT)
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()
        output = out + err
        self.assertIn("Interrupt received", output)
        self.assertIn("Creation complete", output)   # the plugin outlived the SIGINT
        self.assertEqual(ws.resource(ADDR)["values"]["id"], "thing-1")
        self.assertIn("thing-1", self.stored_objects())

    def test_validation_errors_point_at_the_attribute(self):
        cases = [
            ("validation hook", ("size   = 3", "size   = 42"),
             "expected size to be in the range (1 - 10), got 42", "size   = 42"),
            ("conflicts-with", ('secret = "s3cr3t"', 'secret = "s3cr3t"\n  token  = "t"'),
             "conflicts with", None),
            ("max items", ("  rule {\n    port = 80\n  }",
                           "  rule {\n    port = 80\n  }\n  rule {\n    port = 81\n  }"),
             'No more than 2 "rule" blocks are allowed', None),
        ]
        ws = self.workspace()
        ws.run("init", check=False)  # no configuration yet: init only prepares the directory
        base = thing_config(self.store)
        first = True
        for name, (old, new), want, line in cases:
            with self.subTest(name):
                self.assertIn(old, base)
                ws.write(base.replace(old, new, 1))
                if first:
                    ws.run("init")
                    first = False
                r = ws.run("validate", check=False)
                self.assertEqual(r.returncode, 1, r.output)
                self.assertIn(want, r.output)
                if line:
                    self.assertIn(line, r.output)  # the diagnostic quotes the config line

    def test_schema_shows_every_flag(self):
        ws = self.workspace()
        ws.write(thing_config(self.store))
        ws.run("init")
        schemas = ws.providers_schema()["provider_schemas"][f"registry.terraform.io/{SOURCE}"]
        self.assertEqual(schemas["provider"]["block"]["attributes"]["store_dir"],
                         {"type": "string", "description_kind": "plain", "optional": True})
        block = schemas["resource_schemas"]["spinetest_thing"]["block"]
        attrs = block["attributes"]

        def flags(name):
            a = attrs[name]
            return {k for k in ("required", "optional", "computed", "sensitive") if a.get(k)}

        # The API assigns it: a configuration cannot set it.
        self.assertEqual(flags("id"), {"computed"})
        self.assertEqual(flags("name"), {"required"})
        self.assertEqual(flags("slug"), {"required"})
        self.assertEqual(flags("secret"), {"optional", "sensitive"})
        self.assertEqual(flags("token"), {"optional", "sensitive"})
        self.assertEqual(flags("computed_val"), {"computed"})
        self.assertEqual(attrs["size"]["type"], "number")
        self.assertEqual(attrs["ratio"]["type"], "number")
        self.assertEqual(attrs["enabled"]["type"], "bool")
        self.assertEqual(attrs["labels"]["type"], ["map", "string"])
        rule = block["block_types"]["rule"]
        self.assertEqual((rule["nesting_mode"], rule["min_items"], rule["max_items"]),
                         ("list", 1, 2))
        self.assertEqual(rule["block"]["attributes"]["port"]["required"], True)
        self.assertNotIn("rule", attrs)
        # Descriptions come through as given, markdown kind, special characters included.
        self.assertEqual(block["description"], "A thing of the store directory.")
        self.assertEqual(block["description_kind"], "markdown")
        self.assertEqual(attrs["color"]["description"],
                         'Colour `name` | *any* _case_ <b>bold</b> [link](x) "quoted" '
                         'back\\slash\n# not a heading')
        self.assertEqual(attrs["color"]["description_kind"], "markdown")
        self.assertEqual(rule["block"]["description"], "Rules: `port` and *proto*.")
        self.assertNotIn("description", attrs["name"])


class HandshakeTest(unittest.TestCase):

    def test_started_by_hand(self):
        binary = provider_binary("VASTREL_SPINETEST_BINARY")
        env = {k: v for k, v in os.environ.items() if k != "TF_PLUGIN_MAGIC_COOKIE"}
        r = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertIn("This binary is a plugin.", r.stderr)
        self.assertEqual(len(r.stderr.strip().splitlines()), 1)


if __name__ == "__main__":
    unittest.main()
