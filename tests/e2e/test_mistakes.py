"""Mistakes in a configuration, through the real terraform: each is refused by `terraform validate`
(values written in the configuration) or by `terraform plan` (values known only from variables),
with its exact message on the attribute that holds it, so that terraform shows the source line.
Nothing reaches the API for any of them. The valid neighbours of the same rules (ports 1 and
65535, min_replicas equal to max_replicas, requests with cpu alone) apply and then plan clean."""

import concurrent.futures
import queue
import re
import unittest

from e2ecase import EmulatorTestCase
from tfharness import Workspace

STACK = "mistakes"

WORKLOAD = """
variable "number" {
  type    = number
  default = 1
}

resource "vastrel_compute_workload" "w" {
  name = "web"
  slug = "web"
  network_interface {
    network = "default"
  }
  #CONTAINER
  container {
    name  = "app"
    image = "nginx:1.25"
    port {
      name = "http"
      port = 8080
    }
    #PORT
    resources {
      requests = { cpu = "1", memory = "1Gi" }
    }
    liveness_probe {
      success_threshold     = 1
      failure_threshold     = 3
      period_seconds        = 60
      timeout_seconds       = 10
      initial_delay_seconds = 0
      http_get {
        port = 8081
      }
    }
    readiness_probe {
      success_threshold = 1
      failure_threshold = 3
      tcp_socket {
        port = 8082
      }
    }
    volume_mount {
      slug       = "data"
      mount_path = "/data"
    }
  }
  #END
  volume_claim {
    name = "data"
    slug = "data"
    resources {
      requests = { storage = "1Gi" }
    }
  }
  target {
    name         = "ams"
    min_replicas = 1
    max_replicas = 3
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}
"""

POLICY = """
variable "action" {
  type    = string
  default = "ALLOW"
}

resource "vastrel_compute_network_policy" "p" {
  name         = "front"
  slug         = "front"
  policy_types = ["INGRESS", "EGRESS"]
  priority     = 10
  ingress {
    action = "ALLOW"
    protocol {
      tcp {
        destination_ports = ["443"]
        source_ports      = ["1024-65535"]
      }
    }
  }
  egress {
    action = "BLOCK"
  }
}
"""


def case(name, command, base, old, new, message, line=None, args=()):
    """One mistake: `old` in `base` becomes `new`; `command` (with `args`) must fail with `message`
    on the source line `line` (None: the message belongs to no attribute)."""
    return {"name": name, "command": command, "base": base, "old": old, "new": new,
            "message": message, "line": line, "args": args}


RANGE = "expected %s to be in the range (%s), got %s"
PORTS = "1 - 65535"
ONE_UP = "1 - 2147483647"
ZERO_UP = "0 - 2147483647"
ACTIONS = '"UNDEFINED", "BLOCK", "ALLOW"'
TYPES = '"RECORD_TYPE_NOT_SPECIFICED", "INGRESS", "EGRESS"'
PORT_TEXT = ('expected %s to be a port (1 - 65535) or a range of ports such as "8000-8080", '
             'got "%s"')
INGRESS_TCP = "ingress.0.protocol.0.tcp.0"
W, P = WORKLOAD, POLICY

