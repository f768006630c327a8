"""Write-only secrets with the real terraform: an env `secret_value_wo` and a registry `password_wo`,
fed from ephemeral variables, are sent to the API (the emulator's journal holds their hashes)
and stored nowhere: not in the state file, the saved plan, `terraform show -json` of either, or
a TRACE log. The configuration plans clean after apply; bumping a `*_wo_version` sends the new
secret in one PATCH, and any other update sends the current secrets along. Conflicting or
missing secret arguments fail `terraform validate`."""

import json
import os
import unittest
import zipfile

from e2ecase import EmulatorTestCase, read_text
from emulator import redacted

STACK = "stack-write-only"

CONFIG = """
variable "db_password" {
  type      = string
  sensitive = true
  ephemeral = true
}

variable "registry_password" {
  type      = string
  sensitive = true
  ephemeral = true
}

variable "db_password_version" {
  type = number
}

variable "mode" {
  type = string
}

resource "vastrel_compute_workload" "w" {
  name = "wo"
  slug = "wo"
  network_interface {
    network = "default"
  }
  image_pull_credentials {
    docker_registry {
      server              = "registry.example"
      username            = "robot"
      password_wo         = var.registry_password
      password_wo_version = 1
    }
  }
  container {
    name  = "app"
    image = "registry.example/app:1"
    env {
      key                     = "DB_PASSWORD"
      secret_value_wo         = var.db_password
      secret_value_wo_version = var.db_password_version
    }
    env {
      key   = "MODE"
      value = var.mode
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
"""

WORKLOAD_PATH = r"/workloads"


def sent_secrets(entry):
    """The redacted env secret and registry password of one journaled workload request."""
    workload = json.loads(entry["body"])["workload"]
    spec = workload["spec"]
    env = spec["containers"]["app"]["env"]
    return (env["DB_PASSWORD"].get("secretValue"),
            spec["imagePullCredentials"][0]["dockerRegistry"].get("password"))


