"""Tests of the platform emulator, through its HTTPS interface only."""

import http.client
import json
import os
import re
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from emulator import EMULATOR, Emulator, redacted  # noqa: E402

WL = "/workload/v1/stacks/%s/workloads"
NP = "/ipam/v1/stacks/%s/network_policies"
MS_TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")


def workload(name="web", containers=None, targets=None):
    return {"workload": {
        "name": name, "slug": name,
        "metadata": {"labels": {"a": "1", "b": "2", "c": "3"}},
        "spec": {
            "containers": containers if containers is not None else {
                "app": {"image": "nginx", "command": ["nginx", "-g", "daemon off;"],
                        "ports": {"http": {"port": 80, "protocol": "TCP"},
                                  "admin": {"port": 9000, "protocol": "TCP"}},
                        "env": {"MODE": {"value": "prod"}, "TOKEN": {"secretValue": "s3"}},
                        "livenessProbe": {"tcpSocket": {"port": 80}, "successThreshold": 1,
                                          "failureThreshold": 3},
                        "resources": {"requests": {"cpu": "1", "memory": "1Gi"}}},
                "sidecar": {"image": "busybox",
                            "resources": {"requests": {"cpu": "0.1", "memory": "64Mi"}}}},
            "networkInterfaces": [{"network": "default"}]},
        "targets": targets if targets is not None else {
            "eu": {"spec": {"deploymentScope": "cityCode", "deployments": {
                "minReplicas": 2, "selectors": [
                    {"key": "cityCode", "operator": "In", "values": ["FRA", "AMS"]}]}}}},
    }}


class EmulatorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emu = Emulator(client_id="client-a", client_secret="top-secret").start()

    @classmethod
    def tearDownClass(cls):
        cls.emu.stop()

    def setUp(self):
        self.emu.reset()

    def raw(self, method, path, body=None, headers=None):
        """One request on a fresh connection; returns (status, headers, body bytes)."""
        ctx = ssl.create_default_context(cafile=self.emu.cert_path)
        conn = http.client.HTTPSConnection("127.0.0.1", self.emu.port, context=ctx, timeout=10)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, r.headers, r.read()
        finally:
            conn.close()

    def create(self, stack="s1", body=None):
        status, answer = self.emu.api("POST", WL % stack, body or workload())
        self.assertEqual(status, 200, answer)
        return answer["workload"]


class TokenTest(EmulatorTest):
    def token_request(self, client_id, secret):
        form = urllib.parse.urlencode({"grant_type": "client_credentials",
                                       "client_id": client_id, "client_secret": secret})
        return self.raw("POST", "/identity/v1/oauth2/token", form,
                        {"Content-Type": "application/x-www-form-urlencoded"})

    def test_credentials(self):
        cases = [("client-a", "top-secret", 200), ("client-a", "wrong", 401),
                 ("nobody", "top-secret", 404)]
        for client_id, secret, want in cases:
            with self.subTest(client_id=client_id, secret=secret):
                status, headers, body = self.token_request(client_id, secret)
                self.assertEqual(status, want)
                self.assertEqual(headers["Content-Type"], "application/json")
                answer = json.loads(body)
                if want == 200:
                    self.assertEqual(answer["token_type"], "Bearer")
                    self.assertEqual(answer["expires_in"], 3600)
                    self.assertTrue(answer["access_token"])
                else:
                    self.assertEqual(answer["error"], "invalid_client")
        self.assertEqual(self.emu.stats()["token_requests"], 3)
        # The secret never reaches the journal, in either direction of the comparison.
        with open(os.path.join(self.emu.state_dir, "journal.jsonl")) as f:
            journal = f.read()
        self.assertNotIn("top-secret", journal)
        self.assertIn("client_secret=" + redacted("top-secret"), journal)

    def test_bearer_check(self):
        for headers in ({}, {"Authorization": "Bearer not-issued"}, {"Authorization": "Basic x"}):
            with self.subTest(headers=headers):
                status, h, body = self.raw("GET", WL % "s1", headers=headers)
                self.assertEqual(status, 401)
                self.assertEqual(json.loads(body)["code"], 16)
                self.assertIn("message", json.loads(body))

    def test_expired_token_is_refused(self):
        self.emu.set_token_lifetime(1)
        token = self.emu.token()
        auth = {"Authorization": "Bearer " + token}
        self.assertEqual(self.raw("GET", WL % "s1", headers=auth)[0], 200)
        time.sleep(1.1)
        self.assertEqual(self.raw("GET", WL % "s1", headers=auth)[0], 401)
        token = self.emu.token()
        self.emu.expire_tokens()
        self.assertEqual(self.raw("GET", WL % "s1", headers={"Authorization": "Bearer " + token})[0],
                         401)


