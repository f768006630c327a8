"""The user-facing material stays true to the provider that is built: every setting, attribute,
block and type has a markdown description in `terraform providers schema -json`, docs/ is what
scripts/docs renders from the schema and templates/, every documented argument matches the
schema, every type has its page and its examples in the registry's layout, every page has the
registry's front matter, every example is `terraform fmt` clean and validates against the built
provider, and the release archive installs from a filesystem mirror."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from importlib.machinery import SourceFileLoader

from e2ecase import EmulatorTestCase
from tfharness import Workspace, provider_binary, terraform_path

SOURCE_DIR = os.environ.get("VASTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ADDRESS = "registry.terraform.io/vastrel/vastrel"
PREFIX = "vastrel_"
# The tool that prints the schema for scripts/docs: beside the provider in the build directory.
SCHEMA_TOOL = os.environ.get("VASTREL_SCHEMA_JSON", "")
FRONT_MATTER = re.compile(r"\A---\n(.*?)\n---\n", re.S)
FRONT_MATTER_KEYS = {"page_title", "subcategory", "description"}
# Folders of pages that document one type each: (folder, schema key, page title word).
TYPE_PAGES = [("resources", "resource_schemas", "Resource"),
              ("data-sources", "data_source_schemas", "Data Source")]
# The schema's attribute flags and the words that document them ("Write-only" for write_only).
ATTRIBUTE_FLAGS = ("required", "optional", "computed", "sensitive", "write_only")
BULLET = re.compile(r"^- `([a-z0-9_]+)` \(([^)]*)\)")
SAME_AS = re.compile(r"Same attributes as (?:the \w+'s )?`([a-z0-9_.]+)`")


def page(folder, type_name):
    """The page of a type, relative to the repository: docs/<folder>/<type without prefix>.md."""
    return f"docs/{folder}/{type_name[len(PREFIX):]}.md"


def docs_script():
    return SourceFileLoader("docs_script", os.path.join(SOURCE_DIR, "scripts", "docs")).load_module()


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
        flags = {f for f in ATTRIBUTE_FLAGS if a.get(f)}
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


def front_matter(path):
    """A page's front matter as {key: value}, from `key: "text"` lines and `key: |-` blocks of
    indented lines; None when the page has none."""
    with open(path) as f:
        m = FRONT_MATTER.match(f.read())
    if not m:
        return None
    keys, block = {}, None
    for line in m.group(1).splitlines():
        if block and line.startswith("  "):
            keys[block] = (keys[block] + " " + line.strip()).strip()
            continue
        key, _, value = line.partition(":")
        value, block = value.strip(), None
        if value == "|-":
            keys[key], block = "", key
        else:
            keys[key] = json.loads(value) if value.startswith('"') else value
    return keys


def import_commands(text):
    return re.findall(r"^terraform import (\S+) (\S+)$", text, re.M)


TYPE_WORDS = {"String": "string", "Number": "number", "Bool": "bool",
              "Map of String": ["map", "string"], "List of String": ["list", "string"]}


def block_type(block, top_level=True):
    """The type a resource block's stored value has: an object of its attributes (but the
    top-level write-only ones, which no state holds) and, for each nested block, a list of
    objects."""
    members = {name: a["type"] for name, a in block.get("attributes", {}).items()
               if not (top_level and a.get("write_only"))}
    for name, b in block.get("block_types", {}).items():
        members[name] = ["list", block_type(b["block"], top_level=False)]
    return ["object", members]


def reference_sections(path):
    """"## " heading -> {attribute: (flag words, rest of the line)}, for the bullets that sit
    directly under it, and "### " heading -> the same for its bullets."""
    sections, current = {}, None
    with open(os.path.join(SOURCE_DIR, path)) as f:
        for line in f:
            if line.startswith("## ") or line.startswith("### "):
                current = line.lstrip("#").strip().strip("`")
                sections[current] = {}
            elif current is not None:
                m = BULLET.match(line)
                if m:
                    sections[current][m.group(1)] = [w.strip() for w in m.group(2).split(",")]
    return sections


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
                    documented = {w.lower().replace("-", "_") for w in words[1:]} & set(
                        ATTRIBUTE_FLAGS)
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
        for type_name, resource in self.schema["resource_schemas"].items():
            with self.subTest(resource=type_name):
                block = resource["block"]
                nodes = schema_tree(block)
                doc_path = page("resources", type_name)
                doc = doc_sections(doc_path)
                # Filled by the provider: the ID, computed-only attributes and computed lists of
                # objects.
                computed_only = {n for n, a in block.get("attributes", {}).items()
                                 if n == "id" or (a.get("computed") and (
                                     not a.get("optional") or a["type"][:1] == ["list"] and
                                     isinstance(a["type"][1], list) and
                                     a["type"][1][0] == "object"))}
                arguments = {k: v for k, v in nodes.items() if k not in computed_only}
                self.check_block(doc, "Top level", arguments, "", arguments=True,
                                 elsewhere=computed_only)
                self.assertIn("id", doc.get("Attribute Reference", {}) or
                              _attribute_reference(doc_path), f"{type_name}: id undocumented")
                for name in computed_only:
                    if nodes[name]["children"]:
                        self.check_block(doc, name, nodes[name]["children"], name,
                                         arguments=False)

    def test_data_source_pages_match_schema(self):
        resources = self.schema["resource_schemas"]
        for type_name in self.schema["data_source_schemas"]:
            doc_path = page("data-sources", type_name)
            with self.subTest(data_source=type_name):
                attrs = self.schema["data_source_schemas"][type_name]["block"]["attributes"]
                self.assertNotIn("block_types",
                                 self.schema["data_source_schemas"][type_name]["block"])
                doc = reference_sections(doc_path)
                arguments = doc.get("Argument Reference", {})
                attributes = doc.get("Attribute Reference", {})
                self.assertEqual(set(arguments),
                                 {n for n, a in attrs.items() if a.get("optional") or
                                  a.get("required")})
                self.assertEqual(set(arguments) | set(attributes), set(attrs))
                self.assertTrue({n for n, a in attrs.items() if not a.get("optional")} <=
                                set(attributes))
                for name, words in list(arguments.items()) + list(attributes.items()):
                    a, where = attrs[name], f"{type_name}.{name}"
                    want = a["type"]
                    if words[0] == "List of Object":
                        self.assertEqual(want[:1], ["list"], where)
                        self.assertEqual(want[1][0], "object", where)
                    else:
                        self.assertEqual(TYPE_WORDS.get(words[0]), want, where)
                    self.assertEqual("Sensitive" in words, bool(a.get("sensitive")), where)
                    if name in arguments:
                        flag = "Required" if a.get("required") else "Optional"
                        self.assertIn(flag, arguments[name], where)
                    if name in doc and words[0] == "List of Object":
                        members = want[1][1]
                        self.assertEqual(set(doc[name]), set(members), where)
                        for member, mwords in doc[name].items():
                            self.assertEqual(TYPE_WORDS.get(mwords[0]), members[member],
                                             f"{where}.{member}")
                # Read from a resource: every attribute has the resource's name and shape.
                if type_name in resources:
                    resource = block_type(resources[type_name]["block"])[1]
                    self.assertEqual(set(attrs), set(resource))
                    for name, a in attrs.items():
                        self.assertEqual(a["type"], resource[name], f"{type_name}.{name}")

    def test_every_type_has_a_page(self):
        for folder, key, _ in TYPE_PAGES:
            with self.subTest(folder=folder):
                path = os.path.join(SOURCE_DIR, "docs", folder)
                pages = {"vastrel_" + f[:-3] for f in os.listdir(path)
                         if f.endswith(".md")} if os.path.isdir(path) else set()
                self.assertEqual(pages, set(self.schema.get(key, {})))

    def test_every_page_has_front_matter(self):
        docs = os.path.join(SOURCE_DIR, "docs")
        pages = sorted(os.path.relpath(os.path.join(d, f), docs)
                       for d, _, files in os.walk(docs) for f in files if f.endswith(".md"))
        self.assertIn("index.md", pages)
        for page in pages:
            with self.subTest(page=page):
                fm = front_matter(os.path.join(docs, page))
                self.assertIsNotNone(fm, "no front matter")
                self.assertEqual(set(fm), FRONT_MATTER_KEYS)
                self.assertTrue(fm["page_title"] and fm["description"], fm)
                for folder, _, word in TYPE_PAGES:
                    if page.startswith(folder + "/"):
                        type_name = "vastrel_" + os.path.basename(page)[:-3]
                        self.assertEqual(fm["page_title"],
                                         f"{type_name} {word} - terraform-provider-vastrel")
                        self.assertTrue(fm["subcategory"], "a type's page needs a subcategory")
                # The registry groups pages by subcategory: a data source that reads a resource
                # type is listed beside it.
                if page.startswith("data-sources/"):
                    resource_page = os.path.join(docs, "resources", os.path.basename(page))
                    if os.path.exists(resource_page):
                        self.assertEqual(fm["subcategory"],
                                         front_matter(resource_page)["subcategory"])

    def test_registry_layout_examples(self):
        examples = os.path.join(SOURCE_DIR, "examples")
        with open(os.path.join(examples, "provider", "provider.tf")) as f:
            self.assertIn('provider "vastrel" {', f.read())
        for type_name in self.schema["resource_schemas"]:
            with self.subTest(resource=type_name):
                folder = os.path.join(examples, "resources", type_name)
                with open(os.path.join(folder, "resource.tf")) as f:
                    names = re.findall(r'^resource "%s" "([^"]+)"' % type_name, f.read(), re.M)
                self.assertTrue(names, "resource.tf declares no " + type_name)
                with open(os.path.join(folder, "import.sh")) as f:
                    commands = import_commands(f.read())
                self.assertEqual(len(commands), 1, "import.sh: one terraform import command")
                address, _ = commands[0]
                self.assertIn(address, {f"{type_name}.{n}" for n in names})
                page = os.path.join(SOURCE_DIR, "docs", "resources", type_name[8:] + ".md")
                with open(page) as f:
                    import_section = f.read().split("\n## Import\n", 1)[-1]
                self.assertIn(commands[0], import_commands(import_section),
                              "the page's Import section shows another command")

    def test_provider_settings_documented(self):
        settings = set(self.schema["provider"]["block"].get("attributes", {}))
        with open(os.path.join(SOURCE_DIR, "docs/index.md")) as f:
            text = f.read()
        table = set(re.findall(r"^\| `([a-z_]+)` \|", text, re.M))
        self.assertEqual(table, settings)


class SchemaDescribed(unittest.TestCase):
    """What editors show on hover: every setting, attribute, nested block and whole schema has a
    markdown description, as terraform reads the provider's schema."""

    def test_every_description_is_markdown_and_not_empty(self):
        schema = load_schema()
        counts = {"schemas": 0, "attributes": 0, "blocks": 0}
        missing = []

        def described(node, where):
            if not (node.get("description", "").strip() and
                    node.get("description_kind") == "markdown"):
                missing.append(where)

        def walk(block, where):
            for name, a in block.get("attributes", {}).items():
                counts["attributes"] += 1
                described(a, f"{where}.{name}")
            for name, b in block.get("block_types", {}).items():
                counts["blocks"] += 1
                described(b["block"], f"{where}.{name}")
                walk(b["block"], f"{where}.{name}")

        tops = [("provider", schema["provider"])]
        for key in ("resource_schemas", "data_source_schemas"):
            tops += sorted(schema.get(key, {}).items())
        for name, s in tops:
            counts["schemas"] += 1
            described(s["block"], name)
            walk(s["block"], name)
        self.assertEqual(missing, [], "no markdown description")
        # Every type is among them, so nothing was skipped.
        self.assertGreaterEqual(counts["schemas"], 6)
        self.assertGreater(counts["attributes"], 100)
        self.assertGreater(counts["blocks"], 30)


