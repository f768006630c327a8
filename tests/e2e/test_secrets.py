"""Secrets never reach terraform's log or output. With TF_LOG=TRACE written to TF_LOG_PATH, a
run that configures every kind of secret (the client secret, or a ready-made access token, a
registry password and e-mail and a secret environment value) creates, updates, refreshes and destroys a
workload and a network policy; afterwards neither the log nor what terraform printed holds any
configured secret, any access token the emulator issued, or an Authorization header value."""

import hashlib
import json
import os
import re
import unittest

from e2ecase import EmulatorTestCase, read_text

STACK = "stack-secrets"

RESOURCES = """
resource "vastrel_compute_workload" "w" {
  name = "secretive"
  slug = "secretive"
  network_interface {
    network = "default"
  }
  image_pull_credentials {
    docker_registry {
      server   = "registry.example"
      username = "robot"
      email    = %(email)s
      password = %(password)s
    }
  }
  container {
    name  = "app"
    image = "registry.example/app:1"
    env {
      key          = "API_KEY"
      secret_value = %(secret_value)s
    }
    env {
      key   = "MODE"
      value = %(mode)s
    }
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

resource "vastrel_compute_network_policy" "p" {
  name         = "locked"
  slug         = "locked"
  priority     = 10
  policy_types = ["INGRESS"]
}
"""

# Texts that could carry a token: URL-safe base64 runs, as the emulator's tokens are.
TOKEN_LIKE = re.compile(r"[A-Za-z0-9_\-]{20,}")
AUTHORIZATION_VALUE = re.compile(r"(?i)authorization[\"']?\s*[:=]\s*[\"']?\s*(bearer|basic|mac)?\s*\S")


class SecretsTest(EmulatorTestCase):

    def setUp(self):
        self.fresh_workspace("secrets-e2e-")
        self.log_path = os.path.join(self._tmp.name, "terraform.log")
        self.outputs = []
        self.password = "pw-" + os.urandom(12).hex()
        self.secret_value = "sv-" + os.urandom(12).hex()
        self.email = "em-%s@registry.example" % os.urandom(12).hex()

    def run_all(self, provider_block, env):
        """Creates, updates, refreshes and destroys both resources with TRACE logging."""
        env = {**env, "TF_LOG": "TRACE", "TF_LOG_PATH": self.log_path}
        for mode in ("one", "two"):
            self.ws.write(provider_block + RESOURCES % {
                "password": json.dumps(self.password),
                "secret_value": json.dumps(self.secret_value),
                "email": json.dumps(self.email),
                "mode": json.dumps(mode)})
            if mode == "one":
                self.outputs.append(self.ws.run("init", env=env).output)
            self.outputs.append(self.ws.apply(env=env).output)
        self.outputs.append(self.ws.run("plan", env=env).output)
        self.outputs.append(self.ws.run("destroy", "-auto-approve", env=env).output)
        self.assertEqual(self.emu.store()["workloads"].get(STACK, {}), {})
        self.assertEqual(len(self.emu.requests(method="PATCH")), 1, "the update did not run")

    def issued_tokens_hashes(self):
        """sha256 of every bearer token the provider sent (the journal keeps only hashes)."""
        hashes = set()
        for e in self.emu.journal():
            m = re.search(r"sha256=([0-9a-f]{64})", e["headers"].get("authorization", ""))
            if m:
                hashes.add(m.group(1))
        return hashes

    def assert_clean(self, secrets):
        log = read_text(self.log_path)
        # The log really is the TRACE log of the provider, with its request dumps.
        self.assertIn("Vastrel API Request Details:", log)
        self.assertIn("[TRACE]", log)
        places = {"log": log, "output": "\n".join(self.outputs)}
        self.assert_absent(places, secrets)
        for where, text in places.items():
            m = AUTHORIZATION_VALUE.search(text)
            self.assertIsNone(m, "an Authorization value in the %s: %r" % (
                where, text[m.start():m.end() + 40] if m else ""))
            tokens = self.issued_tokens_hashes()
            self.assertTrue(tokens)
            for candidate in set(TOKEN_LIKE.findall(text)):
                self.assertFalse(hashlib.sha256(candidate.encode()).hexdigest() in tokens,
                                 "an access token in the %s" % where)

    def test_client_credentials(self):
        secrets = {"client secret": self.emu.client_secret, "registry password": self.password,
                   "registry email": self.email, "secret environment value": self.secret_value}
        provider = self.emu.provider_block(stack_id=STACK)
        self.assertIn(self.emu.client_secret, provider)
        self.run_all(provider, {"SSL_CERT_FILE": self.emu.cert_path})
        self.assert_clean(secrets)

    def test_access_token(self):
        token = self.emu.token()
        secrets = {"access token": token, "registry password": self.password,
                   "registry email": self.email, "secret environment value": self.secret_value}
        provider = ('provider "vastrel" {\n  access_token = %s\n  base_url     = %s\n'
                    '  stack_id     = %s\n}\n' % (json.dumps(token), json.dumps(self.emu.base_url),
                                                  json.dumps(STACK)))
        self.run_all(provider, {"SSL_CERT_FILE": self.emu.cert_path})
        self.assertEqual(self.emu.stats()["token_requests"], 1, "only the test's own token")
        self.assert_clean(secrets)