MISTAKES = [
    case("workload name empty", "validate", W, 'name = "web"', 'name = ""',
         "expected name to not be an empty string", 'name = ""'),
    case("workload slug empty", "validate", W, 'slug = "web"', 'slug = ""',
         "expected slug to not be an empty string", 'slug = ""'),
    case("image empty", "validate", W, 'image = "nginx:1.25"', 'image = ""',
         "expected container.0.image to not be an empty string", 'image = ""'),
    case("port 70000", "validate", W, "port = 8080", "port = 70000",
         RANGE % ("container.0.port.0.port", PORTS, 70000), "port = 70000"),
    case("port -5", "validate", W, "port = 8080", "port = -5",
         RANGE % ("container.0.port.0.port", PORTS, -5), "port = -5"),
    case("port 2^31", "validate", W, "port = 8080", "port = 2147483648",
         RANGE % ("container.0.port.0.port", PORTS, 2147483648), "port = 2147483648"),
    case("port 2^63", "validate", W, "port = 8080", "port = 9223372036854775808",
         "container.0.port.0.port: 9223372036854775808 is too large: whole numbers go from "
         "-2^63 to 2^63-1",
         "port = 9223372036854775808"),
    case("http_get port 0", "validate", W, "port = 8081", "port = 0",
         RANGE % ("container.0.liveness_probe.0.http_get.0.port", PORTS, 0), "port = 0"),
    case("tcp_socket port 65536", "validate", W, "port = 8082", "port = 65536",
         RANGE % ("container.0.readiness_probe.0.tcp_socket.0.port", PORTS, 65536),
         "port = 65536"),
    case("success_threshold 0", "validate", W, "success_threshold     = 1",
         "success_threshold     = 0",
         RANGE % ("container.0.liveness_probe.0.success_threshold", ONE_UP, 0),
         "success_threshold     = 0"),
    case("failure_threshold -1", "validate", W, "failure_threshold     = 3",
         "failure_threshold     = -1",
         RANGE % ("container.0.liveness_probe.0.failure_threshold", ONE_UP, -1),
         "failure_threshold     = -1"),
    case("period_seconds -1", "validate", W, "period_seconds        = 60",
         "period_seconds        = -1",
         RANGE % ("container.0.liveness_probe.0.period_seconds", ZERO_UP, -1),
         "period_seconds        = -1"),
    case("timeout_seconds 2^31", "validate", W, "timeout_seconds       = 10",
         "timeout_seconds       = 2147483648",
         RANGE % ("container.0.liveness_probe.0.timeout_seconds", ZERO_UP, 2147483648),
         "timeout_seconds       = 2147483648"),
    case("initial_delay_seconds -1", "validate", W, "initial_delay_seconds = 0",
         "initial_delay_seconds = -1",
         RANGE % ("container.0.liveness_probe.0.initial_delay_seconds", ZERO_UP, -1),
         "initial_delay_seconds = -1"),
    case("min_replicas -1", "validate", W, "min_replicas = 1", "min_replicas = -1",
         RANGE % ("target.0.min_replicas", ZERO_UP, -1), "min_replicas = -1"),
    case("max_replicas -1", "validate", W, "max_replicas = 3", "max_replicas = -1",
         RANGE % ("target.0.max_replicas", ZERO_UP, -1), "max_replicas = -1"),
    case("min_replicas above max_replicas", "validate", W, "min_replicas = 1",
         "min_replicas = 5",
         "target.0.min_replicas (5) must not be greater than max_replicas (3)",
         "min_replicas = 5"),
    case("min_replicas above max_replicas, from a variable", "plan", W, "min_replicas = 1",
         "min_replicas = var.number",
         "target.0.min_replicas (7) must not be greater than max_replicas (3)",
         "min_replicas = var.number", args=("-var", "number=7")),
    case("port from a variable", "plan", W, "port = 8080", "port = var.number",
         RANGE % ("container.0.port.0.port", PORTS, 0), "port = var.number",
         args=("-var", "number=0")),
    case("neither container nor virtual_machine", "validate", W, "#CONTAINER", "/*", "",
         None),
    case("volume_mount names no volume_claim", "validate", W, 'slug       = "data"',
         'slug       = "logs"',
         'container.0.volume_mount.0.slug: no volume_claim has the slug "logs"',
         'slug       = "logs"'),
    case("requests key other than cpu and memory", "validate", W,
         'requests = { cpu = "1", memory = "1Gi" }', 'requests = { cpu = "1", gpu = "1" }',
         'expected the keys of container.0.resources.0.requests to be "cpu" or "memory", '
         'got "gpu"', 'requests = { cpu = "1", gpu = "1" }'),
    case("volume claim requests key other than storage", "validate", W,
         'requests = { storage = "1Gi" }', 'requests = { size = "1Gi" }',
         'expected the keys of volume_claim.0.resources.0.requests to be "storage", got "size"',
         'requests = { size = "1Gi" }'),
    case("repeated port name", "validate", W, "#PORT",
         'port {\n      name = "http" # again\n      port = 8083\n    }',
         'container.0.port: elements 0 and 1 both have name "http"; each name must be unique '
         'within the list', 'name = "http" # again'),
    case("configured id", "validate", W, 'slug = "web"', 'slug = "web"\n  id   = "mine"',
         'Can\'t configure a value for "id"', 'id   = "mine"'),
    case("policy name empty", "validate", P, 'name         = "front"', 'name         = ""',
         "expected name to not be an empty string", 'name         = ""'),
    case("policy slug empty", "validate", P, 'slug         = "front"', 'slug         = ""',
         "expected slug to not be an empty string", 'slug         = ""'),
    case("action outside the enum", "validate", P, 'action = "ALLOW"', 'action = "DENY"',
         'expected ingress.0.action to be one of %s, got "DENY"' % ACTIONS, 'action = "DENY"'),
    case("action in lower case", "validate", P, 'action = "BLOCK"', 'action = "block"',
         'expected egress.0.action to be one of %s, got "block"' % ACTIONS, 'action = "block"'),
    case("action from a variable", "plan", P, 'action = "ALLOW"', "action = var.action",
         'expected ingress.0.action to be one of %s, got "DENY"' % ACTIONS,
         "action = var.action", args=("-var", "action=DENY")),
    case("policy type outside the enum", "validate", P, '["INGRESS", "EGRESS"]',
         '["INGRESS", "INBOUND"]',
         'expected policy_types.1 to be one of %s, got "INBOUND"' % TYPES,
         'policy_types = ["INGRESS", "INBOUND"]'),
    case("policy type empty", "validate", P, '["INGRESS", "EGRESS"]', '[""]',
         'expected policy_types.0 to be one of %s, got ""' % TYPES, 'policy_types = [""]'),
    case("destination port 70000", "validate", P, '["443"]', '["70000"]',
         PORT_TEXT % (INGRESS_TCP + ".destination_ports.0", "70000"),
         'destination_ports = ["70000"]'),
    case("source port 0", "validate", P, '["1024-65535"]', '["0"]',
         PORT_TEXT % (INGRESS_TCP + ".source_ports.0", "0"), 'source_ports      = ["0"]'),
    case("port range upside down", "validate", P, '["1024-65535"]', '["90-80"]',
         PORT_TEXT % (INGRESS_TCP + ".source_ports.0", "90-80"),
         'source_ports      = ["90-80"]'),
    case("priority 2^31", "validate", P, "priority     = 10", "priority     = 2147483648",
         RANGE % ("priority", "-2147483648 - 2147483647", 2147483648),
         "priority     = 2147483648"),
]

