"""vastrel_compute_network_policy against the real terraform and the platform emulator: create,
a clean re-plan, in-place update as a PUT, replacement on a slug change, every protocol and peer
form as sent through edits of the rule lists, the CIDR check at validate time, a policy deleted
behind terraform's back, import, writes on kept-alive connections, and a Ctrl-C in the middle of
an apply."""

import json
import os
import re
import signal
import threading
import time
import unittest

from e2ecase import EmulatorTestCase

STACK = "stack-np"
ADDR = "vastrel_compute_network_policy.p"
POLICIES = r"^/ipam/v1/stacks/%s/network_policies" % STACK

POLICY = """
resource "vastrel_compute_network_policy" "p" {
  name         = %(name)s
  slug         = %(slug)s
  description  = "web front door"
  labels       = { app = "web" }
  priority     = 100
  policy_types = ["INGRESS", "EGRESS"]

  instance_selector {
    key      = "app"
    operator = "In"
    values   = ["web"]
  }
  instance_selector {
    key      = "tier"
    operator = "NotIn"
    values   = ["db", "cache"]
  }

  ingress {
    action = "ALLOW"
    protocol {
      ah {}
      tcp {
        destination_ports = ["80", "443"]
      }
    }
    from {
      ip_block {
        cidr   = "10.0.0.0/8"
        except = [%(except)s]
      }
    }
  }

  ingress {
    action      = "BLOCK"
    description = "no protocol, no peer"
  }

  egress {
    action = "ALLOW"
    protocol {
      udp {
        destination_ports = ["53"]
      }
    }
    to {
      network_selector {
        key      = "name"
        operator = "In"
        values   = ["default"]
      }
    }
  }
}
"""


SMALL_POLICIES = """
resource "vastrel_compute_network_policy" "p" {
  count        = %(n)d
  name         = "policy-${count.index}"
  slug         = "policy-${count.index}"
  priority     = 100
  policy_types = ["INGRESS"]

  ingress {
    action = "ALLOW"
  }
}
"""


PRIORITY_POLICY = """
variable "priority" {
  type = number
}

resource "vastrel_compute_network_policy" "p" {
  name         = "ranked"
  slug         = "ranked"
  priority     = var.priority
  policy_types = ["INGRESS"]
}
"""


# Protocol blocks that select nothing: written out, and left so by a dynamic block over no ports.
EMPTY_PROTOCOLS = """
variable "ports" {
  type    = list(string)
  default = []
}

resource "vastrel_compute_network_policy" "p" {
  name         = "quiet"
  slug         = "quiet"
  priority     = 1
  policy_types = ["INGRESS", "EGRESS"]

  ingress {
    action = "ALLOW"
    protocol {}
  }

  egress {
    action = "ALLOW"
    protocol {
      dynamic "tcp" {
        for_each = length(var.ports) > 0 ? [1] : []
        content {
          destination_ports = var.ports
        }
      }
    }
  }
}
"""

# Every protocol and every kind of peer: ingress and egress rules as (HCL, wire form) pairs, so
# that a test can build a configuration from a list of them and say what the API must receive.
RULE_POLICY = """
resource "vastrel_compute_network_policy" "p" {
  name         = "rules"
  slug         = "rules"
  priority     = 10
  policy_types = ["INGRESS", "EGRESS"]
%s
}
"""

