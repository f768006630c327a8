"""The signed release installs through the provider registry protocol: terraform discovers the
local registry (emulator/vastrel_registry.py) by its host name, checks the archive against the
signed SHA256SUMS and the signature against the registry's key, and records the hashes in the lock
file. A changed archive, a signature by another key or sums changed after signing stop `terraform
init`. The release's mirror tree also installs as a network mirror from the same server."""

import base64
import hashlib
import json
import os
import re
import shutil
import ssl
import tempfile
import unittest
import urllib.error
import urllib.request
import zipfile

from registry import (DIRECT_CLI_CONFIG, RELEASE, Keyring, Registry, build_release,
                      network_mirror_cli_config)
from tfharness import Workspace, provider_binary

NAME = "terraform-provider-vastrel_1.0.0"
ZIP = NAME + "_linux_amd64.zip"
SUMS = NAME + "_SHA256SUMS"
MANIFEST = NAME + "_manifest.json"


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def h1_of_zip(path):
    """terraform's "h1:" hash of a package: SHA-256 over the sorted "<sha256>  <name>\\n" lines of
    the unpacked files."""
    lines = []
    with zipfile.ZipFile(path) as z:
        for name in sorted(z.namelist()):
            lines.append("%s  %s\n" % (hashlib.sha256(z.read(name)).hexdigest(), name))
    return "h1:" + base64.b64encode(hashlib.sha256("".join(lines).encode()).digest()).decode()


def registry_workspace(tmp, host, cli_config=DIRECT_CLI_CONFIG):
    """A workspace whose configuration requires the provider from `host` (a registry host, or
    None for the default registry address), installing as `cli_config` says."""
    ws = Workspace(tmp, provider_binary())
    with open(ws.cli_config, "w") as f:
        f.write(cli_config)
    source = (host + "/" if host else "") + "vastrel/vastrel"
    ws.write('terraform {\n  required_providers {\n    vastrel = {\n'
             f'      source  = "{source}"\n      version = "1.0.0"\n    }}\n  }}\n}}\n')
    return ws


def lock_hashes(ws, address):
    with open(os.path.join(ws.dir, ".terraform.lock.hcl")) as f:
        text = f.read()
    block = re.search(r'provider "%s" \{(.*?)\n\}' % re.escape(address), text, re.S)
    assert block, "no lock entry for %s in\n%s" % (address, text)
    return set(re.findall(r'"((?:h1|zh):[^"]+)"', block.group(1)))


class RegistryInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="registry-e2e-")
        cls.dist = os.path.join(cls.tmp, "dist")
        cls.release = build_release(cls.dist, provider_binary())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def release_copy(self):
        path = tempfile.mkdtemp(dir=self.tmp)
        shutil.rmtree(path)
        shutil.copytree(self.dist, path)
        return path

    def test_release_files(self):
        self.assertRegex(self.release["stderr"], r"throwaway key, key ID " + self.release["key_id"])
        with open(os.path.join(self.dist, MANIFEST)) as f:
            self.assertEqual(json.load(f), {"version": 1,
                                            "metadata": {"protocol_versions": ["5.0"]}})
        with open(os.path.join(self.dist, SUMS)) as f:
            listed = dict(reversed(line.split("  ")) for line in f.read().splitlines())
        self.assertEqual(listed, {ZIP: sha256_file(os.path.join(self.dist, ZIP)),
                                  MANIFEST: sha256_file(os.path.join(self.dist, MANIFEST))})

    def test_init_installs_and_verifies_the_signed_release(self):
        zip_path = os.path.join(self.dist, ZIP)
        expected = {h1_of_zip(zip_path), "zh:" + sha256_file(zip_path),
                    "zh:" + sha256_file(os.path.join(self.dist, MANIFEST))}
        with Registry(self.dist) as reg:
            port = reg.host.rsplit(":", 1)[1]
            for host in (reg.host, "127.0.0.1:" + port):
                with self.subTest(host=host), tempfile.TemporaryDirectory(dir=self.tmp) as tmp:
                    ws = registry_workspace(tmp, host)
                    r = ws.run("init", env=reg.env())
                    self.assertIn("- Installed %s/vastrel/vastrel v1.0.0 (self-signed, key ID %s)"
                                  % (host, self.release["key_id"]), r.output)
                    self.assertEqual(lock_hashes(ws, host + "/vastrel/vastrel"), expected)
                    schema = ws.providers_schema(env=reg.env())["provider_schemas"]
                    self.assertIn("vastrel_compute_workload",
                                  schema[host + "/vastrel/vastrel"]["resource_schemas"])

    def test_download_answer(self):
        """What terraform does not check by itself: the key ID the registry names, and the
        answers of the versions listing and the download endpoint."""
        with Registry(self.dist) as reg:
            context = ssl.create_default_context(cafile=reg.cert_path)

            def get(path):
                with urllib.request.urlopen(reg.base_url + path, context=context) as r:
                    return json.load(r)

            self.assertEqual(get("/.well-known/terraform.json"), {"providers.v1": "/v1/providers/"})
            self.assertEqual(get("/v1/providers/vastrel/vastrel/versions"), {"versions": [
                {"version": "1.0.0", "protocols": ["5.0"],
                 "platforms": [{"os": "linux", "arch": "amd64"}]}]})
            answer = get("/v1/providers/vastrel/vastrel/1.0.0/download/linux/amd64")
            self.assertEqual(answer["filename"], ZIP)
            self.assertEqual(answer["shasum"], sha256_file(os.path.join(self.dist, ZIP)))
            self.assertEqual(answer["download_url"], reg.base_url + "/files/" + ZIP)
            key, = answer["signing_keys"]["gpg_public_keys"]
            self.assertEqual(key["key_id"], self.release["key_id"])
            for path in ("/v1/providers/other/vastrel/versions",
                         "/v1/providers/vastrel/vastrel/1.0.0/download/linux/arm64",
                         "/files/..%2Fetc%2Fpasswd", "/mirror/../../etc/passwd"):
                with self.subTest(path=path), self.assertRaises(urllib.error.HTTPError) as e:
                    get(path)
                self.assertEqual(e.exception.code, 404)

    def test_init_refuses_what_does_not_verify(self):
        def tamper_zip(dist):
            with zipfile.ZipFile(os.path.join(dist, ZIP), "a") as z:
                z.writestr("extra.txt", "not part of the release")

        def sign_with_other_key(dist):
            with Keyring("someone else") as other:
                other.sign(os.path.join(dist, SUMS), os.path.join(dist, SUMS + ".sig"))

        def change_sums_after_signing(dist):
            tamper_zip(dist)
            sums = os.path.join(dist, SUMS)
            with open(sums) as f:
                text = f.read()
            with open(sums, "w") as f:
                f.write(re.sub(r"^[0-9a-f]{64}(?=  %s$)" % re.escape(ZIP),
                               sha256_file(os.path.join(dist, ZIP)), text, flags=re.M))

        cases = [
            ("archive changed", tamper_zip, r"archive has\s+incorrect checksum"),
            ("signed by another key", sign_with_other_key,
             r"authentication\s+signature from unknown issuer"),
            ("sums changed after signing", change_sums_after_signing,
             r"error checking\s+signature: openpgp: invalid signature"),
        ]
        for name, tamper, error in cases:
            with self.subTest(case=name), tempfile.TemporaryDirectory(dir=self.tmp) as tmp:
                dist = self.release_copy()
                tamper(dist)
                with Registry(dist) as reg:
                    ws = registry_workspace(tmp, reg.host)
                    r = ws.run("init", env=reg.env(), check=False)
                self.assertNotEqual(r.returncode, 0, r.output)
                self.assertIn("Error: Failed to install provider", r.output)
                self.assertRegex(r.output, error)
                self.assertFalse(os.path.exists(os.path.join(ws.dir, ".terraform.lock.hcl")))

    def test_network_mirror_from_the_same_server(self):
        with Registry(self.dist) as reg, tempfile.TemporaryDirectory(dir=self.tmp) as tmp:
            ws = registry_workspace(tmp, None, network_mirror_cli_config(reg.mirror_url))
            r = ws.run("init", env=reg.env())
            self.assertIn("- Installed vastrel/vastrel v1.0.0 (verified checksum)", r.output)
            self.assertEqual(lock_hashes(ws, "registry.terraform.io/vastrel/vastrel"),
                             {h1_of_zip(os.path.join(self.dist, ZIP))})


