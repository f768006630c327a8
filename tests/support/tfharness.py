"""Drives the real `terraform` against a locally built provider, offline.

Each Workspace is a temporary directory with its own main.tf, a CLI configuration
(TF_CLI_CONFIG_FILE) whose only provider source is a filesystem mirror holding a copy of the
provider binary, and no network method at all, so `terraform init` works offline.

    from tfharness import Workspace, provider_binary
    ws = Workspace(tmp_dir, provider_binary(), source="vastrel/vastrel", version="1.0.0")
    ws.write('resource "vastrel_compute_network_policy" "p" { ... }')
    ws.run("init")
    ws.run("apply", "-auto-approve", env={"VASTREL_BASE_URL": url})
    state = ws.state_json()            # `terraform show -json`, parsed
    r = ws.plan_exit()
    assert r.returncode == 0, r.output

Standard library only. Every command runs with -no-color (and -input=false where the command
takes it), TF_IN_AUTOMATION=1, CHECKPOINT_DISABLE=1, TF_PLUGIN_CACHE_DIR unset, and a timeout
after which terraform and the provider processes it started are killed.
"""

import json
import os
import shutil
import signal
import subprocess

_INPUT_COMMANDS = {"init", "plan", "apply", "destroy", "import", "refresh"}
# Commands whose second word is a subcommand: flags go after it.
_COMMAND_GROUPS = {"providers", "state", "workspace"}


class TerraformMissing(AssertionError):
    pass


def terraform_path():
    """The terraform executable on PATH; fails with a clear message when there is none."""
    path = shutil.which("terraform")
    if path is None:
        raise TerraformMissing(
            "terraform is not on PATH: the end-to-end tests drive the real terraform binary")
    return path


def provider_binary(env_var="VASTREL_PROVIDER_BINARY"):
    """The built provider binary named by `env_var` (set by ctest)."""
    path = os.environ.get(env_var, "")
    if not path or not os.path.isfile(path):
        raise AssertionError(
            f"{env_var} does not name a built provider binary (got {path!r}); run through ctest")
    return path


class Result:
    """What one terraform command did: its exit status and what it printed."""

    def __init__(self, args, returncode, stdout, stderr):
        self.args = args
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    @property
    def output(self):
        return self.stdout + self.stderr

    def __repr__(self):
        return f"Result({' '.join(self.args)!r}, rc={self.returncode})"


class _OwnLog:
    """For a run of the suite with VASTREL_E2E_LOG_PATH set: what a command that asked for its own
    log (TF_LOG_PATH, or TF_LOG alone, which logs to stderr) wrote there is copied into the
    collected log too."""

    def __init__(self, env):
        self.target = os.environ.get("VASTREL_E2E_LOG_PATH", "")
        self.path = env.get("TF_LOG_PATH", "")
        self.on_stderr = bool(env.get("TF_LOG")) and not self.path
        if self.path == self.target:
            self.target = ""
        self.offset = os.path.getsize(self.path) if self.path and os.path.exists(self.path) else 0

    def collect(self, stderr):
        if not self.target:
            return
        if self.path and os.path.exists(self.path):
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                text = f.read()
        elif self.on_stderr:
            text = stderr.encode()
        else:
            return
        with open(self.target, "ab") as f:
            f.write(text)