class WriteOnlyTest(EmulatorTestCase):

    def setUp(self):
        self.fresh_workspace("write-only-e2e-")
        self.log_path = os.path.join(self._tmp.name, "terraform.log")

    def env(self, db_password, version, mode="one"):
        return self.emu.provider_env(
            stack_id=STACK, TF_LOG="TRACE", TF_LOG_PATH=self.log_path,
            TF_VAR_db_password=db_password, TF_VAR_registry_password=self.registry_password,
            TF_VAR_db_password_version=str(version), TF_VAR_mode=mode)

    def test_secrets_are_sent_and_stored_nowhere(self):
        self.registry_password = "rp-" + os.urandom(12).hex()
        first, second = ("db-" + os.urandom(12).hex() for _ in range(2))
        self.ws.write(CONFIG)
        outputs = [self.ws.run("init").output]

        # Plan to a file, then apply it: the ephemeral values are given again at apply.
        env = self.env(first, 1)
        outputs.append(self.ws.run("plan", "-out=tfplan", env=env).output)
        plan_json = self.ws.run("show", "-json", "tfplan", env=env).stdout
        outputs.append(self.ws.run("apply", "tfplan", env=env).output)
        posts = self.emu.requests(method="POST", path=WORKLOAD_PATH)
        self.assertEqual(len(posts), 1)
        self.assertEqual(sent_secrets(posts[0]),
                         (redacted(first), redacted(self.registry_password)))

        r = self.ws.plan_exit(env=env)
        outputs.append(r.output)
        self.assertEqual(r.returncode, 0, "not clean after apply:\n" + r.output)

        # A new secret with a bumped version: one PATCH carrying it.
        env = self.env(second, 2)
        r = self.ws.plan_exit(env=env)
        outputs.append(r.output)
        self.assertEqual(r.returncode, 2)
        self.assertIn("1 to change", r.output)
        outputs.append(self.ws.apply(env=env).output)
        patches = self.emu.requests(method="PATCH", path=WORKLOAD_PATH)
        self.assertEqual(len(patches), 1)
        self.assertEqual(sent_secrets(patches[0]),
                         (redacted(second), redacted(self.registry_password)))

        # An update for another reason sends the current secrets too: the API takes the whole
        # container list.
        env = self.env(second, 2, mode="two")
        outputs.append(self.ws.apply(env=env).output)
        patches = self.emu.requests(method="PATCH", path=WORKLOAD_PATH)
        self.assertEqual(len(patches), 2)
        self.assertEqual(sent_secrets(patches[1]),
                         (redacted(second), redacted(self.registry_password)))
        r = self.ws.plan_exit(env=env)
        outputs.append(r.output)
        self.assertEqual(r.returncode, 0, "not clean after the update:\n" + r.output)

        state_json = self.ws.run("show", "-json", env=env).stdout
        values = json.loads(state_json)["values"]["root_module"]["resources"][0]["values"]
        env_block = values["container"][0]["env"][0]
        registry = values["image_pull_credentials"][0]["docker_registry"][0]
        self.assertIsNone(env_block.get("secret_value_wo"))
        self.assertEqual(env_block["secret_value_wo_version"], 2)
        self.assertIsNone(registry.get("password_wo"))
        self.assertEqual(registry["password_wo_version"], 1)

        with open(os.path.join(self.ws.dir, "terraform.tfstate"), encoding="utf-8") as f:
            state_file = f.read()
        with zipfile.ZipFile(os.path.join(self.ws.dir, "tfplan")) as z:
            plan_file = "\n".join(z.read(n).decode("utf-8", "replace") for n in z.namelist())
        log = read_text(self.log_path)
        self.assertIn("[TRACE]", log)
        self.assertIn("ApplyResourceChange", log)
        places = {"state file": state_file, "plan file": plan_file, "plan JSON": plan_json,
                  "state JSON": state_json, "TRACE log": log, "output": "\n".join(outputs)}
        self.assert_absent(places, {"env secret": first, "new env secret": second,
                                    "registry password": self.registry_password}, hashed=True)

    def test_validate_refuses_conflicts_and_a_missing_password(self):
        # Literal values: validate knows no variable's value, and a rule on an unknown value waits
        # for the plan.
        env_wo = "      secret_value_wo         = var.db_password\n"
        registry_wo = "      password_wo         = var.registry_password\n"
        cases = [
            ("secret_value_wo with value",
             (env_wo, '      secret_value_wo = "s"\n      value = "x"\n'),
             ["Conflicting configuration arguments",
              '"container.0.env.0.secret_value_wo": conflicts with container.0.env.0.value']),
            ("secret_value_wo with secret_value",
             (env_wo, '      secret_value_wo = "s"\n      secret_value = "x"\n'),
             ["Conflicting configuration arguments",
              "conflicts with container.0.env.0.secret_value"]),
            ("password_wo with password",
             (registry_wo, '      password_wo = "p"\n      password = "x"\n'),
             ["Conflicting configuration arguments",
              '"image_pull_credentials.0.docker_registry.0.password_wo": conflicts with '
              "image_pull_credentials.0.docker_registry.0.password"]),
            ("an env with no value", (env_wo, ""),
             ["Missing required argument",
              '"container.0.env.0.value" is required unless "secret_value" or '
              '"secret_value_wo" is set']),
            ("an env with an empty value", (env_wo, '      value = ""\n'),
             ["Missing required argument",
              '"container.0.env.0.value" is required unless "secret_value" or '
              '"secret_value_wo" is set, but it is empty, and an empty value counts as none']),
            ("neither password", (registry_wo, ""),
             ["Missing required argument",
              '"image_pull_credentials.0.docker_registry.0.password" is required unless '
              '"password_wo" is set']),
        ]
        self.ws.write(CONFIG)
        self.ws.run("init")
        for name, (old, new), wants in cases:
            with self.subTest(case=name):
                self.assertIn(old, CONFIG)
                self.ws.write(CONFIG.replace(old, new))
                r = self.ws.run("validate", check=False)
                self.assertNotEqual(r.returncode, 0, r.output)
                text = " ".join(r.output.split())
                for want in wants:
                    self.assertIn(want, text)
        self.ws.write(CONFIG)
        self.assertIn("The configuration is valid", self.ws.run("validate").output)


if __name__ == "__main__":
    unittest.main()