class EchoedSecretsTest(EmulatorTestCase):
    """An API refusal that quotes what it was sent (the body, a value, the token): neither the
    error terraform prints nor the TRACE log shows a secret of the resource, write-only ones
    included, nor the provider's access token, whether the setting holds the token or the path of
    a file that holds it. A secret that JSON escapes is masked in its quoted forms too."""

    def test_refusal_quoting_the_request(self):
        self.fresh_workspace("echoed-secrets-e2e-")
        token = self.emu.token()
        token_file = os.path.join(self._tmp.name, "token")
        with open(token_file, "w", encoding="utf-8") as f:
            f.write(token)
        for form, access_token in (("as entered", token), ("from a file", token_file)):
            with self.subTest(access_token=form):
                self.refuse_twice(token, access_token, "echo-" + form.replace(" ", "-"))

    def refuse_twice(self, token, access_token, stack):
        """Two refused creates in `stack`, with `access_token` as the provider's setting (standing
        for `token`); checks the output and the log for every secret."""
        log_path = os.path.join(self._tmp.name, stack + ".log")
        secrets = {"registry password": "pw-" + os.urandom(12).hex(),
                   "secret environment value": "sv-" + os.urandom(12).hex(),
                   "write-only environment value": "wo-" + os.urandom(12).hex(),
                   "escaped write-only value": 'e"\\\u00fc<&>' + os.urandom(12).hex()}
        config = ('provider "vastrel" {\n  access_token = %s\n  base_url     = %s\n'
                  '  stack_id     = %s\n}\n' % (json.dumps(access_token),
                                                 json.dumps(self.emu.base_url), json.dumps(stack))
                  + RESOURCES % {"password": json.dumps(secrets["registry password"]),
                                 "secret_value": json.dumps(secrets["secret environment value"]),
                                 "email": "null", "mode": '"m"'})
        config = config.replace(
            '    env {\n      key   = "MODE"',
            '    env {\n      key             = "WO"\n      secret_value_wo = %s\n    }\n'
            '    env {\n      key             = "ESC"\n      secret_value_wo = %s\n    }\n'
            '    env {\n      key   = "MODE"' % (json.dumps(secrets["write-only environment value"]),
                                             json.dumps(secrets["escaped write-only value"])))
        self.assertIn("secret_value_wo", config)
        env = {"SSL_CERT_FILE": self.emu.cert_path, "TF_LOG": "TRACE", "TF_LOG_PATH": log_path}
        ws = self.init_workspace(stack, config, env)
        # The body the refusals quote, as the API got it: the JSON text of the workload, once with
        # non-ASCII text as it is and once with it in \u escapes.
        body = {"password": secrets["registry password"],
                "env": {"API_KEY": {"secretValue": secrets["secret environment value"]},
                        "WO": {"secretValue": secrets["write-only environment value"]},
                        "ESC": {"secretValue": secrets["escaped write-only value"]}}}
        escaped = secrets["escaped write-only value"]
        json_forms = {"JSON form": json.dumps(escaped, ensure_ascii=False)[1:-1],
                      "ASCII JSON form": json.dumps(escaped)[1:-1]}
        answers = [
            (400, {"code": 3, "message": "cannot use body " + json.dumps(body, ensure_ascii=False),
                   "details": []}),
            (401, {"code": 16, "message": "token %s refused for %s in %s" % (
                token, " ".join(secrets.values()), json.dumps(body)), "details": []}),
        ]
        outputs = []
        for status, answer in answers:
            self.emu.inject_fault(method="POST", path=r"/workloads$", status=status, body=answer)
            r = ws.apply(env=env, check=False)
            outputs.append(r.output)
            self.assertNotEqual(r.returncode, 0, r.output)
            self.assertIn("failed to create compute workload: ", r.output)
            self.assertIn("(sensitive value)", r.output)
            self.assertIn("refused" if status == 401 else "cannot use body", r.output)
        log = read_text(log_path)
        self.assertIn("Vastrel API Response Details:", log)
        places = {"log": log, "output": "\n".join(outputs)}
        self.assert_absent(places, secrets)
        self.assert_absent(places, {"access token": token})
        # The errors terraform prints mask the quoted forms of a secret too.
        self.assert_absent({"output": places["output"]}, json_forms)

    def test_refusal_quoting_a_token_the_configuration_does_not_hold(self):
        # The configuration holds only a token file's path, or the client credentials that the
        # token is fetched with: a refusal that quotes the token still shows it masked, in what
        # terraform prints and in the log.
        self.fresh_workspace("echoed-token-e2e-")
        log_path = os.path.join(self._tmp.name, "terraform.log")
        token_file = os.path.join(self._tmp.name, "token")
        with open(token_file, "w") as f:
            f.write(self.emu.token())
        env = {"SSL_CERT_FILE": self.emu.cert_path, "TF_LOG": "DEBUG", "TF_LOG_PATH": log_path}
        policy = ('resource "vastrel_compute_network_policy" "p" {\n  name = "locked"\n'
                  '  slug = "locked"\n  priority = 10\n  policy_types = ["INGRESS"]\n}\n')
        credentials = {
            "access token from a file": {"access_token": token_file},
            "client credentials": {"client_id": self.emu.client_id,
                                   "client_secret": self.emu.client_secret},
        }
        for name, settings in credentials.items():
            with self.subTest(name):
                settings = {**settings, "base_url": self.emu.base_url, "stack_id": "echo"}
                self.ws.write('provider "vastrel" {\n%s\n}\n' % "\n".join(
                    "  %s = %s" % (k, json.dumps(v)) for k, v in settings.items()) + policy)
                self.ws.run("init", env=env)
                self.emu.clear_faults()
                # Twice: a refused token is renewed once and the request sent again.
                self.emu.inject_fault(method="POST", path=r"/network_policies$", status=401,
                                      count=2, body={"code": 16, "details": [],
                                                     "message": "token {bearer_token} refused"})
                r = self.ws.apply(env=env, check=False)
                self.assertNotEqual(r.returncode, 0, r.output)
                self.assertIn("failed to create network policy: ", r.output)
                self.assertIn("token (sensitive value) refused", r.output)
                log = read_text(log_path)
                sent = SecretsTest.issued_tokens_hashes(self)
                self.assertTrue(sent, "the journal holds no bearer token")
                for where, text in (("log", log), ("output", r.output)):
                    for candidate in set(TOKEN_LIKE.findall(text)):
                        self.assertNotIn(hashlib.sha256(candidate.encode()).hexdigest(), sent,
                                         "the access token in the %s" % where)


if __name__ == "__main__":
    unittest.main()
