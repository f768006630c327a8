"""Hostile API answers seen through the real terraform, with TF_LOG=DEBUG so that every answer is
also dumped: a small but deeply nested answer to a create, and a redirect. Each time terraform
must print an error that names the failed operation (for the redirect: its status and target),
the plugin must not crash, the debug log must stay about the size of what was sent, and nothing
may be stored."""

import os
import tempfile
import unittest

from e2ecase import EmulatorTestCase, read_text
from tfharness import Workspace

POLICY = """
resource "vastrel_compute_network_policy" "p" {
  name         = "hostile"
  slug         = "hostile"
  priority     = 1
  policy_types = ["INGRESS"]
}
"""

PLUGIN = "terraform-provider-vastrel_v1.0.0"
DEPTH = 100000


class HostileAnswersTest(EmulatorTestCase):

    def apply_with_fault(self, name, **fault):
        self.emu.reset()
        with tempfile.TemporaryDirectory(prefix="hostile-e2e-") as tmp:
            ws = Workspace(tmp, self.binary)
            log_path = os.path.join(tmp, "terraform.log")
            env = self.settings_env("hostile-" + name)
            # One create: an unreadable answer would otherwise be settled by a lookup and a
            # second create.
            env.update({"TF_LOG": "DEBUG", "TF_LOG_PATH": log_path, "VASTREL_MAX_RETRIES": "0"})
            ws.write(POLICY)
            ws.run("init")
            self.emu.inject_fault(method="POST", path=r"/network_policies$", **fault)
            r = ws.apply(env=env, check=False, timeout=180)
            log_size = os.path.getsize(log_path)
            log = read_text(log_path)
            stored = ws.resource("vastrel_compute_network_policy.p", env=env)
        self.assertNotEqual(r.returncode, 0, r.output)
        self.assertNotIn("plugin crashed", r.output)
        self.assertNotIn("panic: ", log)
        self.assertIn("Vastrel API Response Details:", log)
        self.assertIsNone(stored)
        return r.output, log, log_size

    def test_deeply_nested_answer_with_debug_logging(self):
        body = "[" * DEPTH + "]" * DEPTH
        output, log, log_size = self.apply_with_fault("deep", status=200, body=body)
        self.assertIn("failed to create network policy", output)
        # The answer is dumped (terraform splits long lines, so count its brackets), compact, and
        # the rest of the log is small.
        self.assertGreaterEqual(log.count("["), DEPTH)
        self.assertLess(log_size, 2 * len(body) + (2 << 20), "debug log of %d bytes" % log_size)

    def test_huge_error_message_is_cut(self):
        # A refusal whose message is megabytes long: terraform prints its start and a note.
        message = "bad " * (2 << 20)
        output, _, _ = self.apply_with_fault(
            "huge-message", status=400, body={"code": 3, "message": message, "details": []})
        flat = " ".join(output.split())
        self.assertIn("failed to create network policy: bad bad", flat)
        self.assertRegex(flat, r"\[\.\.\. \d+ more bytes not shown\]")
        self.assertLess(len(output), 64 << 10)

    def test_redirect_is_reported_with_its_target(self):
        # The second target reaches the provider as the Latin-1 bytes of "café": not UTF-8, which
        # every text the plugin hands terraform must be.
        cases = [("https://elsewhere.example/np", '"https://elsewhere.example/np"'),
                 ("https://elsewhere.example/caf\u00e9", '"https://elsewhere.example/caf\\xe9"')]
        for location, shown in cases:
            with self.subTest(location=location):
                output, _, _ = self.apply_with_fault(
                    "redirect", status=301, body="", headers={"Location": location})
                flat = " ".join(output.split())
                self.assertNotIn("Plugin error", flat)
                self.assertIn("failed to create network policy", flat)
                self.assertIn("301 Moved Permanently, a redirect to %s, which is not followed"
                              % shown, flat)
                posts = self.emu.requests(method="POST", path=r"/network_policies$")
                self.assertEqual(posts[0]["status"], 301)


if __name__ == "__main__":
    unittest.main()