class WorkloadTest(EmulatorTest):
    def test_create_get_delete(self):
        w = self.create()
        self.assertTrue(w["id"])
        self.assertEqual(w["stackId"], "s1")
        self.assertEqual(w["status"], "ACTIVE")
        meta = w["metadata"]
        self.assertEqual(meta["annotations"],
                         {"anycast.platform.vastrel.cloud/subnets": meta["annotations"][
                             "anycast.platform.vastrel.cloud/subnets"]})
        self.assertRegex(meta["annotations"]["anycast.platform.vastrel.cloud/subnets"],
                         r"^10\.250\.\d+\.0/24$")
        self.assertRegex(meta["createdAt"], MS_TIME)
        # Maps come back in an order unlike the request's; records keep their member order.
        self.assertEqual(list(meta["labels"]), ["c", "b", "a"])
        self.assertEqual(list(w["spec"]["containers"]), ["sidecar", "app"])
        # Secrets are stored but not returned.
        self.assertEqual(w["spec"]["containers"]["app"]["env"]["TOKEN"], {})
        # Lists are always written, absent ones as null.
        self.assertIsNone(w["spec"]["imagePullCredentials"])
        self.assertIsNone(w["spec"]["containers"]["sidecar"]["command"])
        self.assertNotIn("virtualMachines", w["spec"])

        status, got = self.emu.api("GET", WL % "s1" + "/" + w["id"])
        self.assertEqual((status, got["workload"]), (200, w))
        # Stacks are kept apart.
        status, other = self.emu.api("GET", WL % "s2" + "/" + w["id"])
        self.assertEqual(status, 404)
        status, _, body = self.raw(
            "DELETE", WL % "s1" + "/" + w["id"],
            headers={"Authorization": "Bearer " + self.emu.token()})
        self.assertEqual((status, body), (204, b""))
        status, gone = self.emu.api("GET", WL % "s1" + "/" + w["id"])
        self.assertEqual(status, 404)
        self.assertEqual(gone["code"], 5)
        self.assertEqual(gone["details"], [])
        self.assertEqual(self.emu.api("DELETE", WL % "s1" + "/" + w["id"])[0], 404)

    def test_update_removal_markers(self):
        w = self.create()
        self.assertEqual(self.emu.api("GET", WL % "s1" + "/" + w["id"])[1]["workload"], w)
        patch = workload()
        spec = patch["workload"]["spec"]
        app = spec["containers"]["app"]
        app["ports"] = {"http": {"port": 8080, "protocol": "TCP"}, "admin": {}}
        app["env"] = {"MODE": {"value": "dev"}, "TOKEN": {}}
        app["livenessProbe"] = {}
        # The removal marker of a container as clients write it: lists are always written.
        spec["containers"] = {"app": app, "sidecar": {"command": None, "volumeMounts": None}}
        patch["workload"]["targets"] = {"us": {"spec": {"deployments": {"minReplicas": 1}}}}
        patch["workload"]["metadata"] = {"labels": {"a": "9"}}
        status, answer = self.emu.api("PATCH", WL % "s1" + "/" + w["id"], patch)
        self.assertEqual(status, 200, answer)
        got = answer["workload"]
        self.assertEqual(list(got["spec"]["containers"]), ["app"])
        app = got["spec"]["containers"]["app"]
        self.assertEqual(app["ports"], {"http": {"port": 8080, "protocol": "TCP"}})
        self.assertEqual(app["env"], {"MODE": {"value": "dev"}})
        self.assertNotIn("livenessProbe", app)
        self.assertEqual(list(got["targets"]), ["us"])
        self.assertEqual(got["metadata"]["labels"], {"a": "9"})
        self.assertEqual(got["metadata"]["version"], "2")
        self.assertIn("anycast.platform.vastrel.cloud/subnets", got["metadata"]["annotations"])
        self.assertEqual(got["metadata"]["createdAt"], w["metadata"]["createdAt"])

        # Entries the request does not mention are kept; a present probe is kept when absent.
        patch2 = {"workload": {"name": "web", "slug": "web", "spec": {"containers": {
            "extra": {"image": "redis", "resources": {"requests": {"cpu": "1"}}}}}}}
        got = self.emu.api("PATCH", WL % "s1" + "/" + w["id"], patch2)[1]["workload"]
        self.assertEqual(sorted(got["spec"]["containers"]), ["app", "extra"])
        self.assertEqual(self.emu.api("GET", WL % "s1" + "/" + w["id"])[1]["workload"], got)
        self.assertEqual(self.emu.store()["workloads"]["s1"][w["id"]], got)

    def test_virtual_machine_port_marker_and_instances(self):
        def vm_workload(ports):
            body = workload(containers={})
            body["workload"]["spec"]["virtualMachines"] = {"vm": {
                "image": "debian-12", "userData": "I2Nsb3VkLWNvbmZpZw==", "ports": ports,
                "resources": {"requests": {"cpu": "2", "memory": "4Gi"}}}}
            return body

        w = self.create(body=vm_workload({"ssh": {"port": 22, "protocol": "TCP"},
                                          "http": {"port": 80, "protocol": "TCP"}}))
        self.assertNotIn("containers", w["spec"])
        status, answer = self.emu.api("PATCH", WL % "s1" + "/" + w["id"], vm_workload(
            {"ssh": {"port": 2222, "protocol": "TCP"}, "http": {}}))
        self.assertEqual(status, 200, answer)
        vm = answer["workload"]["spec"]["virtualMachines"]["vm"]
        self.assertEqual(vm["ports"], {"ssh": {"port": 2222, "protocol": "TCP"}})
        self.assertEqual(vm["userData"], "I2Nsb3VkLWNvbmZpZw==")
        insts = self.emu.api("GET", WL % "s1" + "/" + w["id"] + "/instances")[1]["results"]
        self.assertEqual(len(insts), 2)
        self.assertEqual(insts[0]["virtualMachines"]["vm"]["ports"], vm["ports"])
        self.assertEqual(insts[0]["virtualMachineStatuses"], [{"name": "vm", "phase": "RUNNING"}])
        self.assertIsNone(insts[0]["containerStatuses"])

    def test_refused_bodies(self):
        cases = [
            ("unknown member", {"workload": {"name": "x", "slug": "x", "nmae": "y"}}, "nmae"),
            ("wrong type", {"workload": {"name": "x", "slug": "x", "targets": {"t": {"spec": {
                "deployments": {"minReplicas": "2"}}}}}}, "minReplicas"),
            ("out of range", {"workload": {"name": "x", "slug": "x", "targets": {"t": {"spec": {
                "deployments": {"minReplicas": 2**31}}}}}}, "minReplicas"),
            ("no slug", {"workload": {"name": "x"}}, "slug"),
            ("no workload", {}, "workload"),
        ]
        for name, body, word in cases:
            with self.subTest(name):
                status, answer = self.emu.api("POST", WL % "s1", body)
                self.assertEqual(status, 400)
                self.assertEqual(answer["code"], 3)
                self.assertIn(word, answer["message"])
        status, _, body = self.raw("POST", WL % "s1", b"{\"workload\": {", {
            "Authorization": "Bearer " + self.emu.token(), "Content-Type": "application/json"})
        self.assertEqual(status, 400)
        self.create()
        self.assertEqual(self.emu.api("POST", WL % "s1", workload())[0], 409)
        self.assertEqual(self.emu.store()["workloads"].keys(), {"s1"})

    def test_slash_in_stack_id_is_one_segment(self):
        stack = urllib.parse.quote("team/a", safe="")
        w = self.create(stack=stack)
        self.assertEqual(w["stackId"], "team/a")
        self.assertEqual(self.emu.requests(method="POST", path="/workloads$",
                                           include_helper=True)[0]["path"],
                         "/workload/v1/stacks/team%2Fa/workloads")
        self.assertEqual(self.emu.api("GET", "/workload/v1/stacks/team/a/workloads")[0], 404)

    def test_slug_is_freed_by_a_rename_or_a_delete(self):
        # Per kind: a collection path, a body with a slug, and how an object is given a new slug.
        def policy(slug):
            return {"networkPolicy": {"name": slug, "slug": slug,
                                      "spec": {"policyTypes": ["INGRESS"]}}}

        kinds = {
            "workload": (WL % "s1", workload, "workload", "PATCH"),
            "policy": (NP % "s1", policy, "networkPolicy", "PUT"),
        }
        for kind, (path, body, key, rename) in kinds.items():
            with self.subTest(kind):
                status, a = self.emu.api("POST", path, body("a"))
                self.assertEqual(status, 200, a)
                a = a[key]
                b = self.emu.api("POST", path, body("b"))[1][key]
                self.assertEqual(self.emu.api("POST", path, body("a"))[0], 409)
                # The same slug in another stack, and an object keeping its own slug, are fine.
                self.assertEqual(self.emu.api("POST", path.replace("s1", "s2"), body("a"))[0], 200)
                self.assertEqual(self.emu.api(rename, path + "/" + a["id"], body("a"))[0], 200)
                # Taking another object's slug is refused; taking a free one frees the old.
                self.assertEqual(self.emu.api(rename, path + "/" + a["id"], body("b"))[0], 409)
                self.assertEqual(self.emu.api(rename, path + "/" + a["id"], body("c"))[0], 200)
                self.assertEqual(self.emu.api("POST", path, body("c"))[0], 409)
                self.assertEqual(self.emu.api("POST", path, body("a"))[0], 200)
                self.assertEqual(self.emu.api("DELETE", path + "/" + b["id"])[0], 204)
                self.assertEqual(self.emu.api("POST", path, body("b"))[0], 200)