class DocsRendered(unittest.TestCase):
    """docs/ is scripts/docs' output: a fresh render is what is committed, and a page that is
    not fails the check with the command that fixes it."""

    def run_docs(self, *args):
        return subprocess.run([os.path.join(SOURCE_DIR, "scripts", "docs"), *args],
                              capture_output=True, text=True,
                              env=dict(os.environ, VASTREL_SCHEMA_JSON=SCHEMA_TOOL))

    def test_docs_are_a_fresh_render(self):
        r = self.run_docs("--check")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_stale_page_fails_with_the_fixing_command(self):
        with tempfile.TemporaryDirectory() as tmp:
            docs = os.path.join(tmp, "docs")
            shutil.copytree(os.path.join(SOURCE_DIR, "docs"), docs)
            stale = os.path.join(docs, "resources", "compute_network_policy.md")
            with open(stale) as f:
                text = f.read()
            with open(stale, "w") as f:
                f.write(text.replace("The policy's display name.", "The policy's name."))
            with open(os.path.join(docs, "resources", "gone.md"), "w") as f:
                f.write("a page of no type\n")
            r = self.run_docs("--check", "--docs", docs)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(f"{stale} differs", r.stderr)
            self.assertIn(os.path.join(docs, "resources", "gone.md") + " differs", r.stderr)
            self.assertIn("fix: ./scripts/build && ./scripts/docs", r.stderr)
            self.assertEqual(r.stderr.count(" differs "), 2, r.stderr)
            # Rendering into the directory mends it.
            self.assertEqual(self.run_docs("--docs", docs).returncode, 0)
            self.assertEqual(self.run_docs("--check", "--docs", docs).returncode, 0)


