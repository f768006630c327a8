"""The user-facing material stays true to the provider that is built: every documented argument
matches `terraform providers schema -json`, every example is `terraform fmt` clean and validates
against the built provider, and the release archive installs from a filesystem mirror."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from tfharness import Workspace, provider_binary, terraform_path

SOURCE_DIR = os.environ.get("VASTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ADDRESS = "registry.terraform.io/vastrel/vastrel"
DOCS = {
    "vastrel_compute_workload": "docs/resources/compute_workload.md",
    "vastrel_compute_network_policy": "docs/resources/compute_network_policy.md",
}
BULLET = re.compile(r"^- `([a-z0-9_]+)` \(([^)]*)\)")
SAME_AS = re.compile(r"Same attributes as (?:the \w+'s )?`([a-z0-9_.]+)`")


def load_schema():
    tmp = tempfile.mkdtemp(prefix="docs-schema-")
    try:
        ws = Workspace(tmp, provider_binary())
        ws.write("")
        ws.run("init")
        return ws.providers_schema()["provider_schemas"][ADDRESS]
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def schema_tree(block):
    """name -> node for one block: {"kind", "type", "flags", "children", "min", "max"}."""
    nodes = {}
    for name, a in block.get("attributes", {}).items():
        flags = {f for f in ("required", "optional", "computed", "sensitive") if a.get(f)}
        children = {}
        t = a.get("type")
        if isinstance(t, list) and t[0] == "list" and isinstance(t[1], list) and t[1][0] == "object":
            children = {k: {"kind": "attribute", "type": v, "flags": set(), "children": {}}
                        for k, v in t[1][1].items()}
        nodes[name] = {"kind": "attribute", "type": t, "flags": flags, "children": children}
    for name, b in block.get("block_types", {}).items():
        nodes[name] = {"kind": "block", "min": b.get("min_items", 0), "max": b.get("max_items", 0),
                       "children": schema_tree(b["block"]), "flags": set()}
    return nodes


def doc_sections(path):
    """heading -> {attribute: (flag words, rest of the line)}; the root block is "Top level"."""
    sections, current = {}, None
    with open(os.path.join(SOURCE_DIR, path)) as f:
        for line in f:
            if line.startswith("### "):
                current = line[4:].strip().strip("`")
                sections[current] = {}
            elif line.startswith("## "):
                current = None
            elif current is not None:
                m = BULLET.match(line)
                if m:
                    sections[current][m.group(1)] = ([w.strip() for w in m.group(2).split(",")],
                                                     line[m.end():])
    return sections


TYPE_WORDS = {"String": "string", "Number": "number", "Bool": "bool",
              "Map of String": ["map", "string"], "List of String": ["list", "string"]}


class DocsMatchSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schema = load_schema()

    def check_block(self, doc, section_name, nodes, path, arguments, elsewhere=()):
        """`elsewhere`: names documented in this section but checked on their own."""
        section = doc.get(section_name)
        self.assertIsNotNone(section, f"{path}: no documentation section {section_name!r}")
        self.assertEqual(set(section) - set(elsewhere), set(nodes),
                         f"{path}: documented attributes differ from the schema")
        for name, node in nodes.items():
            words, rest = section[name]
            where = f"{path}.{name}" if path else name
            if arguments:
                if node["kind"] == "attribute":
                    self.assertEqual(TYPE_WORDS.get(words[0]), node["type"], f"{where}: type")
                    documented = {w.lower() for w in words[1:]} & {
                        "required", "optional", "computed", "sensitive"}
                    self.assertEqual(documented, node["flags"], f"{where}: flags")
                else:
                    self.assertEqual(words[0], "Block List", f"{where}: kind")
                    self.assertEqual("Required" in words, node["min"] > 0, f"{where}: required")
                    self.assertEqual(f"Max: {node['max']}" in words, node["max"] > 0,
                                     f"{where}: max items")
                    for w in words:
                        if w.startswith("Min: "):
                            self.assertEqual(int(w[5:]), node["min"], f"{where}: min items")
            if node["children"]:
                same = SAME_AS.search(rest)
                target = same.group(1) if same else name
                if f"{path}.{name}" in doc:
                    target = f"{path}.{name}"
                self.check_block(doc, target, node["children"], where, arguments)

    def test_documented_arguments_match_schema(self):
        for type_name, doc_path in DOCS.items():
            with self.subTest(resource=type_name):
                block = self.schema["resource_schemas"][type_name]["block"]
                nodes = schema_tree(block)
                doc = doc_sections(doc_path)
                computed_only = {"id", "instances"}
                arguments = {k: v for k, v in nodes.items() if k not in computed_only}
                self.check_block(doc, "Top level", arguments, "", arguments=True,
                                 elsewhere=computed_only)
                self.assertIn("id", doc.get("Attribute Reference", {}) or
                              _attribute_reference(doc_path), f"{type_name}: id undocumented")
                if "instances" in nodes:
                    self.check_block(doc, "instances", nodes["instances"]["children"],
                                     "instances", arguments=False)

    def test_provider_settings_documented(self):
        settings = set(self.schema["provider"]["block"].get("attributes", {}))
        with open(os.path.join(SOURCE_DIR, "docs/index.md")) as f:
            text = f.read()
        table = set(re.findall(r"^\| `([a-z_]+)` \|", text, re.M))
        self.assertEqual(table, settings)


def _attribute_reference(doc_path):
    with open(os.path.join(SOURCE_DIR, doc_path)) as f:
        text = f.read()
    part = text.split("## Attribute Reference", 1)[1]
    return {m.group(1) for m in map(BULLET.match, part.splitlines()) if m}


class ExamplesValidate(unittest.TestCase):
    def test_fmt_clean(self):
        r = subprocess.run([terraform_path(), "fmt", "-check", "-recursive", "-no-color", "examples"],
                           cwd=SOURCE_DIR, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, "not fmt clean: " + r.stdout + r.stderr)

    def test_every_example_validates(self):
        examples = os.path.join(SOURCE_DIR, "examples")
        names = sorted(d for d in os.listdir(examples) if os.path.isdir(os.path.join(examples, d)))
        self.assertIn("quickstart", names)
        for name in names:
            with self.subTest(example=name), tempfile.TemporaryDirectory() as tmp:
                ws = Workspace(tmp, provider_binary())
                for f in os.listdir(os.path.join(examples, name)):
                    if f.endswith(".tf"):
                        shutil.copy(os.path.join(examples, name, f), ws.dir)
                ws.run("init")
                r = ws.run("validate")
                self.assertIn("The configuration is valid", r.output)


class ReleaseInstallsFromMirror(unittest.TestCase):
    def test_release_zip_installs_offline(self):
        with tempfile.TemporaryDirectory() as tmp:
            dist = os.path.join(tmp, "dist")
            subprocess.run([os.path.join(SOURCE_DIR, "scripts", "release"), dist], check=True,
                           env=dict(os.environ, BINARY=provider_binary()), capture_output=True)
            zip_name = "terraform-provider-vastrel_1.0.0_linux_amd64.zip"
            with open(os.path.join(dist, "terraform-provider-vastrel_1.0.0_SHA256SUMS")) as f:
                self.assertRegex(f.read(), r"^[0-9a-f]{64}  " + re.escape(zip_name) + r"\n"
                                 r"[0-9a-f]{64}  terraform-provider-vastrel_1.0.0_manifest.json\n$")
            with zipfile.ZipFile(os.path.join(dist, zip_name)) as z:
                self.assertEqual(z.namelist(), ["terraform-provider-vastrel_v1.0.0"])

            for layout in ("unpacked", "packed"):
                with self.subTest(layout=layout):
                    ws_dir = os.path.join(tmp, layout)
                    os.makedirs(ws_dir)
                    ws = Workspace(ws_dir, provider_binary())
                    shutil.rmtree(ws.mirror)
                    if layout == "unpacked":
                        package = os.path.join(ws.mirror, ADDRESS, "1.0.0", "linux_amd64")
                        os.makedirs(package)
                        with zipfile.ZipFile(os.path.join(dist, zip_name)) as z:
                            z.extractall(package)
                        os.chmod(os.path.join(package, "terraform-provider-vastrel_v1.0.0"), 0o755)
                    else:
                        shutil.copytree(os.path.join(dist, "mirror"), ws.mirror)
                    ws.write("")
                    r = ws.run("init")
                    self.assertIn("Installed vastrel/vastrel v1.0.0", r.output)
                    schemas = ws.providers_schema()["provider_schemas"][ADDRESS]
                    self.assertEqual(set(schemas["resource_schemas"]), set(DOCS))


if __name__ == "__main__":
    unittest.main()