class PagingTest(EmulatorTest):
    def walk(self, path, first):
        pages, after = [], None
        while True:
            query = {"page_request.first": first}
            if after:
                query["page_request.after"] = after
            status, page = self.emu.api("GET", path + "?" + urllib.parse.urlencode(query))
            self.assertEqual(status, 200, page)
            pages.append(page)
            if not page["pageInfo"].get("hasNextPage"):
                return pages
            after = page["pageInfo"]["endCursor"]
            self.assertLess(len(pages), 10)

    def test_instances_from_min_replicas(self):
        w = self.create(body=workload(targets={
            "eu": {"spec": {"deployments": {"minReplicas": 2, "selectors": [
                {"key": "cityCode", "operator": "In", "values": ["FRA"]}]}}},
            "us": {"spec": {"deployments": {"minReplicas": 1}}}}))
        (page,) = self.walk(WL % "s1" + "/" + w["id"] + "/instances", 50)
        insts = page["results"]
        self.assertEqual(len(insts), 3)
        self.assertEqual(len({i["name"] for i in insts}), 3)
        for inst in insts:
            self.assertEqual(inst["phase"], "RUNNING")
            self.assertTrue(inst["ipAddress"])
            self.assertEqual(sorted(inst["containers"]), ["app", "sidecar"])
            self.assertEqual({s["name"] for s in inst["containerStatuses"]}, {"app", "sidecar"})
            self.assertTrue(all(s["phase"] == "RUNNING" for s in inst["containerStatuses"]))
            self.assertEqual(inst["deletedAt"], "0001-01-01T00:00:00.000Z")
            self.assertNotIn("secretValue", json.dumps(inst))
        self.assertEqual([i["location"]["cityCode"] for i in insts if "-eu-" in i["name"]],
                         ["FRA", "FRA"])
        self.assertEqual(page["pageInfo"]["totalCount"], "3")
        self.assertFalse(page["pageInfo"].get("hasNextPage", False))

        # However many replicas a target asks for, it runs a bounded number.
        many = self.create(body=workload(name="many", targets={
            "eu": {"spec": {"deployments": {"minReplicas": 2 ** 31 - 1}}}}))
        status, page = self.emu.api("GET", WL % "s1" + "/" + many["id"] + "/instances")
        self.assertEqual(status, 200, page)
        self.assertEqual(page["pageInfo"]["totalCount"], "1000")

    def test_cursor_paging_of_an_instance_count(self):
        w = self.create()
        self.emu.set_instance_count(w["id"], 120)
        path = WL % "s1" + "/" + w["id"] + "/instances"
        pages = self.walk(path, 50)
        self.assertEqual([len(p["results"]) for p in pages], [50, 50, 20])
        names = [i["name"] for p in pages for i in p["results"]]
        self.assertEqual(len(set(names)), 120)
        self.assertEqual([p["pageInfo"].get("hasPreviousPage", False) for p in pages],
                         [False, True, True])
        # The cursor needs percent-encoding; the journal keeps the query as sent.
        queries = [e["query"] for e in self.emu.journal(include_helper=True)
                   if e["path"].endswith("/instances")]
        self.assertEqual(queries[0], "page_request.first=50")
        self.assertIn("%3D", queries[1])
        # The default page size, a bad count and an unknown cursor.
        self.assertEqual(len(self.emu.api("GET", path)[1]["results"]), 10)
        for query in ("page_request.first=x", "page_request.first=0",
                      "page_request.after=bm9wZQ%3D%3D"):
            with self.subTest(query):
                self.assertEqual(self.emu.api("GET", path + "?" + query)[0], 400)
        self.emu.set_instance_count(w["id"], 0)
        empty = self.emu.api("GET", path)[1]
        self.assertEqual(empty["results"], [])
        self.assertEqual(empty["pageInfo"], {"totalCount": "0"})

    def test_locations(self):
        pages = self.walk("/workload/v1/locations", 3)
        locs = [l for p in pages for l in p["results"]]
        self.assertGreater(len(locs), 3)
        zero = [l for l in locs if l["name"] == "nul1"][0]
        self.assertNotIn("latitude", zero)
        self.assertNotIn("longitude", zero)

        # A configured count: the built-in ones first, then generated ones, paged the same way.
        self.emu.set_location_count(23)
        pages = self.walk("/workload/v1/locations", 10)
        self.assertEqual([len(p["results"]) for p in pages], [10, 10, 3])
        names = [l["name"] for p in pages for l in p["results"]]
        self.assertEqual(names[:8], [l["name"] for l in locs])
        self.assertEqual(names[8:], ["edge%d" % k for k in range(15)])
        self.assertEqual(len(pages[0]["results"][9]), 13)
        codes = {l["countryCode"] for p in pages[1:] for l in p["results"]}
        self.assertTrue({"DE", "US", "JP", "AU"} <= codes, codes)
        # Instances are placed at the listed locations.
        w = self.create(body=workload(targets={"e": {"spec": {"deployments": {
            "minReplicas": 1, "selectors": [
                {"key": "cityCode", "operator": "In", "values": ["E3"]}]}}}}))
        (page,) = self.walk(WL % "s1" + "/" + w["id"] + "/instances", 50)
        self.assertEqual(page["results"][0]["location"]["name"], "edge3")
        self.emu.set_location_count(0)
        (empty,) = self.walk("/workload/v1/locations", 10)
        self.assertEqual(empty["results"], [])
        self.emu.set_location_count(None)
        self.assertEqual(len(self.walk("/workload/v1/locations", 100)[0]["results"]), 8)
        self.emu.set_location_count(30)
        self.emu.reset()
        self.assertEqual(len(self.walk("/workload/v1/locations", 100)[0]["results"]), 8)

    def test_workload_and_policy_listings(self):
        for i in range(5):
            self.create(body=workload(name="w%d" % i))
            status, _ = self.emu.api("POST", NP % "s1", {"networkPolicy": {
                "name": "p%d" % i, "slug": "p%d" % i, "spec": {"priority": i}}})
            self.assertEqual(status, 200)
        for path, key in ((WL % "s1", "w"), (NP % "s1", "p")):
            with self.subTest(path):
                pages = self.walk(path, 2)
                self.assertEqual([[r["slug"] for r in p["results"]] for p in pages],
                                 [[key + "0", key + "1"], [key + "2", key + "3"], [key + "4"]])
        (empty,) = self.walk(WL % "s2", 2)
        self.assertEqual(empty["results"], [])


