"""In-memory state of the emulated platform: workloads, network policies, instances, locations.

Objects are kept per stack; one stack never sees another's. All methods of `Store` take its lock,
so the HTTP handlers may call them from any thread. Values are the in-memory form of wire.py.
"""

import base64
import hashlib
import ipaddress
import threading
import uuid

import wire

ANYCAST_SUBNETS_ANNOTATION = "anycast.platform.vastrel.cloud/subnets"

DEFAULT_PAGE_SIZE = 10
MAX_PAGE_SIZE = 100
# The instances one target runs at most, however many replicas it asks for (a platform runs what its
# capacity allows): a mistyped minReplicas must not make every listing build millions of them.
MAX_INSTANCES_PER_TARGET = 1000

LOCATIONS = [
    {"name": "fra1", "city": "Frankfurt", "cityCode": "FRA", "subdivision": "Hesse",
     "subdivisionCode": "HE", "country": "Germany", "countryCode": "DE", "region": "Europe West",
     "regionCode": "EU-W", "continent": "Europe", "continentCode": "EU",
     "latitude": 50.1109, "longitude": 8.6821},
    {"name": "ams1", "city": "Amsterdam", "cityCode": "AMS", "subdivision": "North Holland",
     "subdivisionCode": "NH", "country": "Netherlands", "countryCode": "NL",
     "region": "Europe West", "regionCode": "EU-W", "continent": "Europe", "continentCode": "EU",
     "latitude": 52.3676, "longitude": 4.9041},
    {"name": "lhr1", "city": "London", "cityCode": "LHR", "subdivision": "England",
     "subdivisionCode": "ENG", "country": "United Kingdom", "countryCode": "GB",
     "region": "Europe West", "regionCode": "EU-W", "continent": "Europe", "continentCode": "EU",
     "latitude": 51.5072, "longitude": -0.1276},
    {"name": "dfw1", "city": "Dallas", "cityCode": "DFW", "subdivision": "Texas",
     "subdivisionCode": "TX", "country": "United States", "countryCode": "US",
     "region": "North America Central", "regionCode": "NA-C", "continent": "North America",
     "continentCode": "NA", "latitude": 32.7767, "longitude": -96.797},
    {"name": "sea1", "city": "Seattle", "cityCode": "SEA", "subdivision": "Washington",
     "subdivisionCode": "WA", "country": "United States", "countryCode": "US",
     "region": "North America West", "regionCode": "NA-W", "continent": "North America",
     "continentCode": "NA", "latitude": 47.6062, "longitude": -122.3321},
    {"name": "nrt1", "city": "Tokyo", "cityCode": "NRT", "subdivision": "Tokyo",
     "subdivisionCode": "13", "country": "Japan", "countryCode": "JP", "region": "Asia East",
     "regionCode": "AS-E", "continent": "Asia", "continentCode": "AS",
     "latitude": 35.6762, "longitude": 139.6503},
    {"name": "gru1", "city": "Sao Paulo", "cityCode": "GRU", "subdivision": "Sao Paulo",
     "subdivisionCode": "SP", "country": "Brazil", "countryCode": "BR",
     "region": "South America East", "regionCode": "SA-E", "continent": "South America",
     "continentCode": "SA", "latitude": -23.5558, "longitude": -46.6396},
    # A location on the null meridian and the equator: its coordinates are zero, so they are
    # left out of the answer.
    {"name": "nul1", "city": "Null Island", "cityCode": "NUL", "country": "Nowhere",
     "countryCode": "ZZ", "region": "Atlantic", "regionCode": "AT", "continent": "Africa",
     "continentCode": "AF", "latitude": 0.0, "longitude": 0.0},
]

# Where the locations beyond the built-in ones are, in turn: country, region, continent and
# subdivision, so that every filter on codes matches some of them on every page.
_GENERATED_PLACES = [
    ("Germany", "DE", "Europe West", "EU-W", "Europe", "EU", "Bavaria", "BY"),
    ("United States", "US", "North America East", "NA-E", "North America", "NA", "Virginia",
     "VA"),
    ("Japan", "JP", "Asia East", "AS-E", "Asia", "AS", "Osaka", "27"),
    ("United States", "US", "North America West", "NA-W", "North America", "NA", "Oregon", "OR"),
    ("Australia", "AU", "Oceania", "OC", "Oceania", "OC", "New South Wales", "NSW"),
]