class Workspace:
    """A terraform working directory wired to one locally built provider.

    tmp: an existing directory the workspace may fill (work/, mirror/, cli.tfrc).
    provider_binary: the built provider executable, copied into the mirror.
    source: the provider's source address, "<namespace>/<name>".
    version: the version the mirror offers and main.tf requires.
    """

    def __init__(self, tmp, provider_binary, source="vastrel/vastrel", version="1.0.0"):
        self.tmp = os.path.abspath(tmp)
        self.source = source
        self.version = version
        namespace, self.name = source.split("/")
        self.address = f"registry.terraform.io/{namespace}/{self.name}"
        self.dir = os.path.join(self.tmp, "work")
        self.mirror = os.path.join(self.tmp, "mirror")
        os.makedirs(self.dir, exist_ok=True)

        package = os.path.join(self.mirror, self.address, version, "linux_amd64")
        os.makedirs(package, exist_ok=True)
        target = os.path.join(package, f"terraform-provider-{self.name}_v{version}")
        shutil.copyfile(provider_binary, target)
        os.chmod(target, 0o755)

        self.cli_config = os.path.join(self.tmp, "cli.tfrc")
        with open(self.cli_config, "w") as f:
            f.write(
                "provider_installation {\n"
                "  filesystem_mirror {\n"
                f"    path    = {json.dumps(self.mirror)}\n"
                f"    include = [{json.dumps(self.address)}]\n"
                "  }\n"
                "}\n")

    def write(self, main_tf, filename="main.tf"):
        """Writes the configuration. Unless it has its own required_providers, a terraform block
        requiring this provider at this version is put in front of it."""
        text = main_tf
        if "required_providers" not in text:
            text = (
                "terraform {\n"
                "  required_providers {\n"
                f"    {self.name} = {{\n"
                f"      source  = {json.dumps(self.source)}\n"
                f"      version = {json.dumps(self.version)}\n"
                "    }\n"
                "  }\n"
                "}\n\n" + text)
        with open(os.path.join(self.dir, filename), "w") as f:
            f.write(text)

    def environment(self, env=None):
        # The caller's env (often a whole copy of os.environ) goes first, so that it cannot
        # replace the workspace's own CLI configuration with the user's.
        e = dict(os.environ)
        if env:
            e.update(env)
        e.pop("TF_PLUGIN_CACHE_DIR", None)
        # A run of the suite with VASTREL_E2E_LOG_PATH set collects terraform's warnings about the
        # provider there (scripts/strictness counts them); a test that asks for its own log keeps
        # it.
        collect = os.environ.get("VASTREL_E2E_LOG_PATH", "")
        if collect and not e.get("TF_LOG") and not e.get("TF_LOG_PATH"):
            e.update({"TF_LOG": "WARN", "TF_LOG_PATH": collect})
        e.update({
            "TF_CLI_CONFIG_FILE": self.cli_config,
            "TF_IN_AUTOMATION": "1",
            "CHECKPOINT_DISABLE": "1",
        })
        return e

    def command(self, *args):
        """The argument list of `terraform <args>` with the standard flags added."""
        if not args:
            raise ValueError("a terraform command is needed")
        words = 2 if args[0] in _COMMAND_GROUPS and len(args) > 1 else 1
        cmd = [terraform_path(), *args[:words], "-no-color"]
        if args[0] in _INPUT_COMMANDS:
            cmd.append("-input=false")
        cmd.extend(args[words:])
        return cmd

    def start(self, *args, env=None):
        """Starts `terraform <args>` without waiting, in a process group of its own (its pid is the
        group's id, e.g. for a Ctrl-C to the group: os.killpg(p.pid, signal.SIGINT)). Returns the
        subprocess.Popen, with text-mode stdout and stderr pipes."""
        return subprocess.Popen(self.command(*args), cwd=self.dir, env=self.environment(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)

    def run(self, *args, env=None, check=True, ok_codes=(0,), timeout=300):
        """Runs `terraform <args>` in the workspace. With `check`, an exit status outside
        `ok_codes` raises AssertionError carrying everything terraform printed."""
        own_log = _OwnLog(self.environment(env))
        proc = self.start(*args, env=env)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            raise AssertionError(
                f"terraform {' '.join(args)} timed out after {timeout}s\n{out}{err}")
        own_log.collect(err)
        result = Result(list(args), proc.returncode, out, err)
        if check and result.returncode not in ok_codes:
            raise AssertionError(
                f"terraform {' '.join(args)} exited {result.returncode}\n{result.output}")
        return result

    def apply(self, *args, env=None, **kw):
        """`terraform apply -auto-approve <args>`; keywords as for run()."""
        return self.run("apply", "-auto-approve", *args, env=env, **kw)

    def plan_exit(self, *args, env=None):
        """`terraform plan -detailed-exitcode <args>`, accepting 0 (no changes) and 2 (changes):
        the Result, whose returncode tells which."""
        return self.run("plan", "-detailed-exitcode", *args, env=env, ok_codes=(0, 2))

    def state_json(self, env=None):
        """The state as `terraform show -json` gives it."""
        return json.loads(self.run("show", "-json", env=env).stdout)

    def providers_schema(self, env=None):
        """`terraform providers schema -json`, parsed."""
        return json.loads(self.run("providers", "schema", "-json", env=env).stdout)

    def resource(self, address, env=None):
        """The state's values of one resource (e.g. "vastrel_compute_workload.w"), or None."""
        state = self.state_json(env=env)
        for r in state.get("values", {}).get("root_module", {}).get("resources", []):
            if r["address"] == address:
                return r
        return None
