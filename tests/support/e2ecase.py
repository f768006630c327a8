"""The frame of an end-to-end test class: the built provider and one emulator of the platform API,
started once for the class.

    class PolicyTest(EmulatorTestCase):
        def setUp(self):
            self.fresh_workspace("np-e2e-")          # emulator reset, self.ws in a temp dir
            self.env = self.settings_env(STACK)

        def test_apply(self):
            self.ws.write(CONFIG)
            self.ws.run("init")
            self.ws.apply(env=self.env)
            self.assert_no_changes(self.ws, env=self.env)
"""

import hashlib
import os
import tempfile
import unittest

from emulator import Emulator
from tfharness import Workspace, provider_binary, terraform_path


def read_text(path):
    """A file's text, undecodable bytes replaced (logs may hold anything)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class EmulatorTestCase(unittest.TestCase):
    """Sets `binary` (the built provider) and `emu` (a started emulator) on the class; stops the
    emulator after the class."""

    @classmethod
    def setUpClass(cls):
        terraform_path()
        cls.binary = provider_binary()
        cls.emu = Emulator().start()

    @classmethod
    def tearDownClass(cls):
        cls.emu.stop()

    def temp_dir(self, prefix):
        """Makes `self._tmp`, a temporary directory removed after the test."""
        self._tmp = tempfile.TemporaryDirectory(prefix=prefix)
        self.addCleanup(self._tmp.cleanup)
        return self._tmp

    def fresh_workspace(self, prefix):
        """Resets the emulator and makes `self.ws` in a new temp_dir(prefix). Returns the
        workspace."""
        self.emu.reset()
        self.ws = Workspace(self.temp_dir(prefix).name, self.binary)
        return self.ws

    def init_workspace(self, name, main_tf, env):
        """A workspace in `name` below temp_dir()'s directory, holding `main_tf`, after
        `terraform init` with `env`."""
        ws = Workspace(os.path.join(self._tmp.name, name), self.binary)
        ws.write(main_tf)
        ws.run("init", env=env)
        return ws

    @classmethod
    def settings_env(cls, stack):
        """Only the provider's settings for `stack` (the workspace supplies its own CLI
        configuration)."""
        full = cls.emu.provider_env(stack_id=stack)
        return {k: v for k, v in full.items() if k == "SSL_CERT_FILE" or k.startswith("VASTREL_")}

    def assert_no_changes(self, ws, *args, env=None):
        """`terraform plan -detailed-exitcode <args>` in `ws` finds nothing to change (exit 0); a
        failure shows the plan. Returns the Result."""
        r = ws.plan_exit(*args, env=env)
        self.assertEqual(r.returncode, 0, r.output)
        return r

    def assert_absent(self, places, secrets, hashed=False):
        """No value of `secrets` (name -> value) is in any text of `places` (where -> text); with
        `hashed`, nor is its sha256 hex digest. A failure names the secret and the place but never
        prints the text, which would show the secret."""
        for where, text in places.items():
            for name, value in secrets.items():
                self.assertFalse(value in text, "%s found in the %s" % (name, where))
                if hashed:
                    digest = hashlib.sha256(value.encode()).hexdigest()
                    self.assertFalse(digest in text, "%s's hash found in the %s" % (name, where))