def locations(count=None):
    """The platform's location listing: the built-in locations, or the first `count` of the
    built-in ones followed by generated ones (`edge<k>`, city code `E<k>`) up to `count`."""
    if count is None:
        return copy_tree(LOCATIONS)
    out = copy_tree(LOCATIONS[:count])
    for k in range(count - len(out)):
        country, cc, region, rc, continent, kc, sub, sc = \
            _GENERATED_PLACES[k % len(_GENERATED_PLACES)]
        out.append({"name": "edge%d" % k, "city": "Edge City %d" % k, "cityCode": "E%d" % k,
                    "subdivision": sub, "subdivisionCode": sc, "country": country,
                    "countryCode": cc, "region": region, "regionCode": rc,
                    "continent": continent, "continentCode": kc,
                    "latitude": round(-60 + (k * 7.25) % 120, 4),
                    "longitude": round(-170 + (k * 13.5) % 340, 4)})
    return out


class ApiError(Exception):
    """An answer other than success: HTTP status, status-record code and message."""

    def __init__(self, http_status, code, message):
        super().__init__(message)
        self.http_status = http_status
        self.code = code
        self.message = message


def bad_request(message):
    return ApiError(400, 3, message)


def not_found(message):
    return ApiError(404, 5, message)


# ----------------------------------------------------------------------------- paging

def cursor_of(kind, item_id):
    # Standard base64 that always ends in "==", so clients must percent-encode it in the query.
    raw = "%s:%s" % (kind, item_id)
    raw += " " * ((1 - len(raw)) % 3)
    return base64.b64encode(raw.encode()).decode()


def page(kind, items, first, after):
    """Cuts one page out of `items` (dicts with an "id"). Returns (page items, PaginationPageInfo).

    `first` and `after` are the raw query texts or None. `after` is the cursor of the item after
    which the page starts.
    """
    size = DEFAULT_PAGE_SIZE
    if first is not None and first != "":
        try:
            size = int(first, 10)
        except ValueError:
            raise bad_request("page_request.first must be a decimal count, got %r" % first)
        if size <= 0:
            raise bad_request("page_request.first must be positive, got %d" % size)
        size = min(size, MAX_PAGE_SIZE)
    start = 0
    if after:
        ids = [cursor_of(kind, it["id"]) for it in items]
        if after not in ids:
            raise bad_request("invalid page_request.after cursor %r" % after)
        start = ids.index(after) + 1
    chunk = items[start:start + size]
    info = {
        "hasNextPage": start + size < len(items),
        "hasPreviousPage": start > 0,
        "totalCount": str(len(items)),
        "startCursor": cursor_of(kind, chunk[0]["id"]) if chunk else "",
        "endCursor": cursor_of(kind, chunk[-1]["id"]) if chunk else "",
    }
    return chunk, info


# ----------------------------------------------------------------------------- update rules

_MARKED_MAPS = {"V1WorkloadSpec": {"containers"}, "V1ContainerSpec": {"env", "ports"}}
_PROBES = {"livenessProbe", "readinessProbe"}


def drop_markers(value):
    """Removes what a removal marker stands for: map entries with an empty record, empty probes."""
    if isinstance(value, dict):
        for key in list(value.keys()):
            v = value[key]
            if key in _PROBES and wire.is_empty(v):
                value[key] = None
            elif key in ("containers", "virtualMachines", "ports", "env", "targets") and \
                    isinstance(v, dict):
                for name in list(v.keys()):
                    if wire.is_empty(v[name]):
                        del v[name]
                    else:
                        drop_markers(v[name])
            else:
                drop_markers(v)
    elif isinstance(value, list):
        for v in value:
            drop_markers(v)
    return value