VALID = """
resource "vastrel_compute_workload" "w" {
  name = "edges"
  slug = "edges"
  network_interface {
    network = "default"
  }
  container {
    name  = "app"
    image = "nginx:1.25"
    port {
      name = "low"
      port = 1
    }
    port {
      name = "high"
      port = 65535
    }
    resources {
      requests = { cpu = "1" }
    }
    liveness_probe {
      success_threshold     = 1
      failure_threshold     = 1
      period_seconds        = 0
      timeout_seconds       = 2147483647
      initial_delay_seconds = 0
      http_get {
        port = 65535
      }
    }
    readiness_probe {
      success_threshold = 2147483647
      failure_threshold = 2147483647
      tcp_socket {
        port = 1
      }
    }
  }
  target {
    name         = "ams"
    min_replicas = 2
    max_replicas = 2
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["AMS"]
    }
  }
}

resource "vastrel_compute_network_policy" "p" {
  name         = "edges"
  slug         = "edges"
  policy_types = ["RECORD_TYPE_NOT_SPECIFICED"]
  priority     = -2147483648
  ingress {
    action = "UNDEFINED"
  }
  ingress {
    action = ""
    protocol {
      tcp {
        destination_ports = ["1", "65535", "1-65535"]
      }
    }
  }
}
"""


def squash(text):
    return re.sub(r"\s+", " ", text)


