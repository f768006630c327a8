"""Release helpers for end-to-end tests: build a release with scripts/release, serve it from the
local provider registry (emulator/vastrel_registry.py), and make throwaway GPG keyrings.

    from registry import Registry, build_release, Keyring
    info = build_release(dist_dir, provider_binary())          # {"key_id": ..., "stderr": ...}
    with Registry(dist_dir) as reg:
        reg.host            # "localhost:PORT", the source host for required_providers
        reg.cert_path       # trust it through SSL_CERT_FILE
        reg.cli_config()    # CLI configuration text installing directly from registries
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from emulator import end_process

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REGISTRY = os.path.join(REPO_ROOT, "emulator", "vastrel_registry.py")
RELEASE = os.path.join(REPO_ROOT, "scripts", "release")


def build_release(out_dir, binary, env=None, cwd=None):
    """Runs scripts/release into out_dir (from the directory cwd, if given). Returns {"key_id",
    "stdout", "stderr"}; raises AssertionError with its output when it fails."""
    # The log beside out_dir: tests in parallel do not share the source tree's release log.
    e = dict(os.environ, BINARY=binary, RELEASE_LOG=out_dir.rstrip("/") + ".release.log")
    for name in ("VASTREL_RELEASE_KEY", "VASTREL_RELEASE_KEY_FILE",
                 "VASTREL_RELEASE_KEY_PASSPHRASE"):
        e.pop(name, None)
    e.update(env or {})
    r = subprocess.run([RELEASE, out_dir], env=e, cwd=cwd, capture_output=True, text=True,
                       timeout=300)
    if r.returncode != 0:
        raise AssertionError("scripts/release exited %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
    m = re.search(r"\(key ID ([0-9A-F]{16})\)", r.stdout)
    return {"key_id": m.group(1) if m else None, "stdout": r.stdout, "stderr": r.stderr}


class Keyring:
    """A temporary GNUPGHOME holding one new ed25519 signing key (fast to make). Use as a context
    manager; its gpg-agent is stopped and the directory removed on exit."""

    def __init__(self, user_id="vastrel test key", passphrase=""):
        self.user_id = user_id
        self.passphrase = passphrase
        self.home = None
        self.fingerprint = None

    def gpg(self, *args, input=None):
        r = subprocess.run(["gpg", "--homedir", self.home, "--batch", "--no-tty", *args],
                           input=input, capture_output=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError("gpg %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="gnupg-")
        os.chmod(self.home, 0o700)
        self.gpg("--pinentry-mode", "loopback", "--passphrase", self.passphrase,
                 "--quick-gen-key", self.user_id, "ed25519", "sign", "never")
        listing = self.gpg("--with-colons", "--list-secret-keys").decode()
        self.fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listing, re.M).group(1)
        return self

    @property
    def key_id(self):
        return self.fingerprint[-16:]

    def export_secret(self, path):
        data = self.gpg("--pinentry-mode", "loopback", "--passphrase", self.passphrase,
                        "--armor", "--export-secret-keys", self.fingerprint)
        with open(path, "wb") as f:
            f.write(data)

    def sign(self, path, signature_path):
        """A detached binary signature of `path`, written to `signature_path`."""
        self.gpg("--pinentry-mode", "loopback", "--passphrase", self.passphrase, "--yes",
                 "--local-user", self.fingerprint, "--detach-sign", "--output", signature_path,
                 path)

    def __exit__(self, *exc):
        subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "gpg-agent"],
                       capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)


class Registry:
    """emulator/vastrel_registry.py serving one release directory on a free port."""

    def __init__(self, release_dir, extra_args=()):
        self.release_dir = release_dir
        self.extra_args = list(extra_args)
        self.proc = None
        self._stderr = None
        self.state_dir = None
        self.host = self.base_url = self.cert_path = None

    def start(self):
        self.state_dir = tempfile.mkdtemp(prefix="vastrel-registry-")
        self._stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [sys.executable, REGISTRY, "--release-dir", self.release_dir, "--state-dir",
             self.state_dir, "--port", "0", *self.extra_args],
            stdout=subprocess.PIPE, stderr=self._stderr, text=True)
        info = {}

        def read():
            for line in self.proc.stdout:
                key, _, value = line.strip().partition(": ")
                info[key] = value
                if key == "network_mirror":
                    return

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        reader.join(timeout=15)
        if "network_mirror" not in info:
            self._stderr.seek(0)
            err = self._stderr.read().decode(errors="replace")
            self.stop()
            raise RuntimeError("registry did not start: " + err)
        self.base_url, self.cert_path = info["base_url"], info["cert"]
        self.host = self.base_url[len("https://"):]
        self.mirror_url = info["network_mirror"]
        return self

    def stop(self):
        if self.proc:
            end_process(self.proc)
        if self._stderr:
            self._stderr.close()
            self._stderr = None
        if self.state_dir:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def env(self):
        """What terraform needs to trust the registry's certificate."""
        return {"SSL_CERT_FILE": self.cert_path}


DIRECT_CLI_CONFIG = "provider_installation {\n  direct {}\n}\n"


def network_mirror_cli_config(url):
    return "provider_installation {\n  network_mirror {\n    url = %s\n  }\n}\n" % (
        '"' + url + '"')