def merge_workload(old, new):
    """PATCH of a workload: containers, their ports and env merge by key, probes are kept unless
    replaced or removed, everything else is replaced by the request's value."""
    out = copy_tree(new)
    old_spec = old.get("spec") or {}
    new_spec = out.get("spec")
    if new_spec is not None and new_spec.get("containers") is not None:
        new_spec["containers"] = _merge_keyed(
            old_spec.get("containers"), new_spec["containers"], _merge_container)
    elif new_spec is not None:
        new_spec["containers"] = copy_tree(old_spec.get("containers"))
    elif "spec" not in new:
        out["spec"] = copy_tree(old.get("spec"))
    return drop_markers(out)


def _merge_keyed(old_map, new_map, merge_entry):
    merged = dict(copy_tree(old_map or {}))
    for key, entry in new_map.items():
        if wire.is_empty(entry):
            merged.pop(key, None)
        elif key in merged and merge_entry is not None:
            merged[key] = merge_entry(merged[key], entry)
        else:
            merged[key] = entry
    return merged


def _merge_container(old, new):
    out = dict(new)
    for key in ("env", "ports"):
        if new.get(key) is not None:
            out[key] = _merge_keyed(old.get(key), new[key], None)
        else:
            out[key] = old.get(key)
    for key in _PROBES:
        if new.get(key) is None:
            out[key] = old.get(key)
    return out


# ----------------------------------------------------------------------------- answers

def copy_tree(value):
    """A deep copy of a stored JSON tree. Everything the store keeps is dicts, lists and immutable
    leaves, so this does what copy.deepcopy does at a fraction of its cost: every answer copies."""
    if isinstance(value, dict):
        return {k: copy_tree(v) for k, v in value.items()}
    if isinstance(value, list):
        return [copy_tree(v) for v in value]
    return value


_SECRETS = frozenset(("secretValue", "password"))


def without_secrets(value):
    """A copy for answers: secret environment values and registry passwords are never returned."""
    if isinstance(value, dict):
        return {k: None if k in _SECRETS else without_secrets(v) for k, v in value.items()}
    if isinstance(value, list):
        return [without_secrets(v) for v in value]
    return value


def _hash_int(*parts):
    return int.from_bytes(hashlib.sha256("/".join(parts).encode()).digest()[:8], "big")


def _locations_for(target, all_locations):
    deployments = ((target.get("spec") or {}).get("deployments") or {})
    picked = list(all_locations) or list(LOCATIONS)
    for sel in deployments.get("selectors") or []:
        if not sel or sel.get("operator", "").lower() not in ("in", "="):
            continue
        values = set(sel.get("values") or [])
        match = [l for l in picked if l.get(sel.get("key", "")) in values]
        if match:
            picked = match
    return picked


def instance_refs(workload, count_override=None, all_locations=LOCATIONS):
    """Names and IDs of a workload's running instances: minReplicas per target (targets in name
    order, at most MAX_INSTANCES_PER_TARGET each), or `count_override` spread over the targets in turn, each at one of `all_locations`
    picked by the target's selectors. They are stable, so paging is."""
    targets = workload.get("targets") or {}
    names = sorted(targets.keys())
    plan = []
    if count_override is not None:
        for i in range(count_override):
            plan.append(names[i % len(names)] if names else "default")
    else:
        for name in names:
            deployments = ((targets[name] or {}).get("spec") or {}).get("deployments") or {}
            replicas = deployments.get("minReplicas") or 0
            plan.extend([name] * min(replicas, MAX_INSTANCES_PER_TARGET))
    locations = {name: _locations_for(targets.get(name) or {}, all_locations)
                 for name in set(plan)}
    seen = {}
    refs = []
    for target_name in plan:
        n = seen.get(target_name, 0)
        seen[target_name] = n + 1
        locs = locations[target_name]
        loc = locs[n % len(locs)]
        name = "%s-%s-%s-%d" % (workload.get("slug") or "workload", target_name, loc["name"], n)
        refs.append({"id": str(uuid.uuid5(uuid.NAMESPACE_URL, workload["id"] + "/" + name)),
                     "name": name, "location": loc})
    return refs


