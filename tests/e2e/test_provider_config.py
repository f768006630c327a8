"""Provider settings against the real terraform: each validation failure reaches the user as
"unable to validate configuration: ..."; settings in the configuration win over their environment
variables and an empty variable counts as unset; wrong client credentials surface at the first
operation as credential errors; DEBUG logs carry the request dumps but no secret."""

import json
import os
import re
import tempfile
import unittest

from connect_proxy import ConnectProxy
from emulator import Emulator
from tfharness import Workspace, provider_binary, terraform_path

POLICY = """
resource "vastrel_compute_network_policy" "p" {
  name         = "p"
  slug         = "p"
  policy_types = ["INGRESS"]
  priority     = 1
}
"""

SETTINGS_VARS = ("VASTREL_CLIENT_ID", "VASTREL_CLIENT_SECRET", "VASTREL_STACK_ID",
                 "VASTREL_BASE_URL")
PROXY_VARS = ("HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy")


def provider_block(**settings):
    lines = ["  %s = %s" % (k, json.dumps(v)) for k, v in settings.items()]
    return 'provider "vastrel" {\n%s\n}\n' % "\n".join(lines)


def squash(text):
    """Terraform may wrap long diagnostics; compare texts with white space runs as one blank."""
    return re.sub(r"\s+", " ", text)


class ProviderConfigTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        terraform_path()
        cls.binary = provider_binary()
        cls._tmp = tempfile.TemporaryDirectory(prefix="provider-config-e2e-")
        # One workspace, initialised once: only main.tf and the environment change per case.
        cls.ws = Workspace(cls._tmp.name, cls.binary)
        cls.ws.write(POLICY)
        cls.ws.run("init", env=cls.blank_settings())

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    @staticmethod
    def blank_settings():
        """Overrides that hide any VASTREL_ setting and TF_LOG of the caller's environment (an
        empty variable counts as unset)."""
        env = {k: "" for k in SETTINGS_VARS + PROXY_VARS}
        env["TF_LOG"] = ""
        return env

    def run_in(self, env, *args, **kw):
        return self.ws.run(*args, env={**self.blank_settings(), **env}, **kw)

    def test_schema_offers_the_settings_and_resource_types(self):
        self.ws.write(POLICY)
        schema = self.ws.providers_schema(env=self.blank_settings())
        provider = schema["provider_schemas"]["registry.terraform.io/vastrel/vastrel"]
        attrs = provider["provider"]["block"]["attributes"]
        self.assertEqual(sorted(attrs), ["access_token", "base_url", "client_id",
                                         "client_secret", "max_retries", "request_timeout",
                                         "stack_id"])
        for name, attr in attrs.items():
            with self.subTest(name):
                self.assertEqual(attr["type"], "number" if name in ("max_retries",
                                                                    "request_timeout")
                                 else "string")
                self.assertTrue(attr.get("optional"))
                self.assertFalse(attr.get("required", False))
                self.assertEqual(bool(attr.get("sensitive")),
                                 name in ("access_token", "client_id", "client_secret"))
        self.assertEqual(sorted(provider["resource_schemas"]),
                         ["vastrel_compute_network_policy", "vastrel_compute_workload"])
        self.assertEqual(sorted(provider["data_source_schemas"]),
                         ["vastrel_compute_network_policy", "vastrel_compute_workload",
                          "vastrel_locations"])

    def test_bad_settings_show_the_exact_message(self):
        creds = {"client_id": "cid", "client_secret": "sec"}
        fifo = os.path.join(self._tmp.name, "secret.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        cases = [
            ("nothing set: the base_url fallback applies, credentials are missing",
             {}, "",
             "must provide either an access_token or a client_id and client_secret"),
            ("client_id alone", {}, provider_block(client_id="cid", stack_id="s"),
             "must provide both a client_id and client_secret to authenticate"),
            ("access_token with a client_id from the environment",
             {"VASTREL_CLIENT_ID": "cid"}, provider_block(access_token="tok", stack_id="s"),
             "must not use the client_id or client_secret option with the access_token option"),
            ("trailing slash", {"VASTREL_BASE_URL": "https://api.example.com/"},
             provider_block(stack_id="s", **creds),
             "base_url must not end in a trailing slash"),
            ("the configuration wins over the environment",
             {"VASTREL_BASE_URL": "https://api.example.com"},
             provider_block(base_url="api.example.com", stack_id="s", **creds),
             "invalid base_url option, must be a valid URL that begins with http:// or https://"),
            ("an empty stack variable counts as unset", {"VASTREL_STACK_ID": ""},
             provider_block(**creds), "must provide a stack to create resources in"),
            ("a credential file that cannot be read", {},
             provider_block(access_token="~nobody/token", stack_id="s"),
             "error loading access_token: cannot expand user-specific home dir"),
            # Neither reads without end nor waits for a writer.
            ("a client secret that names a device", {},
             provider_block(client_id="cid", client_secret="/dev/zero", stack_id="s"),
             "error loading client_secret: read /dev/zero: is a device, not a regular file"),
            ("a client secret that names a named pipe", {},
             provider_block(client_id="cid", client_secret=fifo, stack_id="s"),
             "error loading client_secret: read %s: is a named pipe, not a regular file" % fifo),
        ]
        for name, env, block, message in cases:
            with self.subTest(name):
                self.ws.write(block + POLICY)
                r = self.run_in(env, "plan", check=False)
                self.assertNotEqual(r.returncode, 0, r.output)
                self.assertIn("unable to validate configuration: " + message, squash(r.output))

    def test_credentials_from_the_environment_and_their_errors(self):
        with Emulator() as emu:
            env = {k: v for k, v in emu.provider_env(stack_id="stack-cfg").items()
                   if k == "SSL_CERT_FILE" or k.startswith("VASTREL_")}
            self.ws.write(POLICY)

            # Configuration with wrong credentials succeeds: plan makes no API call.
            for bad, message in [({"VASTREL_CLIENT_SECRET": "wrong"},
                                  "invalid Vastrel client secret"),
                                 ({"VASTREL_CLIENT_ID": "nobody"},
                                  "invalid or unknown Vastrel client ID")]:
                with self.subTest(message):
                    emu.reset()
                    self.run_in({**env, **bad}, "plan")
                    r = self.run_in({**env, **bad}, "apply", "-auto-approve", check=False)
                    self.assertNotEqual(r.returncode, 0, r.output)
                    self.assertIn(message, squash(r.output))
                    self.assertEqual(emu.requests(path=r"^/ipam/"), [])

            # Good credentials, with DEBUG logging: one token request, authorized API calls,
            # request dumps in the log and no secret anywhere in it.
            emu.reset()
            r = self.run_in({**env, "TF_LOG": "DEBUG"}, "apply", "-auto-approve")
            stats = emu.stats()
            self.assertEqual(stats["token_requests"], 1)
            # One connection for the token request and one kept alive for the API calls.
            self.assertLessEqual(stats["api_connections"], 2, stats)
            posts = emu.requests(method="POST", path=r"^/ipam/v1/stacks/stack-cfg/")
            self.assertEqual(len(posts), 1)
            self.assertTrue(posts[0]["headers"]["authorization"].startswith("Bearer "))
            self.assertIn("terraform-provider-vastrel/1.0.0", posts[0]["headers"]["user-agent"])
            (token_request,) = emu.requests(path=r"^/identity/")
            self.assertEqual(token_request["headers"].get("user-agent"),
                             posts[0]["headers"]["user-agent"])
            self.assertIn("Vastrel API Request Details:", r.output)
            self.assertIn("---[ RESPONSE ]---", r.output)
            self.assertNotIn(emu.client_secret, r.output)
            self.assertNotRegex(r.output, r"(?i)authorization: bearer")
            self.run_in(env, "destroy", "-auto-approve")

    def test_parallel_operations_share_one_refused_token_request(self):
        # Four creates run at once and all wait for the first token request, which the
        # emulator answers slowly and refuses: that one refusal is every create's error, and the
        # token endpoint is not asked again for each of them (against an endpoint that never
        # answers, each would cost another full time limit).
        policies = "".join(POLICY.replace('"p"', '"p%d"' % i) for i in range(4))
        with Emulator(latency_ms=1000) as emu:
            env = {k: v for k, v in emu.provider_env(stack_id="stack-par").items()
                   if k == "SSL_CERT_FILE" or k.startswith("VASTREL_")}
            self.ws.write(policies)
            r = self.run_in({**env, "VASTREL_CLIENT_SECRET": "wrong"}, "apply", "-auto-approve",
                            check=False)
            self.assertNotEqual(r.returncode, 0, r.output)
            self.assertEqual(squash(r.output).count("failed to create network policy: invalid "
                                                    "Vastrel client secret"), 4, r.output)
            self.assertEqual(len(emu.requests(path=r"^/identity/")), 1)
            self.assertEqual(emu.requests(path=r"^/ipam/"), [])

    def test_untrusted_certificate_names_what_to_fix(self):
        # The emulator's certificate is signed by no CA the system trusts: the error says where
        # trusted CAs come from, and which setting of them cannot be used (a location that
        # cannot be used is otherwise skipped without a word).
        not_pem = os.path.join(self._tmp.name, "not-a-bundle.txt")
        with open(not_pem, "w") as f:
            f.write("hello\n")
        missing = os.path.join(self._tmp.name, "missing.pem")
        hint = ("SSL certificate problem: self-signed certificate; the provider trusts the "
                "system's CA certificates and those of SSL_CERT_FILE (a PEM file) and SSL_CERT_DIR "
                "(directories of them): add the CA that signed the API's certificate there")
        cases = [
            ("SSL_CERT_FILE not set", {"SSL_CERT_FILE": ""}, hint + " with"),
            ("SSL_CERT_FILE names no file", {"SSL_CERT_FILE": missing},
             hint + '; SSL_CERT_FILE names "%s", which cannot be read (No such file or directory)'
             % missing),
            ("SSL_CERT_FILE names a file of no certificate", {"SSL_CERT_FILE": not_pem},
             hint + '; SSL_CERT_FILE names "%s", which holds no PEM certificate' % not_pem),
            ("SSL_CERT_DIR names no directory", {"SSL_CERT_FILE": "", "SSL_CERT_DIR": missing},
             hint + '; SSL_CERT_DIR names "%s", which is not a directory' % missing),
        ]
        with Emulator() as emu:
            env = {k: v for k, v in emu.provider_env(stack_id="stack-ca").items()
                   if k == "SSL_CERT_FILE" or k.startswith("VASTREL_")}
            self.ws.write(POLICY)
            for name, extra, message in cases:
                with self.subTest(name):
                    r = self.run_in({**env, "SSL_CERT_DIR": "", **extra}, "apply", "-auto-approve",
                                    check=False)
                    self.assertNotEqual(r.returncode, 0, r.output)
                    self.assertIn("failed to create network policy: ", r.output)
                    self.assertIn(message, squash(r.output))
            self.assertEqual(emu.journal(), [])

    def test_base_url_forms_reach_the_root_of_the_host_over_https(self):
        # Only the host and port of base_url are used: the token endpoint and the API paths start
        # at the root of that host, and an http:// or upper-case scheme still goes out over HTTPS
        # (the emulator speaks nothing else).
        with Emulator() as emu:
            env = {k: v for k, v in emu.provider_env(stack_id="stack-url").items()
                   if k == "SSL_CERT_FILE" or k.startswith("VASTREL_")}
            forms = ["http://" + emu.host, "HTTPS://" + emu.host,
                     emu.base_url + "/api/v2?tenant=x", "https://localhost:%d" % emu.port]
            self.ws.write(POLICY)
            for url in forms:
                with self.subTest(url):
                    emu.reset()
                    self.run_in({**env, "VASTREL_BASE_URL": url}, "apply", "-auto-approve")
                    paths = [(e["method"], e["path"]) for e in emu.journal()]
                    self.assertEqual(paths[:2], [
                        ("POST", "/identity/v1/oauth2/token"),
                        ("POST", "/ipam/v1/stacks/stack-url/network_policies")])
                    self.run_in({**env, "VASTREL_BASE_URL": url}, "destroy", "-auto-approve")
                    self.assertEqual(emu.journal()[-1]["method"], "DELETE")

    def test_proxy_from_the_environment(self):
        # Token and API requests alike go through the proxy as CONNECT tunnels, unless NO_PROXY
        # names the host; credentials in the proxy's URL reach it and no log line.
        password = "pw-" + os.urandom(6).hex() + "@x"
        userinfo = "robot:%s@" % password.replace("@", "%40")
        cases = [
            # name, proxy variables ("{proxy}": the proxy's URL), whether requests go through it
            ("HTTPS_PROXY", {"HTTPS_PROXY": "{proxy}"}, True),
            ("https_proxy", {"https_proxy": "{proxy}"}, True),
            ("NO_PROXY names the host", {"HTTPS_PROXY": "{proxy}", "NO_PROXY": "localhost"}, False),
            ("no_proxy lists the host",
             {"https_proxy": "{proxy}", "no_proxy": "example.com,localhost"}, False),
            ("credentials in the proxy URL", {"HTTPS_PROXY": "{proxy_with_credentials}"}, True),
        ]
        with Emulator() as emu:
            host = "localhost:%d" % emu.port
            env = {"SSL_CERT_FILE": emu.cert_path, "VASTREL_BASE_URL": "https://" + host,
                   "VASTREL_STACK_ID": "stack-proxy", "VASTREL_CLIENT_ID": emu.client_id,
                   "VASTREL_CLIENT_SECRET": emu.client_secret}
            self.ws.write(POLICY)
            for name, proxy_env, through in cases:
                wants = "{proxy_with_credentials}" in proxy_env.values()
                with self.subTest(name), ConnectProxy(
                        credentials="robot:" + password if wants else None) as proxy:
                    emu.reset()
                    chosen = {k: v.format(proxy=proxy.url(),
                                          proxy_with_credentials=proxy.url(userinfo))
                              for k, v in proxy_env.items()}
                    r = self.run_in({**env, **chosen, "TF_LOG": "DEBUG"}, "apply", "-auto-approve")
                    self.assertEqual(len(emu.requests(path=r"^/identity/")), 1)
                    self.assertEqual(len(emu.requests(method="POST", path=r"^/ipam/")), 1)
                    if through:
                        # One tunnel for the token request, one or more for the API calls.
                        self.assertGreaterEqual(len(proxy.targets()), 2, proxy.requests)
                        self.assertEqual(set(proxy.targets()), {host})
                    else:
                        self.assertEqual(proxy.requests, [])
                    self.assertNotIn(password, r.output)
                    self.run_in(env, "destroy", "-auto-approve")

            with self.subTest("a proxy that refuses"), ConnectProxy(credentials="robot:x") as proxy:
                emu.reset()
                r = self.run_in({**env, "HTTPS_PROXY": proxy.url()}, "apply", "-auto-approve",
                                check=False)
                self.assertNotEqual(r.returncode, 0, r.output)
                self.assertIn("failed to create network policy: ", r.output)
                self.assertIn("CONNECT tunnel failed, response 407", squash(r.output))
                self.assertEqual(emu.journal(), [])


if __name__ == "__main__":
    unittest.main()
