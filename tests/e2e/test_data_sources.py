"""The three data sources against the real terraform and the platform emulator: locations over
several pages with each filter, workloads and network policies by ID and by slug (one of them
named by a resource created in the same apply), the not-found and exactly-one-of errors, broken
listings, and that data sources only ever send GET requests."""

import json
import os
import shutil
import unittest
import urllib.parse

from e2ecase import EmulatorTestCase

STACK = "stack-ds"
SOURCE_DIR = os.environ.get("VASTREL_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))
LOCATION_ATTRIBUTES = {
    "name": "name", "city": "city", "city_code": "cityCode", "subdivision": "subdivision",
    "subdivision_code": "subdivisionCode", "country": "country", "country_code": "countryCode",
    "region": "region", "region_code": "regionCode", "continent": "continent",
    "continent_code": "continentCode", "latitude": "latitude", "longitude": "longitude"}

LOCATION_FILTERS = {
    "all": {},
    "continent": {"continent_code": "NA"},
    "country": {"country_code": "US"},
    "region": {"region_code": "EU-W"},
    "city": {"city_code": "E77"},
    "country_and_region": {"country_code": "US", "region_code": "NA-W"},
    "nowhere": {"country_code": "XX"},
    "empty_text_filters_nothing": {"city_code": ""},
}

WORKLOAD = """
resource "vastrel_compute_workload" "made" {
  name   = "made"
  slug   = "made"
  labels = { team = "core" }

  network_interface {
    network = "default"
  }

  container {
    name  = "app"
    image = "nginx:1.27"
    port {
      name = "http"
      port = 80
    }
    env {
      key   = "MODE"
      value = "prod"
    }
    resources {
      requests = {
        cpu    = "1"
        memory = "1Gi"
      }
    }
  }

  target {
    name         = "eu"
    min_replicas = 2
    selector {
      key      = "cityCode"
      operator = "In"
      values   = ["FRA", "AMS"]
    }
  }
}

resource "vastrel_compute_network_policy" "made" {
  name         = "made"
  slug         = "made"
  priority     = 7
  policy_types = ["INGRESS"]
  ingress {
    action = "ALLOW"
    from {
      ip_block {
        cidr = "10.0.0.0/8"
      }
    }
  }
}
"""

LOOKUPS = """
variable "existing_workload_id" { type = string }
variable "existing_policy_id" { type = string }

data "vastrel_compute_workload" "by_slug" {
  slug = "existing"
}
data "vastrel_compute_workload" "by_id" {
  id = var.existing_workload_id
}
data "vastrel_compute_workload" "after_create" {
  slug = vastrel_compute_workload.made.slug
}
data "vastrel_compute_network_policy" "by_slug" {
  slug = "baseline"
}
data "vastrel_compute_network_policy" "by_id" {
  id = var.existing_policy_id
}
data "vastrel_compute_network_policy" "after_create" {
  slug = vastrel_compute_network_policy.made.slug
}
"""


def locations_config(filters):
    out = []
    for name, args in filters.items():
        body = "".join("  %s = %s\n" % (k, json.dumps(v)) for k, v in args.items())
        out.append('data "vastrel_locations" "%s" {\n%s}\n' % (name, body))
    return "\n".join(out)


def listed_workload(n):
    return {"workload": {
        "name": n, "slug": n,
        "spec": {"containers": {"app": {"image": "busybox",
                                        "resources": {"requests": {"cpu": "1",
                                                                   "memory": "1Gi"}}}},
                 "networkInterfaces": [{"network": "default"}]},
        "targets": {"t": {"spec": {"deployments": {"minReplicas": 1}}}}}}


class DataSourcesTest(EmulatorTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.env = cls.settings_env(STACK)

    def setUp(self):
        self.fresh_workspace("ds-e2e-")

    def tf(self, *args, **kw):
        return self.ws.run(*args, env=self.env, **kw)

    def data(self, state=None):
        """address -> values of every data source in the state."""
        state = state or self.ws.state_json(env=self.env)
        return {r["address"]: r["values"]
                for r in state.get("values", {}).get("root_module", {}).get("resources", [])
                if r["mode"] == "data"}

    def managed(self, state):
        return {r["address"]: r["values"]
                for r in state.get("values", {}).get("root_module", {}).get("resources", [])
                if r["mode"] == "managed"}

    def api_locations(self):
        """Every location as the emulator lists it, in its order."""
        out, after = [], None
        while True:
            q = {"page_request.first": 100}
            if after:
                q["page_request.after"] = after
            status, page = self.emu.api("GET", "/workload/v1/locations?" +
                                        urllib.parse.urlencode(q))
            self.assertEqual(status, 200, page)
            out += page["results"]
            if not page["pageInfo"].get("hasNextPage"):
                return out
            after = page["pageInfo"]["endCursor"]

    def assert_only_gets(self, entries):
        self.assertTrue(entries)
        methods = {(e["method"], e["path"]) for e in entries
                   if e["method"] != "GET" and e["path"] != "/identity/v1/oauth2/token"}
        self.assertEqual(methods, set())

    def test_locations_filters_over_pages_and_broken_listings(self):
        self.emu.set_location_count(120)  # three pages of 50
        expected = self.api_locations()
        self.assertEqual(len(expected), 120)
        self.ws.write(locations_config(LOCATION_FILTERS))
        self.tf("init")
        self.ws.apply(env=self.env)
        got = self.data()
        for name, filters in LOCATION_FILTERS.items():
            with self.subTest(filters=name):
                v = got["data.vastrel_locations." + name]
                want = [l for l in expected
                        if all(l.get(LOCATION_ATTRIBUTES[k]) == w for k, w in filters.items()
                               if w)]
                self.assertEqual([l["name"] for l in v["locations"]], [l["name"] for l in want])
                for loc, api in zip(v["locations"], want):
                    self.assertEqual(loc, {k: api.get(w, 0.0 if k in ("latitude", "longitude")
                                                      else "")
                                           for k, w in LOCATION_ATTRIBUTES.items()})
                for k, w in filters.items():
                    self.assertEqual(v[k], w)
        self.assertGreater(len(got["data.vastrel_locations.continent"]["locations"]), 20)
        self.assertEqual(len(got["data.vastrel_locations.city"]["locations"]), 1)
        self.assertEqual(got["data.vastrel_locations.nowhere"]["locations"], [])
        self.assertEqual(got["data.vastrel_locations.all"]["id"], "all")
        self.assertEqual(got["data.vastrel_locations.country_and_region"]["id"],
                         "country_code=US,region_code=NA-W")
        # Every data source walked the three pages with the previous page's end cursor.
        listing = self.emu.requests(path=r"^/workload/v1/locations$")
        self.assertEqual(len(listing), 3 * len(LOCATION_FILTERS))
        queries = sorted(e["query"] for e in listing)
        self.assertEqual(queries.count("page_request.first=50"), len(LOCATION_FILTERS))
        self.assertTrue(all("page_request.first=50" in q for q in queries))
        self.assert_only_gets(self.emu.journal())

        self.assert_no_changes(self.ws, env=self.env)

        # An empty listing and an answer without results or page block: empty lists.
        self.emu.set_location_count(0)
        self.ws.apply(env=self.env)
        self.assertTrue(all(v["locations"] == [] for v in self.data().values()))
        self.emu.set_location_count(None)
        self.emu.inject_fault(path=r"/locations$", method="GET", status=200, body={},
                              count=len(LOCATION_FILTERS))
        self.ws.apply(env=self.env)
        self.assertTrue(all(v["locations"] == [] for v in self.data().values()))

        # A page that claims a next page without an end cursor fails the read.
        self.emu.inject_fault(path=r"/locations$", method="GET", status=200,
                              body={"results": [], "pageInfo": {"hasNextPage": True}}, count=50)
        r = self.tf("plan", check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        self.assertIn("failed to read locations: a page says there is a next page but gives no "
                      "end cursor", " ".join(r.output.split()))

    def test_country_locations_example(self):
        example = os.path.join(SOURCE_DIR, "examples", "country-locations")
        for f in os.listdir(example):
            if f.endswith(".tf"):
                shutil.copy(os.path.join(example, f), self.ws.dir)
        self.tf("init")
        self.ws.apply(env=self.env)
        state = self.ws.state_json(env=self.env)
        web = self.managed(state)["vastrel_compute_workload.web"]
        us = [l for l in self.api_locations() if l["countryCode"] == "US"]
        self.assertEqual(web["target"][0]["selector"][0]["values"], [l["cityCode"] for l in us])
        self.assertEqual(state["values"]["outputs"]["cities"]["value"], [l["city"] for l in us])
        self.assertEqual(len(web["instances"]), 1)
        instance = web["instances"][0]["name"]
        self.assertIn(instance.split("-")[-2], [l["name"] for l in us])
        self.assert_no_changes(self.ws, env=self.env)

    def test_workloads_and_policies_by_id_and_slug(self):
        # 55 workloads make the slug walk go to a second page of 50; "existing" is the last.
        for i in range(54):
            self.assertEqual(self.emu.api("POST", "/workload/v1/stacks/%s/workloads" % STACK,
                                          listed_workload("w%02d" % i))[0], 200)
        status, existing = self.emu.api("POST", "/workload/v1/stacks/%s/workloads" % STACK,
                                        listed_workload("existing"))
        self.assertEqual(status, 200, existing)
        existing_id = existing["workload"]["id"]
        self.emu.set_instance_count(existing_id, 3)
        status, baseline = self.emu.api("POST", "/ipam/v1/stacks/%s/network_policies" % STACK, {
            "networkPolicy": {"name": "baseline", "slug": "baseline",
                              "description": "the floor", "metadata": {"labels": {"a": "b"}},
                              "spec": {"priority": 5, "policyTypes": ["INGRESS", "EGRESS"],
                                       "instanceSelectors": [{"key": "app", "operator": "In",
                                                              "values": ["web"]}]}}})
        self.assertEqual(status, 200, baseline)
        baseline_id = baseline["networkPolicy"]["id"]
        # The slug must match exactly: a longer one and another case are no match.
        for slug in ("existing-2", "Existing"):
            self.emu.api("POST", "/workload/v1/stacks/%s/workloads" % STACK,
                         listed_workload(slug))

        self.ws.write(WORKLOAD + LOOKUPS)
        variables = ["-var", "existing_workload_id=" + existing_id,
                     "-var", "existing_policy_id=" + baseline_id]
        self.tf("init")
        before = len(self.emu.journal())
        self.ws.apply(*variables, env=self.env)
        journal = self.emu.journal()[before:]
        state = self.ws.state_json(env=self.env)
        data, managed = self.data(state), self.managed(state)

        # By slug and by ID: the same object, every attribute.
        w_slug = data["data.vastrel_compute_workload.by_slug"]
        w_id = data["data.vastrel_compute_workload.by_id"]
        self.assertEqual(w_slug["id"], existing_id)
        self.assertEqual(w_slug, w_id)
        self.assertEqual(w_slug["slug"], "existing")
        self.assertEqual(w_slug["container"][0]["image"], "busybox")
        self.assertEqual(w_slug["network_interface"], [{"network": "default"}])
        self.assertEqual(len(w_slug["instances"]), 3)
        # What the API leaves out reads as null, as in the state of the same object imported.
        self.assertIsNone(w_slug["target"][0]["max_replicas"])
        self.assertIsNone(w_slug["labels"])
        self.assertIsNone(w_slug["container"][0]["command"])
        self.assertIn("anycast.platform.vastrel.cloud/subnets", w_slug["annotations"])
        p_slug = data["data.vastrel_compute_network_policy.by_slug"]
        self.assertEqual(p_slug, data["data.vastrel_compute_network_policy.by_id"])
        self.assertEqual((p_slug["id"], p_slug["priority"], p_slug["description"]),
                         (baseline_id, 5, "the floor"))
        self.assertEqual(p_slug["policy_types"], ["INGRESS", "EGRESS"])
        self.assertEqual(p_slug["instance_selector"],
                         [{"key": "app", "operator": "In", "values": ["web"]}])

        # Named by a resource of the same apply: read after its create, with the same values
        # as the resource's state wherever the resource's state holds one.
        for kind, address in (("workload", "vastrel_compute_workload.made"),
                              ("network_policy", "vastrel_compute_network_policy.made")):
            with self.subTest(kind):
                resource, read = managed[address], data["data." + address.replace(
                    "made", "after_create")]
                self.assertEqual(read["id"], resource["id"])
                self.assert_same_where_set(resource, read, address)
        made_id = managed["vastrel_compute_workload.made"]["id"]
        self.assertEqual(len(data["data.vastrel_compute_workload.after_create"]["instances"]), 2)
        seqs = {}
        for e in journal:
            if e["method"] == "POST" and e["path"].endswith("/workloads"):
                seqs.setdefault("create", e["seq"])
            if e["method"] == "GET" and e["path"].endswith("/workloads/" + made_id):
                seqs["read"] = e["seq"]
        self.assertLess(seqs["create"], seqs["read"])
        # The slug walks stop at the match, each on the second page of 50.
        walks = [e for e in journal if e["method"] == "GET" and
                 e["path"] == "/workload/v1/stacks/%s/workloads" % STACK]
        self.assertEqual(len(walks), 4, [e["query"] for e in walks])
        self.assertTrue(all("page_request.first=50" in e["query"] for e in walks))
        # Besides the token, the only other requests are the two resources' creates.
        writes = sorted((e["method"], e["path"]) for e in journal
                        if e["method"] != "GET" and "/identity/" not in e["path"])
        self.assertEqual(writes, [
            ("POST", "/ipam/v1/stacks/%s/network_policies" % STACK),
            ("POST", "/workload/v1/stacks/%s/workloads" % STACK)])

        # A clean plan, and data sources send nothing but GETs.
        before = len(self.emu.journal())
        self.assert_no_changes(self.ws, *variables, env=self.env)
        self.assert_only_gets(self.emu.journal()[before:])

    def test_workload_maps_come_sorted_by_name(self):
        # The emulator answers maps in the reverse of the order they were created in, so neither
        # the answer's order nor the creation's is the names' byte order.
        app = {"image": "busybox", "resources": {"requests": {"cpu": "1", "memory": "1Gi"}}}
        spec = {"containers": {
            "web": dict(app, ports={"z": {"port": 1}, "M": {"port": 2}, "m": {"port": 3}},
                        env={"b": {"value": "1"}, "A": {"value": "2"}, "c": {"value": "3"}}),
            "Api": app, "cache": app},
            "networkInterfaces": [{"network": "default"}]}
        targets = {n: {"spec": {"deployments": {"minReplicas": 1}}} for n in ("west", "East")}
        status, body = self.emu.api("POST", "/workload/v1/stacks/%s/workloads" % STACK, {
            "workload": {"name": "maps", "slug": "maps", "spec": spec, "targets": targets}})
        self.assertEqual(status, 200, body)
        status, answer = self.emu.api("GET", "/workload/v1/stacks/%s/workloads/%s" %
                                      (STACK, body["workload"]["id"]))
        self.assertEqual(list(answer["workload"]["spec"]["containers"]), ["cache", "Api", "web"])

        self.ws.write('data "vastrel_compute_workload" "maps" {\n  slug = "maps"\n}\n')
        self.tf("init")
        self.ws.apply(env=self.env)
        w = self.data()["data.vastrel_compute_workload.maps"]
        web = w["container"][2]
        self.assertEqual([c["name"] for c in w["container"]], ["Api", "cache", "web"])
        self.assertEqual([p["name"] for p in web["port"]], ["M", "m", "z"])
        self.assertEqual([e["key"] for e in web["env"]], ["A", "b", "c"])
        self.assertEqual([t["name"] for t in w["target"]], ["East", "west"])

    # The API upper-cases these; the resource keeps the configuration's spelling, the data source
    # shows the API's.
    CASE_FOLDED = ("protocol", "scheme")

    def assert_same_where_set(self, resource, read, where):
        if isinstance(resource, dict):
            for k, v in resource.items():
                if v is not None:
                    self.assertIn(k, read, where)
                    self.assert_same_where_set(v, read[k], where + "." + k)
        elif isinstance(resource, list):
            self.assertEqual(len(resource), len(read), where)
            for i, (a, b) in enumerate(zip(resource, read)):
                self.assert_same_where_set(a, b, "%s.%d" % (where, i))
        elif where.endswith(self.CASE_FOLDED):
            self.assertEqual(resource.upper(), read, where)
        elif resource not in ("", 0, False):
            self.assertEqual(resource, read, where)

    def test_provider_setting_from_a_resource(self):
        env = dict(self.env)
        del env["VASTREL_STACK_ID"]
        main = """
resource "terraform_data" "stack" {
  input = "%s"
}
provider "vastrel" {
  stack_id = terraform_data.stack.output
}
data "vastrel_locations" "all" {
%s}
"""
        self.ws.write(main % (STACK, ""))
        self.ws.run("init", env=env)
        r = self.ws.run("plan", env=env, check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        self.assertIn("The provider setting stack_id is not known", r.output)
        self.assertEqual(self.emu.journal(), [])
        # With depends_on the host reads it during apply, after the setting is known.
        self.ws.write(main % (STACK, "  depends_on = [terraform_data.stack]\n"))
        self.ws.apply(env=env)
        self.assertEqual(len(self.data(self.ws.state_json(env=env))["data.vastrel_locations.all"][
            "locations"]), 8)
        self.assert_no_changes(self.ws, env=env)

    def test_errors(self):
        # Exactly one of id and slug: both, or neither, fail validation naming both.
        self.ws.write("""
data "vastrel_compute_workload" "both" {
  id   = "w-1"
  slug = "web"
}
data "vastrel_compute_workload" "neither" {}
data "vastrel_compute_network_policy" "both" {
  id   = "p-1"
  slug = "web"
}
data "vastrel_compute_network_policy" "neither" {}
""")
        self.tf("init")
        r = self.tf("validate", "-json", check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        errors = [d for d in json.loads(r.stdout)["diagnostics"] if d["severity"] == "error"]
        self.assertEqual(sorted(d["detail"] for d in errors),
                         ['Exactly one of "id" and "slug" must be given, but 2 are.'] * 2 +
                         ['Exactly one of "id" and "slug" must be given, but none is.'] * 2,
                         r.stdout)
        self.assertEqual(self.emu.journal(), [])

        # Not found, by slug (an empty listing and a listing without the slug) and by ID; and a
        # workload listing page that claims a next page without an end cursor.
        self.emu.api("POST", "/ipam/v1/stacks/%s/network_policies" % STACK, {
            "networkPolicy": {"name": "other", "slug": "other", "spec": {"priority": 1}}})
        self.ws.write("""
data "vastrel_compute_workload" "no_slug" {
  slug = "nope"
}
data "vastrel_compute_workload" "no_id" {
  id = "0000-missing"
}
data "vastrel_compute_network_policy" "no_slug" {
  slug = "nope"
}
data "vastrel_compute_network_policy" "no_id" {
  id = "0000-missing"
}
""")
        r = self.tf("plan", check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        for text in ('no compute workload with slug "nope" in stack "stack-ds"',
                     'compute workload "0000-missing" not found in stack "stack-ds"',
                     'no network policy with slug "nope" in stack "stack-ds"',
                     'network policy "0000-missing" not found in stack "stack-ds"'):
            self.assertIn(text, r.output)
        self.assertNotIn("panic", r.output)

        self.emu.inject_fault(path=r"/workloads$", method="GET", status=200,
                              body={"results": [], "pageInfo": {"hasNextPage": True}})
        self.ws.write('data "vastrel_compute_workload" "w" {\n  slug = "web"\n}\n')
        r = self.tf("plan", check=False)
        self.assertNotEqual(r.returncode, 0, r.output)
        self.assertIn("failed to read compute workloads: a page says there is a next page but "
                      "gives no end cursor", " ".join(r.output.split()))
        self.assert_only_gets(self.emu.journal())


if __name__ == "__main__":
    unittest.main()
