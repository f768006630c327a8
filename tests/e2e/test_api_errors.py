"""API refusals as a person reads them, through the real terraform: the summary says what was being
done to which object; the detail gives the HTTP status, the API's code and message, the request
as sent (its path filled in), a hint for the known cases, and today's text verbatim at the end."""

import re
import unittest

from e2ecase import EmulatorTestCase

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
"""

POLICY = """
resource "vastrel_compute_network_policy" "p" {
  name         = "front"
  slug         = "front"
  policy_types = ["INGRESS"]
  priority     = 1
  ingress {
    action = "ALLOW"
  }
}
"""

CREATE_PATH = "/workload/v1/stacks/{stack_id}/workloads"


def squash(text):
    return re.sub(r"\s+", " ", text)


class APIErrorsTest(EmulatorTestCase):

    def setUp(self):
        self.fresh_workspace("api-errors-e2e-")
        self.stack = self.id().rsplit(".", 1)[-1][:40]
        # Each refusal is answered once: these tests read the error of the first answer.
        self.env = {**self.settings_env(self.stack), "VASTREL_MAX_RETRIES": "0"}

    def failed_apply(self, config):
        self.ws.write(config)
        self.ws.run("init", env=self.env)
        r = self.ws.apply(env=self.env, check=False)
        self.assertEqual(r.returncode, 1, r.output)
        self.assertNotIn("panic", r.output)
        return r.output, squash(r.output)

    def assert_ends_with_todays_text(self, raw, todays):
        """Today's text is the last thing of the diagnostic, unchanged."""
        self.assertIn(squash(todays), squash(raw))
        block = raw.split("Error: ", 1)[1]
        self.assertTrue(squash(block).rstrip(" ╵").endswith(squash(todays).rstrip()),
                        block)

    def test_404_of_the_stack_names_stack_id(self):
        self.emu.inject_fault(path="/workloads$", method="POST", status=404,
                              body={"code": 5, "message": 'stack "%s" not found' % self.stack})
        raw, out = self.failed_apply(WORKLOAD)
        self.assertIn('Error: creating compute workload "web": stack "%s" not found'
                      % self.stack, out)
        self.assertIn("HTTP status: 404 Not Found", out)
        self.assertIn('API code 5: stack "%s" not found' % self.stack, out)
        self.assertIn("Request: POST /workload/v1/stacks/%s/workloads" % self.stack, out)
        self.assertIn("Hint: check the provider's stack_id (or VASTREL_STACK_ID), now \"%s\""
                      % self.stack, out)
        self.assert_ends_with_todays_text(
            raw, "failed to create compute workload: [POST %s][404] CreateWorkload default "
                 " &{Code:5 detailsField:[] Error: Message:stack \"%s\" not found}"
                 % (CREATE_PATH, self.stack))

    def test_409_on_a_slug_says_how_to_import_the_object(self):
        existing = self.emu.api("POST", "/ipam/v1/stacks/%s/network_policies" % self.stack, {
            "networkPolicy": {"name": "front", "slug": "front",
                              "spec": {"policyTypes": ["INGRESS"], "priority": 1}}})
        existing_id = existing[1]["networkPolicy"]["id"]
        raw, out = self.failed_apply(POLICY)
        self.assertIn('Error: creating network policy "front": a network policy with slug '
                      "'front' already exists in this stack", out)
        self.assertIn("HTTP status: 409 Conflict", out)
        self.assertIn("Request: POST /ipam/v1/stacks/%s/network_policies" % self.stack, out)
        self.assertIn('Hint: a network policy with slug "front" already exists in stack "%s"'
                      % self.stack, out)
        self.assertIn("terraform import vastrel_compute_network_policy.<label> %s" % existing_id,
                      out)
        self.assertIn('import { to = vastrel_compute_network_policy.<label> id = "%s" }'
                      % existing_id, out)
        # Today's text, and what the create found of the object that holds the slug.
        self.assert_ends_with_todays_text(
            raw, "failed to create network policy: [POST "
                 "/ipam/v1/stacks/{network_policy.stack_id}/network_policies][409] "
                 "CreateNetworkPolicy default  &{Code:6 detailsField:[] Error: Message:a network "
                 "policy with slug 'front' already exists in this stack}; a network policy with "
                 "slug \"front\" already exists in stack \"%s\" (ID %s) and does not come from "
                 "this create: it may belong to another configuration or workspace. To manage it "
                 "here, import it: terraform import vastrel_compute_network_policy.<name> %s"
                 % (self.stack, existing_id, existing_id))
        self.assertTrue(existing_id)

    def test_401_names_the_credential_setting(self):
        # A 401 gets one new token and one resend: both are refused.
        self.emu.inject_fault(path="/workloads$", method="POST", status=401, count=2,
                              body={"code": 16, "message": "token expired"})
        raw, out = self.failed_apply(WORKLOAD)
        self.assertIn('Error: creating compute workload "web": token expired', out)
        self.assertIn("HTTP status: 401 Unauthorized", out)
        self.assertIn("Hint: the API refused the access token: check client_id and "
                      "client_secret", out)
        self.assert_ends_with_todays_text(
            raw, "failed to create compute workload: [POST %s][401] createWorkloadUnauthorized "
                 " &{Code:16 detailsField:[] Error: Message:token expired}" % CREATE_PATH)

    def test_429_in_text_says_status_media_type_and_size(self):
        self.emu.inject_fault(path="/network_policies$", method="POST", status=429,
                              body="slow down\n", content_type="text/plain")
        raw, out = self.failed_apply(POLICY)
        self.assertIn('Error: creating network policy "front": the API answered 429 Too Many '
                      "Requests", out)
        self.assertIn("HTTP status: 429 Too Many Requests", out)
        self.assertIn("Request: POST /ipam/v1/stacks/%s/network_policies" % self.stack, out)
        self.assertIn("Hint: the API is limiting the rate of requests", out)
        self.assert_ends_with_todays_text(
            raw, "failed to create network policy: text body not supported")

    def test_html_502_says_status_media_type_and_size(self):
        self.emu.inject_fault(path="/workloads$", method="POST", kind="html")
        raw, out = self.failed_apply(WORKLOAD)
        self.assertIn('Error: creating compute workload "web": the API answered 502 Bad '
                      "Gateway, not JSON", out)
        self.assertIn("HTTP status: 502 Bad Gateway", out)
        self.assertRegex(out, r"Answer: text/html; charset=utf-8, \d+ bytes")
        self.assertIn("Request: POST /workload/v1/stacks/%s/workloads" % self.stack, out)
        self.assertIn("proxy or gateway in front of the API: check base_url", out)
        # An answer that may follow a create that was carried out: today's text, then what a
        # look-up by the slug found.
        self.assert_ends_with_todays_text(
            raw, 'failed to create compute workload: no consumer: "text/html; charset=utf-8"; no '
                 'compute workload with slug "web" was found, but it may still appear: if a later '
                 "plan does not show it, import it: terraform import "
                 "vastrel_compute_workload.<name> <its ID>")


    def test_a_field_the_api_names_is_shown_on_its_line(self):
        """A refusal that names a field of the request, in a bad-request detail or at the start of
        its message, is shown on the configuration line that holds it."""
        violation = {"@type": "types.vastrel.dev/vastrel.rpc.BadRequest",
                     "fieldViolations": [{"field": "networkPolicy.spec.ingress.0.action",
                                          "description": "not allowed here"}]}
        self.emu.inject_fault(path="/network_policies$", method="POST", status=400,
                              body={"code": 3, "message": "invalid rule", "details": [violation]})
        raw, out = self.failed_apply(POLICY)
        self.assertIn('Error: creating network policy "front": invalid rule', out)
        self.assertRegex(raw, r'\d+:\s+action = "ALLOW"')

        self.emu.inject_fault(path="/network_policies$", method="POST", status=400,
                              body={"code": 3, "message": "spec.priority: out of range"})
        r = self.ws.apply(env=self.env, check=False)
        self.assertEqual(r.returncode, 1, r.output)
        self.assertRegex(r.output, r"\d+:\s+priority\s+= 1")

    def test_credential_files_lose_one_newline_and_a_missing_path_gets_a_hint(self):
        secret_file = self.ws.dir + "/secret"
        with open(secret_file, "w") as f:
            f.write(self.env["VASTREL_CLIENT_SECRET"] + "\n")  # as echo writes it
        self.ws.write(POLICY)
        self.ws.run("init", env=self.env)
        self.ws.apply(env={**self.env, "VASTREL_CLIENT_SECRET": secret_file})
        self.ws.run("destroy", "-auto-approve", env={**self.env, "VASTREL_CLIENT_SECRET": secret_file})

        r = self.ws.apply(env={**self.env, "VASTREL_CLIENT_SECRET": "./no-such-secret"},
                          check=False)
        self.assertEqual(r.returncode, 1, r.output)
        out = squash(r.output)
        self.assertIn('Error: creating network policy "front": invalid Vastrel client secret', out)
        self.assertIn("Hint: check client_secret (or VASTREL_CLIENT_SECRET)", out)
        self.assertIn("Note: client_secret looks like a file path but names no file, so its text "
                      "itself was sent as the credential.", out)
        self.assertNotIn("no-such-secret", r.output)

    def test_user_agent_names_the_host_and_refuses_a_line_break(self):
        """The host's own version, as terraform sends it at configure; TF_APPEND_USER_AGENT is
        appended, but one that holds a line break would start a header of its own and is left
        out."""
        version = self.ws.run("version", "-json").stdout
        tf_version = __import__("json").loads(version)["terraform_version"]
        self.ws.write(POLICY)
        self.ws.run("init", env=self.env)
        self.ws.apply(env={**self.env, "TF_APPEND_USER_AGENT": "ci-run/7"})
        agents = {e["headers"].get("user-agent") for e in self.emu.journal()}
        self.assertEqual(len(agents), 1, agents)
        agent = agents.pop()
        self.assertTrue(agent.startswith("Terraform/%s ci-run/7 terraform-provider-vastrel/"
                                         % tf_version), agent)

        self.emu.reset()
        r = self.ws.run("destroy", "-auto-approve",
                        env={**self.env, "TF_APPEND_USER_AGENT": "ci\r\nX-Injected: 1",
                             "TF_LOG_PROVIDER": "WARN"})
        for e in self.emu.journal():
            self.assertNotIn("x-injected", e["headers"])
            self.assertTrue(e["headers"]["user-agent"].startswith(
                "Terraform/%s terraform-provider-vastrel/" % tf_version), e["headers"])
        self.assertIn("TF_APPEND_USER_AGENT is left out of the User-Agent header", r.stderr + r.stdout)


    def test_provider_log_level_alone_turns_on_request_dumps_with_one_prefix(self):
        self.ws.write(POLICY)
        self.ws.run("init", env=self.env)
        r = self.ws.apply(env={**self.env, "TF_LOG": "", "TF_LOG_PROVIDER": "DEBUG"})
        log = r.stderr
        self.assertIn("Vastrel API Request Details:", log)
        self.assertRegex(log, r"\[INFO\] +provider\.terraform-provider-vastrel[^:]*: configuring "
                              r"vastrel provider")
        for line in log.splitlines():
            self.assertLessEqual(len(re.findall(r"\[(TRACE|DEBUG|INFO|WARN|WARNING|ERROR)\]",
                                                line)), 1, line)


if __name__ == "__main__":
    unittest.main()