RULES = {
    "all": ("""
  ingress {
    action      = "ALLOW"
    description = "all protocols"
    protocol {
      ah {}
      esp {}
      gre {}
      icmp {}
      tcp {
        destination_ports = ["80", "8000-8100"]
        source_ports      = ["1024-65535"]
      }
      udp {
        destination_ports = ["53"]
      }
      tcp_udp {
        source_ports = ["5000"]
      }
    }
    from {
      ip_block {
        cidr   = "10.0.0.0/8"
        except = ["10.1.0.0/16"]
      }
      ip_block {
        cidr   = "2001:db8::/32"
        except = ["2001:db8:1::/48"]
      }
      instance_selector {
        key      = "app"
        operator = "In"
        values   = ["a"]
      }
      network_selector {
        key      = "net"
        operator = "NotIn"
        values   = ["x", "y"]
      }
    }
  }""", {
        "action": "ALLOW", "description": "all protocols",
        "protocols": {
            "ah": {}, "esp": {}, "gre": {}, "icmp": {},
            "tcp": {"destinationPorts": ["80", "8000-8100"], "sourcePorts": ["1024-65535"]},
            "udp": {"destinationPorts": ["53"], "sourcePorts": []},
            "tcpUdp": {"destinationPorts": [], "sourcePorts": ["5000"]}},
        "from": {
            "ipBlock": [{"cidr": "10.0.0.0/8", "except": ["10.1.0.0/16"]},
                        {"cidr": "2001:db8::/32", "except": ["2001:db8:1::/48"]}],
            "instanceSelectors": [{"key": "app", "operator": "In", "values": ["a"]}],
            "networkSelectors": [{"key": "net", "operator": "NotIn", "values": ["x", "y"]}]}}),
    "block": ("""
  ingress {
    action = "BLOCK"
  }""", {"action": "BLOCK", "protocols": {}}),
    "middle": ("""
  ingress {
    action      = "ALLOW"
    description = "middle"
    protocol {
      udp {
        destination_ports = ["123"]
      }
    }
  }""", {"action": "ALLOW", "description": "middle",
         "protocols": {"udp": {"destinationPorts": ["123"], "sourcePorts": []}}}),
    "to-v6": ("""
  egress {
    action = "ALLOW"
    protocol {
      icmp {}
    }
    to {
      ip_block {
        cidr = "::/0"
      }
    }
  }""", {"action": "ALLOW", "protocols": {"icmp": {}},
         "to": {"instanceSelectors": [], "ipBlock": [{"cidr": "::/0", "except": []}],
                "networkSelectors": []}}),
    "to-nets": ("""
  egress {
    action = "BLOCK"
    to {
      network_selector {
        key      = "name"
        operator = "In"
        values   = ["default"]
      }
    }
  }""", {"action": "BLOCK", "protocols": {},
         "to": {"instanceSelectors": [], "ipBlock": [],
                "networkSelectors": [{"key": "name", "operator": "In",
                                      "values": ["default"]}]}}),
}


def rules_config(names):
    """The policy holding the rules of RULES named in `names`, in that order, and their wire
    forms: ({"ingress": [...], "egress": [...]})."""
    wire = {"ingress": [], "egress": []}
    for name in names:
        hcl, form = RULES[name]
        wire["ingress" if hcl.lstrip().startswith("ingress") else "egress"].append(form)
    return RULE_POLICY % "".join(RULES[n][0] for n in names), wire


def policy_config(name="web", slug="web", except_="\"10.1.0.0/16\""):
    return POLICY % {"name": json.dumps(name), "slug": json.dumps(slug), "except": except_}