class RendererTakesAnyDescription(unittest.TestCase):
    """Descriptions are markdown written by people: whatever they hold, a page keeps its shape."""

    def setUp(self):
        self.docs = docs_script()

    def attribute(self, description, **kw):
        a = {"description": description, "type": "string", "block": False, "required": False,
             "optional": True, "computed": False, "sensitive": False, "write_only": False,
             "force_new": False, "min_items": 0, "max_items": 0, "conflicts_with": []}
        a.update(kw)
        return a

    def test_special_characters_keep_the_page_shape(self):
        text = ("Pipes | and `code | <b>` with <script>x</script>, *stars*, _under_,\n"
                "# a hash line\n- a dash line")
        provider = {"description": "P.", "attributes": {"x": self.attribute(text)}}
        table = self.docs.provider_table(provider).splitlines()
        self.assertEqual(len(table), 3, table)
        row = table[2]
        # One row of three cells: the pipes inside are escaped, code spans kept, HTML shown.
        self.assertEqual(len(re.findall(r"(?<!\\)\|", row)), 4, row)
        self.assertIn("`code \\| <b>`", row)
        self.assertIn("&lt;script>x&lt;/script>", row)
        self.assertNotIn("<script>", row)
        sections = self.docs.Sections("t")
        out = sections.render({"x": self.attribute(text)}, True).splitlines()
        self.assertEqual(len(out), 1, out)  # one bullet: no heading or list item of its own
        self.assertTrue(out[0].startswith("- `x` (String, Optional) Pipes | and `code | <b>`"))

    def test_unbalanced_backticks_are_refused(self):
        with self.assertRaisesRegex(self.docs.RenderError, r"t\.x: unbalanced backticks"):
            self.docs.Sections("t").render({"x": self.attribute("an `open span")}, True)

    def test_missing_description_is_refused(self):
        with self.assertRaisesRegex(self.docs.RenderError, r"t\.x: no description"):
            self.docs.Sections("t").render({"x": self.attribute(" ")}, True)

    def test_front_matter_block_stays_indented(self):
        lines = self.docs.front_description("---\nkey: value " + "word " * 40).splitlines()
        self.assertGreater(len(lines), 1)
        self.assertTrue(all(l.startswith("  ") and len(l) <= 100 for l in lines), lines)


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
        # Every folder with configuration files, the registry layout's nested ones included.
        names = sorted(os.path.relpath(d, examples) for d, _, files in os.walk(examples)
                       if any(f.endswith(".tf") for f in files))
        self.assertIn("quickstart", names)
        self.assertIn(os.path.join("resources", "vastrel_compute_workload"), names)
        for name in names:
            with self.subTest(example=name), tempfile.TemporaryDirectory() as tmp:
                ws = Workspace(tmp, provider_binary())
                texts = []
                for f in os.listdir(os.path.join(examples, name)):
                    if f.endswith(".tf"):
                        shutil.copy(os.path.join(examples, name, f), ws.dir)
                        with open(os.path.join(examples, name, f)) as src:
                            texts.append(src.read())
                if not any("required_providers" in t for t in texts):
                    # A resource example is only the resource: the terraform block comes from
                    # the configuration it is pasted into.
                    ws.write("", filename="versions.tf")
                ws.run("init")
                r = ws.run("validate")
                self.assertIn("The configuration is valid", r.output)