class MistakesTest(EmulatorTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.env = cls.settings_env(STACK)
        cls._pool_dir = __import__("tempfile").TemporaryDirectory(prefix="mistakes-e2e-")
        cls.pool = queue.Queue()
        for i in range(4):
            ws = Workspace("%s/ws%d" % (cls._pool_dir.name, i), cls.binary)
            ws.write(POLICY)
            ws.run("init", env=cls.env)
            cls.pool.put(ws)

    @classmethod
    def tearDownClass(cls):
        cls._pool_dir.cleanup()
        super().tearDownClass()

    def run_case(self, c):
        assert c["old"] in c["base"], c["name"]
        config = c["base"].replace(c["old"], c["new"], 1)
        if c["new"] == "/*":
            config = config.replace("#END", "*/")
        ws = self.pool.get()
        try:
            ws.write(config)
            return ws.run(c["command"], *c["args"], env=self.env, check=False)
        finally:
            self.pool.put(ws)

    def test_each_mistake_fails_on_its_line_and_sends_nothing(self):
        self.assertGreaterEqual(len(MISTAKES), 25)
        self.emu.reset()
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(self.run_case, MISTAKES))
        for c, r in zip(MISTAKES, results):
            with self.subTest(c["name"]):
                self.assertEqual(r.returncode, 1, r.output)
                out = squash(r.output)
                if c["message"]:
                    self.assertIn(squash(c["message"]), out)
                else:
                    self.assertIn("a workload needs a container block or a virtual_machine block",
                                  out)
                self.assertNotIn("panic", r.output)
                if c["line"] is not None:
                    # terraform quotes the attribute's line: "<n>: <text>"
                    self.assertRegex(r.output, r"\n\s*\d+:\s+" + re.escape(c["line"]), r.output)
                else:
                    self.assertRegex(r.output, r'\d+: resource "vastrel_compute_workload" "w"')
                # One error per mistake: the others in the file are fine.
                self.assertEqual(r.output.count("Error: "), 1, r.output)
        self.assertEqual(self.emu.requests(), [])

    def test_provider_settings_are_all_checked_by_validate(self):
        """Every failing setting at once, each on its own line, with the configure hook's texts;
        a base_url that is changed silently at configure gets a warning that says how."""
        ws = self.pool.get()
        try:
            ws.write('provider "vastrel" {\n  client_id = "me"\n  base_url  = "ftp://example.invalid/"\n'
                     '  stack_id  = ""\n}\n' + POLICY)
            r = ws.run("validate", env={"VASTREL_CLIENT_SECRET": "", "VASTREL_CLIENT_ID": ""},
                       check=False)
            self.assertEqual(r.returncode, 1, r.output)
            for message, line in (
                    ("must provide both a client_id and client_secret to authenticate",
                     'client_id = "me"'),
                    ("base_url must not end in a trailing slash",
                     'base_url  = "ftp://example.invalid/"'),
                    ("must provide a stack to create resources in", 'stack_id  = ""')):
                self.assertRegex(r.output, re.escape("Error: " + message) + r"[\s\S]*?\d+:\s+" +
                                 re.escape(line))
            self.assertEqual(r.output.count("Error: "), 3, r.output)

            ws.write('provider "vastrel" {\n  base_url = "http://example.invalid/api"\n}\n' + POLICY)
            r = ws.run("validate", env={"VASTREL_BASE_URL": ""})
            out = squash(r.output)
            self.assertIn('base_url "http://example.invalid/api": requests go out over https, not '
                          "http", out)
            self.assertIn('base_url "http://example.invalid/api": the path "/api" is dropped; API '
                          "paths start at the host's root", out)

            ws.write('provider "vastrel" {\n  access_token = "tok"\n}\n' + POLICY)
            r = ws.run("validate", env={"VASTREL_CLIENT_ID": "from-env"}, check=False)
            self.assertEqual(r.returncode, 1, r.output)
            self.assertIn("must not use the client_id or client_secret option with the "
                          "access_token option; client_id is set by the environment variable "
                          "VASTREL_CLIENT_ID", squash(r.output))
            self.assertNotIn("from-env", r.output)
        finally:
            self.pool.put(ws)

    def test_a_value_unknown_at_plan_is_checked_before_it_is_sent(self):
        ws = self.pool.get()
        try:
            ws.write('resource "terraform_data" "a" {\n  input = "DENY"\n}\n' +
                     POLICY.replace('action = "ALLOW"', "action = terraform_data.a.output"))
            plan = ws.run("plan", env=self.env, check=False)
            self.assertEqual(plan.returncode, 0, plan.output)
            r = ws.apply(env=self.env, check=False)
            self.assertEqual(r.returncode, 1, r.output)
            self.assertIn(squash('expected ingress.0.action to be one of %s, got "DENY"'
                                 % ACTIONS), squash(r.output))
            self.assertEqual([e for e in self.emu.requests(method="POST")
                              if "/networkpolicies" in e["path"].lower()], [])
        finally:
            ws.run("destroy", "-auto-approve", env=self.env, check=False)
            self.pool.put(ws)

    def test_valid_neighbours_apply_and_plan_clean(self):
        ws = self.pool.get()
        try:
            ws.write(VALID)
            ws.apply(env=self.env)
            self.assert_no_changes(ws, env=self.env)
            ws.run("destroy", "-auto-approve", env=self.env)
        finally:
            self.pool.put(ws)


if __name__ == "__main__":
    unittest.main()
