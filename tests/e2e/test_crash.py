"""A fatal signal in the served provider reaches the user as terraform's crash report: while
terraform waits on a create (the emulator holds its answers back), the test sends SIGSEGV to the
provider process; terraform must say that the plugin crashed and show the plugin's "panic: " line
and backtrace, and nothing may be stored or created."""

import os
import signal
import tempfile
import threading
import time
import unittest

from emulator import Emulator
from tfharness import Workspace, provider_binary, terraform_path

POLICY = """
resource "vastrel_compute_network_policy" "p" {
  name         = "doomed"
  slug         = "doomed"
  priority     = 1
  policy_types = ["INGRESS"]
}
"""

PLUGIN = "terraform-provider-vastrel_v1.0.0"


def provider_pids(workspace_root):
    """Processes whose executable is the provider copy under `workspace_root` (terraform may
    link its installed copy to the mirror)."""
    root = os.path.realpath(workspace_root) + os.sep
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % name)
        except OSError:
            continue
        if exe.startswith(root) and os.path.basename(exe) == PLUGIN:
            pids.append(int(name))
    return pids


class CrashTest(unittest.TestCase):

    def test_sigsegv_while_terraform_waits_is_reported_as_a_crash(self):
        terraform_path()
        with Emulator() as emu, tempfile.TemporaryDirectory(prefix="crash-e2e-") as tmp:
            ws = Workspace(tmp, provider_binary())
            full = emu.provider_env(stack_id="crash")
            env = {k: v for k, v in full.items()
                   if k == "SSL_CERT_FILE" or k.startswith("VASTREL_")}
            ws.write(POLICY)
            ws.run("init")

            emu.set_latency(30000)
            result = {}
            apply = threading.Thread(target=lambda: result.update(
                r=ws.run("apply", "-auto-approve", env=env, check=False, timeout=120)))
            apply.start()
            try:
                # The provider is inside the create callback once its first request arrived.
                deadline = time.monotonic() + 60
                while emu.stats()["requests"] == 0 and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertGreater(emu.stats()["requests"], 0, "the provider sent nothing")
                pids = provider_pids(ws.tmp)
                self.assertEqual(len(pids), 1, pids)
                os.kill(pids[0], signal.SIGSEGV)
                apply.join(timeout=90)
            finally:
                emu.set_latency(0)
                apply.join()

            r = result["r"]
            self.assertNotEqual(r.returncode, 0, r.output)
            self.assertIn("The %s plugin crashed!" % PLUGIN, r.output)
            self.assertIn("Stack trace from the %s plugin:" % PLUGIN, r.output)
            self.assertIn("panic: fatal signal SIGSEGV", r.output)
            trace = r.output.split("panic: fatal signal SIGSEGV", 1)[1]
            self.assertGreaterEqual(len(trace.strip().splitlines()), 2, "no backtrace")
            self.assertIsNone(ws.resource("vastrel_compute_network_policy.p", env=env))
            self.assertEqual(emu.store()["network_policies"].get("crash", {}), {})
            self.assertEqual(emu.requests(method="POST", path=r"/network_policies$"), [])


if __name__ == "__main__":
    unittest.main()