class NetworkPolicyTest(EmulatorTest):
    POLICY = {"networkPolicy": {
        "name": "allow-web", "slug": "allow-web",
        "spec": {"policyTypes": ["INGRESS"], "priority": 10,
                 "instanceSelectors": [{"key": "app", "operator": "In", "values": ["web"]}],
                 "networkSelectors": None, "egress": None,
                 "ingress": [{"action": "ALLOW", "protocols": {"icmp": {}, "tcp": {
                     "destinationPorts": ["80", "443"], "sourcePorts": None}},
                     "from": {"ipBlock": [{"cidr": "10.0.0.0/8", "except": None}],
                              "instanceSelectors": None, "networkSelectors": None}}]}}}

    def test_create_replace_delete(self):
        path = "/ipam/v1/stacks/%s/network_policies" % "s1"
        status, created = self.emu.api("POST", path, self.POLICY)
        self.assertEqual(status, 200, created)
        p = created["networkPolicy"]
        self.assertEqual(p["stackId"], "s1")
        self.assertIsNone(p["spec"]["egress"])
        self.assertIsNone(p["spec"]["networkSelectors"])
        self.assertEqual(p["spec"]["ingress"][0]["protocols"]["icmp"], {})
        self.assertIsNone(p["spec"]["ingress"][0]["protocols"]["tcp"]["sourcePorts"])
        self.assertEqual(self.emu.api("GET", path + "/" + p["id"])[1]["networkPolicy"], p)

        replaced = json.loads(json.dumps(self.POLICY))
        replaced["networkPolicy"].update(id=p["id"], description="d")
        replaced["networkPolicy"]["spec"]["priority"] = 0
        status, answer = self.emu.api("PUT", path + "/" + p["id"], replaced)
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["networkPolicy"]["description"], "d")
        self.assertNotIn("priority", answer["networkPolicy"]["spec"])
        # The first GET's answer is not served again once the policy has changed.
        self.assertEqual(self.emu.api("GET", path + "/" + p["id"])[1], answer)
        listed = self.emu.api("GET", path)[1]
        self.assertEqual([x["id"] for x in listed["results"]], [p["id"]])
        self.assertEqual(self.emu.api("DELETE", path + "/" + p["id"])[0], 204)
        self.assertEqual(self.emu.api("GET", path + "/" + p["id"])[0], 404)
        self.assertEqual(self.emu.api("PUT", path + "/" + p["id"], replaced)[0], 404)

    def test_refused_policies(self):
        path = "/ipam/v1/stacks/s1/network_policies"
        cases = {"action": ("ingress", 0, "action", "allow"),
                 "policy type": ("policyTypes", None, None, ["INGRESS", ""]),
                 "cidr": ("ingress", 0, "from", {"ipBlock": [{"cidr": "10.0.0.0/33"}]})}
        for name, (key, index, member, value) in cases.items():
            with self.subTest(name):
                body = json.loads(json.dumps(self.POLICY))
                spec = body["networkPolicy"]["spec"]
                if index is None:
                    spec[key] = value
                else:
                    spec[key][index][member] = value
                status, answer = self.emu.api("POST", path, body)
                self.assertEqual(status, 400, answer)
                self.assertEqual(answer["code"], 3)