def make_instance(workload, ref):
    """The full instance record for one of `instance_refs`, secrets left out."""
    spec = workload.get("spec") or {}
    containers = without_secrets(spec.get("containers") or {})
    vms = copy_tree(spec.get("virtualMachines") or {})
    meta = workload.get("metadata") or {}
    created = meta.get("createdAt") or wire.now()
    inst_id = ref["id"]
    h = _hash_int(workload["id"], ref["name"])
    ip = "10.%d.%d.%d" % ((h >> 16) & 0xFF, (h >> 8) & 0xFF, h % 254 + 1)
    nics = []
    for i, nic in enumerate(spec.get("networkInterfaces") or []):
        addr = ip if i == 0 else "172.16.%d.%d" % ((h >> 8) & 0xFF, h % 254 + 1)
        nics.append({"network": (nic or {}).get("network", ""), "ipAddress": addr,
                     "gateway": addr.rsplit(".", 1)[0] + ".1", "ipAddressAliases": None})
    statuses = None
    if containers:
        statuses = [{
            "name": c, "containerId": "%016x" % _hash_int(inst_id, c), "phase": "RUNNING",
            "ready": True, "restartCount": 0, "startedAt": created, "finishedAt": None,
            "running": {"startedAt": created}} for c in containers]
    vm_statuses = [{"name": v, "phase": "RUNNING"} for v in vms] if vms else None
    return {
        "id": inst_id, "name": ref["name"], "stackId": workload.get("stackId"),
        "ipAddress": ip, "externalIpAddress": "203.0.113.%d" % ((h >> 24) % 254 + 1),
        "phase": "RUNNING", "createdAt": created, "startedAt": created, "deletedAt": None,
        "location": dict(ref["location"]),
        "metadata": {"labels": dict(meta.get("labels") or {})},
        "networkInterfaces": nics, "containers": containers or None,
        "virtualMachines": vms or None, "containerStatuses": statuses,
        "virtualMachineStatuses": vm_statuses}


# ----------------------------------------------------------------------------- the store