class ReleaseSigningKey(unittest.TestCase):
    """The caller's key signs the release: an armored private key file (with a passphrase), or a
    key of the caller's keyring named by its ID."""

    def test_given_keys_sign_the_release(self):
        with Keyring("vastrel release", passphrase="correct horse") as key, \
                tempfile.TemporaryDirectory() as tmp:
            key_file = os.path.join(tmp, "release-key.asc")
            key.export_secret(key_file)
            cases = [
                ("key file", {"VASTREL_RELEASE_KEY_FILE": key_file,
                              "VASTREL_RELEASE_KEY_PASSPHRASE": "correct horse"}),
                ("key ID in the keyring", {"GNUPGHOME": key.home, "VASTREL_RELEASE_KEY": key.key_id,
                                           "VASTREL_RELEASE_KEY_PASSPHRASE": "correct horse"}),
            ]
            for name, env in cases:
                with self.subTest(case=name):
                    dist = os.path.join(tmp, name.replace(" ", "-"))
                    info = build_release(dist, provider_binary(), env=env)
                    self.assertEqual(info["key_id"], key.key_id)
                    self.assertNotIn("throwaway", info["stderr"])
                    with Registry(dist) as reg, tempfile.TemporaryDirectory() as ws_tmp:
                        ws = registry_workspace(ws_tmp, reg.host)
                        r = ws.run("init", env=reg.env())
                        self.assertIn("(self-signed, key ID %s)" % key.key_id, r.output)

    def test_relative_paths_are_the_callers(self):
        """The output directory, the binary and the key file, given relative, are found from the
        directory the release is run in, not from the source tree."""
        with Keyring("vastrel release") as key, tempfile.TemporaryDirectory() as tmp:
            key.export_secret(os.path.join(tmp, "release-key.asc"))
            binary = os.path.relpath(provider_binary(), tmp)
            out = os.path.basename(tmp) + "-dist"  # a name the source tree does not have
            in_source_tree = os.path.join(os.path.dirname(RELEASE), os.pardir, out)
            self.addCleanup(shutil.rmtree, in_source_tree, ignore_errors=True)
            info = build_release(out, binary, cwd=tmp,
                                 env={"VASTREL_RELEASE_KEY_FILE": "release-key.asc"})
            self.assertEqual(info["key_id"], key.key_id)
            self.assertFalse(os.path.exists(in_source_tree))
            with zipfile.ZipFile(os.path.join(tmp, out, ZIP)) as z:
                self.assertEqual(z.namelist(), ["terraform-provider-vastrel_v1.0.0"])

    def test_failed_signing_keeps_the_earlier_release(self):
        """A release that cannot be signed stops with the reason and leaves the output directory
        as it was: the earlier release in it stays whole, with no unsigned archive beside it."""
        def snapshot(directory):
            found = {}
            for base, _, files in os.walk(directory):
                for f in files:
                    found[os.path.relpath(os.path.join(base, f), directory)] = \
                        sha256_file(os.path.join(base, f))
            return found

        with Keyring() as key, Keyring("with passphrase", passphrase="pw") as protected, \
                tempfile.TemporaryDirectory() as tmp:
            protected_file = os.path.join(tmp, "protected.asc")
            protected.export_secret(protected_file)
            dist = os.path.join(tmp, "dist")
            build_release(dist, provider_binary())
            before = snapshot(dist)
            self.assertIn(SUMS + ".sig", before)
            cases = [
                ("unknown key", {"GNUPGHOME": key.home, "VASTREL_RELEASE_KEY": "nobody@example"},
                 'no secret key for "nobody@example" to sign with'),
                ("passphrase not given", {"VASTREL_RELEASE_KEY_FILE": protected_file},
                 "a key with a passphrase needs VASTREL_RELEASE_KEY_PASSPHRASE"),
            ]
            for name, env, message in cases:
                with self.subTest(case=name):
                    with self.assertRaises(AssertionError) as caught:
                        build_release(dist, provider_binary(), env=env)
                    self.assertIn(message, str(caught.exception))
                    self.assertEqual(snapshot(dist), before)

if __name__ == "__main__":
    unittest.main()