class FaultTest(EmulatorTest):
    def test_fault_kinds(self):
        w = self.create()
        path = WL % "s1" + "/" + w["id"]
        auth = {"Authorization": "Bearer " + self.emu.token()}
        self.emu.inject_fault(path=r"/workloads/[^/]+$", method="GET", count=2, status=500)
        self.emu.inject_fault(path=r"/instances$", kind="html")
        self.emu.inject_fault(path=r"/workloads$", method="GET", kind="truncated")
        self.emu.inject_fault(path=r"/locations$", kind="drop")
        self.emu.inject_fault(path=r"/locations$", method="POST", status=418)  # never matches

        for _ in range(2):
            status, headers, body = self.raw("GET", path, headers=auth)
            self.assertEqual(status, 500)
            self.assertEqual(json.loads(body)["code"], 13)
        self.assertEqual(self.raw("GET", path, headers=auth)[0], 200)

        status, headers, body = self.raw("GET", path + "/instances", headers=auth)
        self.assertEqual(status, 502)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))

        status, headers, body = self.raw("GET", WL % "s1", headers=auth)
        self.assertEqual(status, 200)
        self.assertEqual(int(headers["Content-Length"]), len(body))
        with self.assertRaises(ValueError):
            json.loads(body)

        with self.assertRaises((http.client.HTTPException, ConnectionError, ssl.SSLError)):
            self.raw("GET", "/workload/v1/locations", headers=auth)
        self.assertEqual(self.raw("GET", "/workload/v1/locations", headers=auth)[0], 200)

        kinds = [(e["fault"], e["status"]) for e in self.emu.journal() if "fault" in e]
        self.assertEqual(kinds, [("status", 500), ("status", 500), ("html", 502),
                                 ("truncated", 200), ("drop", None)])
        self.assertEqual(len(self.emu.stats()["faults_pending"]), 1)

    def test_act_then_fault_the_answer(self):
        # The platform carries the request out, then the answer is lost or replaced.
        self.emu.inject_fault(path=r"/workloads$", method="POST", kind="drop", after=True)
        self.emu.inject_fault(path=r"/workloads/[^/]+$", method="DELETE", status=502, after=True)
        with self.assertRaises((http.client.HTTPException, ConnectionError, ssl.SSLError)):
            self.raw("POST", WL % "s1", json.dumps(workload()),
                     {"Authorization": "Bearer " + self.emu.token(),
                      "Content-Type": "application/json"})
        (wid,) = self.emu.store()["workloads"]["s1"]
        status, _ = self.emu.api("DELETE", WL % "s1" + "/" + wid)
        self.assertEqual(status, 502)
        self.assertEqual(self.emu.store()["workloads"].get("s1", {}), {})
        entries = [(e["method"], e["fault"], e["status"], e["acted"])
                   for e in self.emu.journal(include_helper=True) if "fault" in e]
        self.assertEqual(entries, [("POST", "drop", None, 200), ("DELETE", "status", 502, 204)])

    def test_random_faults_and_reset_connections(self):
        self.emu.inject_fault(path=r"/locations$", status=503, count=1000, probability=0.5)
        statuses = [self.emu.api("GET", "/workload/v1/locations")[0] for _ in range(40)]
        self.assertTrue(0 < statuses.count(503) < 40, statuses)
        self.assertEqual(set(statuses), {200, 503})
        self.emu.clear_faults()

        self.emu.inject_fault(kind="reset_connection", count=1)
        with self.assertRaises((ssl.SSLError, ConnectionError)):
            self.raw("GET", "/workload/v1/locations")
        self.assertEqual(self.raw("GET", "/workload/v1/locations")[0], 401)  # served again
        self.assertEqual(self.emu.stats()["connections_reset"], 1)
        self.assertEqual(self.emu.stats()["faults_pending"], [])

    def test_rate_limit(self):
        token = self.emu.token()
        self.emu.set_rate_limit(5)
        auth = {"Authorization": "Bearer " + token}
        statuses, waits = [], []
        for _ in range(8):
            status, headers, _ = self.raw("GET", "/workload/v1/locations", headers=auth)
            statuses.append(status)
            if status == 429:
                waits.append(headers["Retry-After"])
        self.assertEqual(statuses[:5], [200] * 5)
        self.assertIn(429, statuses[5:])
        self.assertTrue(all(w == "1" for w in waits), waits)
        self.assertEqual(self.emu.stats()["rate_limited"], statuses.count(429))
        time.sleep(0.5)  # half a second refills half the budget
        self.assertEqual(self.raw("GET", "/workload/v1/locations", headers=auth)[0], 200)
        self.emu.set_rate_limit(None)
        for _ in range(10):
            self.assertEqual(self.raw("GET", "/workload/v1/locations", headers=auth)[0], 200)

    def test_fault_on_token_endpoint_and_custom_body(self):
        self.emu.inject_fault(path="/oauth2/token$", status=503, body={"error": "busy"})
        with self.assertRaisesRegex(RuntimeError, "503"):
            self.emu.token()
        self.assertTrue(self.emu.token())

    def test_faults_and_latency_from_flags(self):
        with Emulator(latency_ms=200, faults=[
                {"method": "GET", "path": "/locations$", "status": 503}]) as emu:
            start = time.monotonic()
            self.assertEqual(emu.api("GET", "/workload/v1/locations")[0], 503)
            self.assertGreaterEqual(time.monotonic() - start, 0.4)  # token request and the call
            self.assertEqual(emu.api("GET", "/workload/v1/locations")[0], 200)

    def test_latency(self):
        token = self.emu.token()
        self.emu.set_latency(300)
        start = time.monotonic()
        self.raw("GET", WL % "s1", headers={"Authorization": "Bearer " + token})
        self.assertGreaterEqual(time.monotonic() - start, 0.3)