class ExamplesApply(EmulatorTestCase):
    """Every example that stands on its own applies against the emulator as its comments say,
    plans clean afterwards, and runs each target's instances at locations that its selectors
    name: a selector naming no location field value the platform lists is a wrong example."""

    # The write-only secrets of examples/container-workload come from these.
    SECRETS = {"TF_VAR_registry_password": "registry-pass", "TF_VAR_api_key": "api-key"}

    def test_examples_apply_where_they_say(self):
        examples = os.path.join(SOURCE_DIR, "examples")
        folders = {}
        for d, _, files in os.walk(examples):
            texts = {}
            for f in files:
                if f.endswith(".tf"):
                    with open(os.path.join(d, f)) as src:
                        texts[f] = src.read()
            # The import example and the workload and policy data sources need objects that
            # exist already.
            if texts and not any("import {" in t or 'data "vastrel_compute_' in t
                                 for t in texts.values()):
                folders[os.path.relpath(d, examples)] = texts
        self.assertIn("container-workload", folders)
        self.assertIn(os.path.join("resources", "vastrel_compute_workload"), folders)
        for name, texts in sorted(folders.items()):
            with self.subTest(example=name):
                self.fresh_workspace("examples-apply-")
                for f in texts:
                    shutil.copy(os.path.join(examples, name, f), self.ws.dir)
                if not any("required_providers" in t for t in texts.values()):
                    self.ws.write("", filename="versions.tf")
                env = dict(self.settings_env("examples"), **self.SECRETS)
                self.ws.run("init", env=env)
                self.ws.apply(env=env)
                self.assert_no_changes(self.ws, env=env)
                locations = self.listed_locations()
                state = self.ws.state_json(env=env).get("values", {})
                for r in state.get("root_module", {}).get("resources", []):
                    if r["type"] == "vastrel_compute_workload" and r["mode"] == "managed":
                        self.check_placement(r["values"], locations)
                self.ws.run("destroy", "-auto-approve", env=env)

    def listed_locations(self):
        status, page = self.emu.api("GET", "/workload/v1/locations?page_request.first=100")
        self.assertEqual(status, 200, page)
        self.assertFalse(page["pageInfo"].get("hasNextPage"))
        return page["results"]

    def check_placement(self, workload, locations):
        for target in workload["target"]:
            picked = locations
            for sel in target["selector"]:
                self.assertEqual(sel["operator"], "In", sel)
                picked = [l for l in picked if l.get(sel["key"]) in sel["values"]]
                self.assertTrue(picked, "target %r: selector %r picks no location" % (
                    target["name"], sel))
            prefix = "%s-%s-" % (workload["slug"], target["name"])
            placed = [i["name"][len(prefix):].rsplit("-", 1)[0]
                      for i in workload["instances"] if i["name"].startswith(prefix)]
            self.assertEqual(len(placed), target["min_replicas"], workload["instances"])
            self.assertLessEqual(set(placed), {l["name"] for l in picked}, target["name"])