class NetworkPolicyTest(EmulatorTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.env = cls.settings_env(STACK)

    def setUp(self):
        self.fresh_workspace("np-e2e-")

    def tf(self, *args, **kw):
        return self.ws.run(*args, env=self.env, **kw)

    def apply(self, config):
        self.ws.write(config)
        return self.ws.apply(env=self.env)

    def plan_exit_code(self):
        r = self.ws.plan_exit(env=self.env)
        return r.returncode, r.output

    def values(self):
        r = self.ws.resource(ADDR, env=self.env)
        self.assertIsNotNone(r, "no %s in state" % ADDR)
        return r["values"]

    def test_create_update_and_replace(self):
        self.ws.write(policy_config())
        self.tf("init")
        self.apply(policy_config())
        v = self.values()
        policy_id = v["id"]
        self.assertTrue(policy_id)
        self.assertEqual(v["ingress"][0]["protocol"][0]["ah"], [{}])
        self.assertEqual(v["ingress"][0]["protocol"][0]["tcp"][0]["destination_ports"],
                         ["80", "443"])
        self.assertEqual(v["ingress"][1]["protocol"], [])
        self.assertEqual(v["ingress"][1]["from"], [])
        self.assertEqual([s["key"] for s in v["instance_selector"]], ["app", "tier"])

        posts = self.emu.requests(method="POST", path=POLICIES + "$")
        self.assertEqual(len(posts), 1)
        sent = json.loads(posts[0]["body"])["networkPolicy"]
        self.assertEqual(sent["spec"]["ingress"][0]["protocols"], {
            "ah": {}, "tcp": {"destinationPorts": ["80", "443"], "sourcePorts": []}})
        self.assertEqual(sent["spec"]["ingress"][1]["protocols"], {})
        self.assertNotIn("from", sent["spec"]["ingress"][1])
        self.assertEqual(sent["spec"]["priority"], 100)

        self.assert_no_changes(self.ws, env=self.env)

        # A change of name is an in-place update: one PUT with the ID in path and body.
        self.apply(policy_config(name="web v2"))
        puts = self.emu.requests(method="PUT")
        self.assertEqual(len(puts), 1)
        self.assertEqual(puts[0]["path"],
                         "/ipam/v1/stacks/%s/network_policies/%s" % (STACK, policy_id))
        body = json.loads(puts[0]["body"])["networkPolicy"]
        self.assertEqual(body["id"], policy_id)
        self.assertEqual(body["name"], "web v2")
        self.assertEqual(self.values()["id"], policy_id)
        self.assert_no_changes(self.ws, env=self.env)

        # A change of slug replaces the policy.
        self.ws.write(policy_config(name="web v2", slug="web-2"))
        r = self.tf("plan")
        self.assertIn("must be replaced", r.output)
        self.apply(policy_config(name="web v2", slug="web-2"))
        deletes = self.emu.requests(method="DELETE")
        self.assertEqual([d["path"] for d in deletes],
                         ["/ipam/v1/stacks/%s/network_policies/%s" % (STACK, policy_id)])
        new_id = self.values()["id"]
        self.assertNotEqual(new_id, policy_id)
        self.assertEqual(list(self.emu.store()["network_policies"][STACK]), [new_id])

    def test_sequential_creates_share_a_few_connections(self):
        """Writes go out on kept-alive connections: 100 creates one after the other (each a POST
        and its read-back GET) open a connection or two, not one per write."""
        self.ws.write(SMALL_POLICIES % {"n": 100})
        self.tf("init")
        before = self.emu.stats()["connections"]
        self.tf("apply", "-auto-approve", "-parallelism=1")
        opened = self.emu.stats()["connections"] - before
        self.assertEqual(len(self.emu.requests(method="POST", path=POLICIES + "$")), 100)
        # The token request's connection and the API's, with room for a plugin process more.
        self.assertLessEqual(opened, 4)

    def test_interrupted_apply_leaves_no_policy_the_state_does_not_know(self):
        """A Ctrl-C reaches terraform and the plugin alike: the creates under way finish and are
        stored, nothing more is started, and the stack holds exactly what the state holds."""
        n = 60
        self.ws.write(SMALL_POLICIES % {"n": n})
        self.tf("init")
        # Slow answers, so that the signal comes while creates are in flight.
        self.emu.set_latency(300)
        proc = self.ws.start("apply", "-auto-approve", env=self.env)
        printed = []
        # Drained as it comes: a full pipe would hold terraform up.
        reader = threading.Thread(target=lambda: printed.extend(proc.communicate()))
        reader.start()
        try:
            deadline = time.monotonic() + 60
            while (not self.emu.requests(method="POST", path=POLICIES + "$")
                   and proc.poll() is None and time.monotonic() < deadline):
                time.sleep(0.05)
            os.killpg(proc.pid, signal.SIGINT)
            reader.join(timeout=120)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
            reader.join()
        output = "".join(printed)
        tail = output[-3000:]
        self.assertEqual(proc.returncode, 1, tail)
        self.assertTrue("Interrupt received" in output, tail)
        self.assertFalse("Plugin did not respond" in output, tail)
        self.assertFalse("crashed" in output, tail)

        self.emu.set_latency(0)
        stored = set(self.emu.store()["network_policies"].get(STACK, {}))
        state = self.ws.state_json(env=self.env)
        known = {r["values"]["id"] for r in state["values"]["root_module"]["resources"]}
        self.assertTrue(stored, tail)
        self.assertLess(len(stored), n, tail)
        self.assertEqual(stored, known)
        r = self.tf("apply", "-auto-approve")
        self.assertIn("Resources: %d added, 0 changed, 0 destroyed." % (n - len(stored)), r.output)

    def sent_rules(self, method):
        """The ingress and egress lists of the last `method` request's policy."""
        spec = json.loads(self.emu.requests(method=method)[-1]["body"])["networkPolicy"]["spec"]
        return {"ingress": spec["ingress"], "egress": spec["egress"]}

    def test_rules_reach_the_api_as_written_through_edits_of_the_list(self):
        """Each protocol with its ports and ranges, IPv4 and IPv6 blocks with exceptions and both
        kinds of peer selector are sent as the configuration says; inserting a rule in the
        middle, removing the first one and swapping two are each one PUT of the new list, after
        which the plan is clean."""
        steps = [
            (["all", "block", "to-v6"], "POST"),
            (["all", "middle", "block", "to-v6", "to-nets"], "PUT"),
            (["middle", "block", "to-v6", "to-nets"], "PUT"),
            (["middle", "block", "to-nets", "to-v6"], "PUT"),
        ]
        self.ws.write(rules_config(steps[0][0])[0])
        self.tf("init")
        for names, method in steps:
            with self.subTest(names=names):
                config, wire = rules_config(names)
                self.apply(config)
                self.assertEqual(self.sent_rules(method), wire)
                self.assert_no_changes(self.ws, env=self.env)
        self.assertEqual(len(self.emu.requests(method="POST", path=POLICIES + "$")), 1)

    def test_invalid_cidr_fails_validate(self):
        self.ws.write(policy_config(except_="\"10.1.0.0/16\", \"10.2.0.0/33\""))
        self.tf("init")
        r = self.tf("validate", "-json", check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        result = json.loads(r.stdout)
        errors = [d for d in result["diagnostics"] if d["severity"] == "error"]
        self.assertEqual(len(errors), 1, r.stdout)
        self.assertEqual(errors[0]["summary"],
                         "could not parse '10.2.0.0/33' as a valid CIDR: "
                         "invalid CIDR address: 10.2.0.0/33")
        # The diagnostic points at the `except` attribute of the IP block.
        self.assertIn("except", errors[0]["snippet"]["code"])
        self.assertEqual(self.emu.requests(path=POLICIES), [])

    def test_priority_outside_32_bits_fails_the_plan(self):
        """The API holds a 32-bit priority. A value outside that range is refused at plan time,
        naming the attribute, rather than sent wrapped round (3000000000 stored as -1294967296, a
        plan that never settles); the two bounds themselves are stored as written."""
        self.ws.write(PRIORITY_POLICY)
        self.tf("init")
        for value in ("2147483648", "-2147483649", "3000000000"):
            with self.subTest(priority=value):
                r = self.tf("plan", "-var=priority=" + value, check=False)
                self.assertEqual(r.returncode, 1, r.output)
                self.assertIn("expected priority to be in the range (-2147483648 - 2147483647), "
                              "got " + value, r.output)
        self.assertEqual(self.emu.requests(path=POLICIES), [])
        for value in ("2147483647", "-2147483648"):
            with self.subTest(priority=value):
                self.ws.apply("-var=priority=" + value, env=self.env)
                self.assertEqual(self.values()["priority"], int(value))
                self.assert_no_changes(self.ws, "-var=priority=" + value, env=self.env)

    def test_policy_deleted_outside_is_planned_again(self):
        self.ws.write(policy_config())
        self.tf("init")
        self.apply(policy_config())
        policy_id = self.values()["id"]
        # A saved plan of an update, then the policy goes before the plan is applied.
        self.ws.write(policy_config(name="web v2"))
        self.tf("plan", "-out=update.tfplan")
        status, _ = self.emu.api("DELETE",
                                 "/ipam/v1/stacks/%s/network_policies/%s" % (STACK, policy_id))
        self.assertEqual(status, 204)
        r = self.tf("apply", "update.tfplan", check=False)
        self.assertEqual(r.returncode, 1, r.output)
        self.assertIn("Error: Object deleted outside Terraform", r.output)
        self.assertNotIn("invalid result object", r.output)
        self.assertEqual(self.values()["id"], policy_id)

        code, out = self.plan_exit_code()
        self.assertEqual(code, 2, out)
        self.assertIn("%s will be created" % ADDR, out)

        # Without a refresh, destroy meets the 404 itself: the policy is gone, as asked.
        r = self.tf("destroy", "-auto-approve", "-refresh=false", check=False)
        self.assertEqual(r.returncode, 0, r.output)
        self.assertEqual(self.tf("state", "list").stdout.strip(), "")

    def test_selector_dropped_outside_is_planned_for_update(self):
        self.ws.write(policy_config())
        self.tf("init")
        self.apply(policy_config())
        policy_id = self.values()["id"]
        path = "/ipam/v1/stacks/%s/network_policies/%s" % (STACK, policy_id)
        status, got = self.emu.api("GET", path)
        self.assertEqual(status, 200, got)
        policy = got["networkPolicy"]
        # The API now returns only the second selector: the first position is left empty.
        policy["spec"]["instanceSelectors"] = policy["spec"]["instanceSelectors"][1:]
        status, put = self.emu.api("PUT", path, {"networkPolicy": policy})
        self.assertEqual(status, 200, put)

        self.tf("refresh")
        selectors = self.values()["instance_selector"]
        self.assertEqual(len(selectors), 2, selectors)
        self.assertIsNone(selectors[0]["key"])
        self.assertEqual(selectors[1]["key"], "tier")
        code, out = self.plan_exit_code()
        self.assertEqual(code, 2, out)
        self.assertIn("%s will be updated in-place" % ADDR, out)

        self.apply(policy_config())
        self.assertEqual([s["key"] for s in self.values()["instance_selector"]], ["app", "tier"])
        self.assert_no_changes(self.ws, env=self.env)

    def test_protocol_blocks_that_select_nothing_plan_clean(self):
        self.ws.write(EMPTY_PROTOCOLS)
        self.tf("init")
        self.apply(EMPTY_PROTOCOLS)
        sent = json.loads(self.emu.requests(method="POST", path=POLICIES + "$")[0]["body"])
        self.assertEqual([r["protocols"] for r in sent["networkPolicy"]["spec"]["ingress"]], [{}])
        v = self.values()
        self.assertEqual(len(v["ingress"][0]["protocol"]), 1)
        self.assertEqual(len(v["egress"][0]["protocol"]), 1)
        self.assert_no_changes(self.ws, env=self.env)

        # A protocol dropped behind terraform's back still shows as a difference.
        ports = "-var=ports=[\"443\"]"
        self.tf("apply", "-auto-approve", ports)
        self.assert_no_changes(self.ws, ports, env=self.env)
        path = "/ipam/v1/stacks/%s/network_policies/%s" % (STACK, v["id"])
        status, got = self.emu.api("GET", path)
        self.assertEqual(status, 200, got)
        got["networkPolicy"]["spec"]["egress"][0]["protocols"] = {}
        status, put = self.emu.api("PUT", path, got)
        self.assertEqual(status, 200, put)
        r = self.ws.plan_exit(ports, env=self.env)
        self.assertEqual(r.returncode, 2, r.output)
        self.assertIn("+ tcp {", r.output)

    def test_import_then_clean_plan(self):
        status, created = self.emu.api("POST", "/ipam/v1/stacks/%s/network_policies" % STACK, {
            "networkPolicy": {
                "name": "web", "slug": "web", "description": "web front door",
                "metadata": {"labels": {"app": "web"}},
                "spec": {
                    "priority": 100, "policyTypes": ["INGRESS", "EGRESS"],
                    "instanceSelectors": [
                        {"key": "app", "operator": "In", "values": ["web"]},
                        {"key": "tier", "operator": "NotIn", "values": ["db", "cache"]}],
                    "networkSelectors": [],
                    "ingress": [
                        {"action": "ALLOW",
                         "protocols": {"ah": {}, "tcp": {"destinationPorts": ["80", "443"]}},
                         "from": {"ipBlock": [{"cidr": "10.0.0.0/8",
                                               "except": ["10.1.0.0/16"]}]}},
                        {"action": "BLOCK", "description": "no protocol, no peer",
                         "protocols": {}}],
                    "egress": [
                        {"action": "ALLOW",
                         "protocols": {"udp": {"destinationPorts": ["53"]}},
                         "to": {"networkSelectors": [
                             {"key": "name", "operator": "In", "values": ["default"]}]}}],
                }}})
        self.assertEqual(status, 200, created)
        policy_id = created["networkPolicy"]["id"]

        self.ws.write(policy_config())
        self.tf("init")
        self.tf("import", ADDR, policy_id)
        v = self.values()
        self.assertEqual(v["id"], policy_id)
        self.assertEqual(v["name"], "web")
        self.assert_no_changes(self.ws, env=self.env)

        # Importing an ID the stack does not have fails and stores nothing.
        self.tf("state", "rm", ADDR)
        r = self.tf("import", ADDR, "no-such-policy", check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        self.assertIsNone(self.ws.resource(ADDR, env=self.env))


    def test_config_generated_by_an_import_block_plans_clean(self):
        """A policy the API made with the zero values of required attributes (no priority, no
        policy types, a rule without an action) and empty members: the configuration terraform
        writes for it with -generate-config-out plans, imports and then plans clean."""
        status, created = self.emu.api("POST", "/ipam/v1/stacks/%s/network_policies" % STACK, {
            "networkPolicy": {"name": "made", "slug": "made", "spec": {
                "ingress": [
                    {"description": "no action"},
                    {"action": "ALLOW", "from": {"ipBlock": [{"cidr": "10.0.0.0/8"}]},
                     "protocols": {"tcp": {}}}],
                "egress": [{"action": "BLOCK", "to": {}}]}}})
        self.assertEqual(status, 200, created)
        policy_id = created["networkPolicy"]["id"]
        self.ws.write('import {\n  to = %s\n  id = "%s"\n}\n' % (ADDR, policy_id))
        self.tf("init")
        r = self.tf("plan", "-generate-config-out=generated.tf", check=False)
        self.assertEqual(r.returncode, 0, r.output)
        with open(os.path.join(self.ws.dir, "generated.tf")) as f:
            generated = f.read()
        self.assertRegex(generated, r"priority += 0\n")
        self.assertRegex(generated, r"policy_types += \[\]\n")
        self.assertRegex(generated, r'action += ""\n')
        self.tf("apply", "-auto-approve")
        self.assertEqual(self.values()["id"], policy_id)
        self.assert_no_changes(self.ws, env=self.env)
        self.assertEqual(self.emu.requests(method="PUT"), [])

if __name__ == "__main__":
    unittest.main()