class JournalTest(EmulatorTest):
    def test_wire_is_recorded_with_secrets_redacted(self):
        token = self.emu.token()
        body = json.dumps(workload()) + "\n"
        ctx = ssl.create_default_context(cafile=self.emu.cert_path)
        before = self.emu.stats()["api_connections"]
        conn = http.client.HTTPSConnection("127.0.0.1", self.emu.port, context=ctx, timeout=10)
        try:
            # Two requests on one kept-alive connection.
            conn.request("POST", WL % "s1", body, {"Authorization": "Bearer " + token,
                                                   "Content-Type": "application/json"})
            self.assertEqual(conn.getresponse().read()[:1], b"{")
            conn.request("GET", WL % "s1" + "?page_request.first=5",
                         headers={"Authorization": "Bearer " + token})
            self.assertEqual(conn.getresponse().status, 200)
        finally:
            conn.close()
        self.assertEqual(self.emu.stats()["api_connections"], before + 1)

        post, get = self.emu.journal()
        self.assertEqual((post["method"], post["path"], post["query"], post["status"]),
                         ("POST", WL % "s1", "", 200))
        self.assertEqual((get["method"], get["query"]), ("GET", "page_request.first=5"))
        self.assertEqual(post["headers"]["authorization"], "Bearer " + redacted(token))
        self.assertEqual(post["headers"]["content-type"], "application/json")
        # The body is kept as sent, trailing newline included, with the secret swapped out.
        self.assertEqual(post["body"], body.replace('"s3"', '"%s"' % redacted("s3")))
        with open(os.path.join(self.emu.state_dir, "journal.jsonl")) as f:
            text = f.read()
        self.assertNotIn(token, text)
        self.assertNotIn('"s3"', text)

    def test_registry_email_is_redacted(self):
        body = workload()
        body["workload"]["spec"]["imagePullCredentials"] = [{"dockerRegistry": {
            "server": "r.example", "username": "u", "password": "pw-1",
            "email": "ops@example.com"}}]
        self.emu.api("POST", WL % "s1", body)
        (post,) = self.emu.requests("POST", path="/workloads$", include_helper=True)
        self.assertNotIn("ops@example.com", post["body"])
        self.assertIn('"email":"%s"' % redacted("ops@example.com"), post["body"].replace(" ", ""))
        self.assertNotIn("pw-1", post["body"])