class Store:
    def __init__(self):
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self._workloads = {}      # stack -> {id: workload}, in creation order
            self._policies = {}       # stack -> {id: policy}
            self._instance_counts = {}  # (stack or None, workload id) -> count
            self._subnet_seq = 0
            self._locations = locations()
            self._answers = {}        # (kind, stack, id) -> (stored object, its answer body)
            # (what, stack) -> {slug: id}: a create checks its slug without a scan of the stack.
            self._slugs = {}

    def _answer(self, key, stored, render):
        """render(), worked out once per version of a stored object: a refresh reads every object
        again and most have not changed. A write replaces the stored dict and never changes it
        in place, so the dict's identity marks the version."""
        hit = self._answers.get(key)
        if hit is None or hit[0] is not stored:
            hit = self._answers[key] = (stored, render())
        return hit[1]

    def _check_slug(self, what, stack, slug, own_id):
        owner = self._slugs.get((what, stack), {}).get(slug)
        if owner is not None and owner != own_id:
            raise ApiError(409, 6, "a %s with slug %r already exists in this stack" % (what, slug))

    def _set_slug(self, what, stack, old_slug, new_slug, own_id):
        """Moves own_id's entry in the slug index from old_slug (None: no entry) to new_slug
        (None: removed)."""
        slugs = self._slugs.setdefault((what, stack), {})
        if old_slug is not None and slugs.get(old_slug) == own_id:
            del slugs[old_slug]
        if new_slug is not None:
            slugs[new_slug] = own_id

    # Workloads.

    def create_workload(self, stack, body):
        w = _required(body, "workload")
        _require_text(w, "name", "workload")
        _require_text(w, "slug", "workload")
        with self._lock:
            stack_map = self._workloads.setdefault(stack, {})
            self._check_slug("workload", stack, w["slug"], None)
            self._subnet_seq += 1
            t = wire.now()
            stored = drop_markers(copy_tree(w))
            stored["id"] = str(uuid.uuid4())
            stored["stackId"] = stack
            stored["status"] = "ACTIVE"
            stored["metadata"] = self._stored_metadata(
                stored.get("metadata"), t, t, 1,
                "10.250.%d.0/24" % (self._subnet_seq % 256))
            stack_map[stored["id"]] = stored
            self._set_slug("workload", stack, None, stored["slug"], stored["id"])
            return without_secrets(stored)

    def update_workload(self, stack, workload_id, body):
        w = _required(body, "workload")
        with self._lock:
            old = self._workloads.get(stack, {}).get(workload_id)
            if old is None:
                raise not_found("workload %s not found" % workload_id)
            if w.get("slug"):
                self._check_slug("workload", stack, w["slug"], workload_id)
            merged = merge_workload(old, w)
            for key in ("name", "slug"):
                if not merged.get(key):
                    merged[key] = old.get(key)
            merged["id"] = workload_id
            merged["stackId"] = stack
            merged["status"] = old.get("status")
            om = old["metadata"]
            subnet = (om.get("annotations") or {}).get(ANYCAST_SUBNETS_ANNOTATION)
            merged["metadata"] = self._stored_metadata(
                merged.get("metadata"), om["createdAt"], wire.now(), int(om["version"]) + 1,
                subnet)
            self._workloads[stack][workload_id] = merged
            self._set_slug("workload", stack, old.get("slug"), merged.get("slug"), workload_id)
            return without_secrets(merged)

    def get_workload(self, stack, workload_id, render):
        """The answer body `render` makes of the workload without its secrets."""
        with self._lock:
            w = self._workloads.get(stack, {}).get(workload_id)
            if w is None:
                raise not_found("workload %s not found" % workload_id)
            return self._answer(("workload", stack, workload_id), w,
                                lambda: render(without_secrets(w)))

    def list_workloads(self, stack, first, after):
        with self._lock:
            items = [without_secrets(w) for w in self._workloads.get(stack, {}).values()]
        return page("workload", items, first, after)

    def delete_workload(self, stack, workload_id):
        with self._lock:
            old = self._workloads.get(stack, {}).pop(workload_id, None)
            if old is None:
                raise not_found("workload %s not found" % workload_id)
            self._set_slug("workload", stack, old.get("slug"), None, workload_id)
            self._answers.pop(("workload", stack, workload_id), None)
            self._instance_counts.pop((stack, workload_id), None)
            self._instance_counts.pop((None, workload_id), None)

    def list_instances(self, stack, workload_id, first, after):
        with self._lock:
            w = self._workloads.get(stack, {}).get(workload_id)
            if w is None:
                raise not_found("workload %s not found" % workload_id)
            count = self._instance_counts.get((stack, workload_id),
                                              self._instance_counts.get((None, workload_id)))
            chunk, info = page("instance", instance_refs(w, count, self._locations), first, after)
            return [make_instance(w, ref) for ref in chunk], info

    def set_instance_count(self, stack, workload_id, count):
        with self._lock:
            if count is None:
                self._instance_counts.pop((stack, workload_id), None)
            else:
                self._instance_counts[(stack, workload_id)] = count

    def set_location_count(self, count):
        with self._lock:
            self._locations = locations(count)

    def list_locations(self, first, after):
        with self._lock:
            items = [dict(l, id=l["name"]) for l in self._locations]
        chunk, info = page("location", items, first, after)
        for l in chunk:
            del l["id"]
        return chunk, info

    # Network policies.

    def create_policy(self, stack, body):
        p = _required(body, "networkPolicy")
        _require_text(p, "name", "networkPolicy")
        _require_text(p, "slug", "networkPolicy")
        _check_cidrs(p)
        with self._lock:
            stack_map = self._policies.setdefault(stack, {})
            self._check_slug("network policy", stack, p["slug"], None)
            t = wire.now()
            stored = copy_tree(p)
            stored["id"] = str(uuid.uuid4())
            stored["stackId"] = stack
            stored["metadata"] = self._stored_metadata(stored.get("metadata"), t, t, 1, None)
            stack_map[stored["id"]] = stored
            self._set_slug("network policy", stack, None, stored["slug"], stored["id"])
            return copy_tree(stored)

    def replace_policy(self, stack, policy_id, body):
        p = _required(body, "networkPolicy")
        if p.get("id") and p["id"] != policy_id:
            raise bad_request("networkPolicy.id %r does not match the path's %r" % (
                p["id"], policy_id))
        _require_text(p, "name", "networkPolicy")
        _require_text(p, "slug", "networkPolicy")
        _check_cidrs(p)
        with self._lock:
            old = self._policies.get(stack, {}).get(policy_id)
            if old is None:
                raise not_found("network policy %s not found" % policy_id)
            self._check_slug("network policy", stack, p["slug"], policy_id)
            stored = copy_tree(p)
            stored["id"] = policy_id
            stored["stackId"] = stack
            om = old["metadata"]
            stored["metadata"] = self._stored_metadata(
                stored.get("metadata"), om["createdAt"], wire.now(), int(om["version"]) + 1, None)
            self._policies[stack][policy_id] = stored
            self._set_slug("network policy", stack, old.get("slug"), stored["slug"], policy_id)
            return copy_tree(stored)

    def get_policy(self, stack, policy_id, render):
        """The answer body `render` makes of the policy; it is handed the stored object itself
        and must not change it."""
        with self._lock:
            p = self._policies.get(stack, {}).get(policy_id)
            if p is None:
                raise not_found("network policy %s not found" % policy_id)
            return self._answer(("policy", stack, policy_id), p, lambda: render(p))

    def list_policies(self, stack, first, after):
        with self._lock:
            items = [copy_tree(p) for p in self._policies.get(stack, {}).values()]
        return page("network_policy", items, first, after)

    def delete_policy(self, stack, policy_id):
        with self._lock:
            old = self._policies.get(stack, {}).pop(policy_id, None)
            if old is None:
                raise not_found("network policy %s not found" % policy_id)
            self._set_slug("network policy", stack, old.get("slug"), None, policy_id)
            self._answers.pop(("policy", stack, policy_id), None)

    def dump(self):
        """Everything stored, secrets left out, in the answer form: {kind: {stack: {id: obj}}}."""
        with self._lock:
            return {
                "workloads": {s: {i: wire.to_wire("V1Workload", without_secrets(w))
                                  for i, w in m.items()} for s, m in self._workloads.items()},
                "network_policies": {s: {i: wire.to_wire("V1NetworkPolicy", p)
                                         for i, p in m.items()}
                                     for s, m in self._policies.items()},
            }

    @staticmethod
    def _stored_metadata(meta, created, updated, version, subnet):
        meta = dict(meta or {})
        annotations = dict(meta.get("annotations") or {})
        if subnet is not None:
            annotations[ANYCAST_SUBNETS_ANNOTATION] = subnet
        return {"labels": meta.get("labels"), "annotations": annotations or None,
                "createdAt": created, "updatedAt": updated, "version": str(version),
                "deleteRequestedAt": None}


def _required(body, key):
    v = body.get(key)
    if v is None:
        raise bad_request("%s is required" % key)
    return v


def _require_text(obj, key, where):
    if not obj.get(key):
        raise bad_request("%s.%s is required" % (where, key))


def _check_cidrs(policy):
    spec = policy.get("spec") or {}
    for direction, peer in (("ingress", "from"), ("egress", "to")):
        for i, rule in enumerate(spec.get(direction) or []):
            for j, block in enumerate(((rule or {}).get(peer) or {}).get("ipBlock") or []):
                block = block or {}
                for k, text in enumerate([block.get("cidr")] + list(block.get("except") or [])):
                    where = "%s.%d.%s.ipBlock.%d.%s" % (
                        direction, i, peer, j, "cidr" if k == 0 else "except.%d" % (k - 1))
                    try:
                        ipaddress.ip_network(text or "", strict=False)
                    except ValueError:
                        raise bad_request("spec.%s: invalid CIDR %r" % (where, text))