class ModuleTestsRun(EmulatorTestCase):
    """The module tests that the testing guide shows pass as it says: against the emulator with
    the settings from the environment, and mocked with none at all."""

    def test_terraform_test_in_module_testing(self):
        source = os.path.join(SOURCE_DIR, "examples", "module-testing")
        self.fresh_workspace("module-testing-")
        shutil.copytree(source, self.ws.dir, dirs_exist_ok=True)
        env = self.settings_env("module-testing")
        self.ws.run("init", env=env)
        r = self.ws.run("test", env=env)
        self.assertIn("Success! 3 passed, 0 failed.", r.output)
        # Nothing is left behind: each test file destroys what its runs made.
        status, page = self.emu.api("GET", "/workload/v1/stacks/module-testing/workloads")
        self.assertEqual(status, 200, page)
        self.assertEqual(page.get("results") or [], [], page)
        mocked = {k: v for k, v in env.items() if not k.startswith("VASTREL_")}
        r = self.ws.run("test", "-filter=tests/mocked.tftest.hcl", env=mocked)
        self.assertIn("Success! 1 passed, 0 failed.", r.output)


class ReleaseInstallsFromMirror(unittest.TestCase):
    def test_release_zip_installs_offline(self):
        with tempfile.TemporaryDirectory() as tmp:
            dist = os.path.join(tmp, "dist")
            # The release replaces its own files in the directory it is given, nothing else.
            os.makedirs(dist)
            notes = os.path.join(dist, "notes.txt")
            with open(notes, "w") as f:
                f.write("kept")
            subprocess.run([os.path.join(SOURCE_DIR, "scripts", "release"), dist], check=True,
                           env=dict(os.environ, BINARY=provider_binary()), capture_output=True)
            with open(notes) as f:
                self.assertEqual(f.read(), "kept")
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
                    pages = os.listdir(os.path.join(SOURCE_DIR, "docs", "resources"))
                    self.assertEqual(set(schemas["resource_schemas"]),
                                     {PREFIX + p[:-3] for p in pages})


if __name__ == "__main__":
    unittest.main()