class ControlTokenTest(EmulatorTest):
    def test_control_calls_need_the_token(self):
        path = os.path.join(self.emu.state_dir, "control_token")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(path) as f:
            token = f.read()
        self.assertGreaterEqual(len(token), 32)
        for name, headers in (("no token", {}), ("wrong token", {"X-Emulator-Token": "x" * 43}),
                              ("api token", {"Authorization": "Bearer " + self.emu.token()})):
            with self.subTest(name):
                for method, call in (("GET", "health"), ("GET", "journal"),
                                     ("POST", "latency"), ("POST", "reset")):
                    status, _, body = self.raw(method, "/_emulator/" + call, b'{"ms": 1}',
                                               headers)
                    self.assertEqual((status, json.loads(body)),
                                     (401, {"error": "control token required"}))
        status, _, body = self.raw("GET", "/_emulator/health",
                                   headers={"X-Emulator-Token": token})
        self.assertEqual((status, json.loads(body)), (200, {"ok": True}))


class StateDirTest(unittest.TestCase):
    """The state directory holds the secrets: a directory someone else could write to, or an
    entry planted in it, is never used."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="emulator-state-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def run_emulator(self, state_dir):
        """Starts the emulator; returns its exit status (None while it serves) and stderr."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("VASTREL_EMULATOR_")}
        proc = subprocess.Popen(
            [sys.executable, EMULATOR, "--state-dir", state_dir, "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        try:
            rc = None
            for line in proc.stdout:
                if line.startswith("control_token_file: "):
                    break
            else:  # its output ended: it exits
                rc = proc.wait(timeout=15)
        finally:
            if proc.poll() is None:
                proc.terminate()
            _, err = proc.communicate(timeout=15)
        return rc, err

    def test_refused_directories(self):
        victim = os.path.join(self.tmp, "victim")
        os.mkdir(victim, 0o700)
        link = os.path.join(self.tmp, "link")
        os.symlink(victim, link)
        shared = os.path.join(self.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        group = os.path.join(self.tmp, "group")
        os.mkdir(group)
        os.chmod(group, 0o770)
        cases = [("a symbolic link", link, "is a symbolic link"),
                 ("writable by others", shared, "writable by group or others (mode 777)"),
                 ("writable by the group", group, "writable by group or others (mode 770)")]
        if os.getuid() == 0:
            foreign = os.path.join(self.tmp, "foreign")
            os.mkdir(foreign, 0o755)
            os.chown(foreign, 65534, 65534)
        else:
            foreign = "/usr/share"
        cases.append(("owned by someone else", foreign,
                      "owned by uid %d, not by the running user" % os.stat(foreign).st_uid))
        for name, path, why in cases:
            with self.subTest(name):
                rc, err = self.run_emulator(path)
                self.assertEqual(rc, 1, err)
                self.assertIn("emulator: refusing the state directory: ", err)
                self.assertIn(why, err)
        self.assertEqual(os.listdir(victim), [])

    def test_planted_entries_are_replaced_not_followed(self):
        state = os.path.join(self.tmp, "state")
        os.mkdir(state, 0o700)
        outside = os.path.join(self.tmp, "outside")
        with open(outside, "w") as f:
            f.write("untouched")
        for name in ("client_secret", "key.pem", "control_token", "journal.jsonl"):
            os.symlink(outside, os.path.join(state, name))
        os.symlink(os.path.join(self.tmp, "dangling"), os.path.join(state, "cert.pem"))
        rc, err = self.run_emulator(state)
        self.assertIsNone(rc, err)
        with open(outside) as f:
            self.assertEqual(f.read(), "untouched")
        self.assertFalse(os.path.lexists(os.path.join(self.tmp, "dangling")))
        for name, mode in (("client_secret", 0o600), ("key.pem", 0o600), ("control_token", 0o600),
                           ("cert.pem", 0o644)):
            st = os.lstat(os.path.join(state, name))
            self.assertTrue(stat.S_ISREG(st.st_mode), name)
            self.assertEqual(st.st_mode & 0o777, mode, name)

    def test_missing_directory_is_made_private(self):
        state = os.path.join(self.tmp, "new", "state")
        rc, err = self.run_emulator(state)
        self.assertIsNone(rc, err)
        self.assertEqual(os.stat(state).st_mode & 0o777, 0o700)


if __name__ == "__main__":
    unittest.main()
