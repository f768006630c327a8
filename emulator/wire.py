"""Wire form of the platform's API records, written from the API's own description.

Every record is a fixed list of members in a fixed order. Requests are read strictly (a member the
record does not know, or a value of the wrong JSON type, is refused the way the platform's gateway
refuses it); answers are written by the platform's rules:

- text, numbers, booleans, enums, records and maps are left out when empty, zero, false or absent;
- lists are always written, an absent one as null;
- date-times held by value are always written (the zero one as year 0001), optional ones only when
  present, both with exactly three fractional digits and "Z" or the value's own offset;
- map members come out in the reverse of the order in which they were stored, as the platform's
  own maps do: a client must not depend on the order of an object's members.

Values are kept in memory as plain Python values keyed by the wire names: str, int, float, bool,
datetime (always timezone-aware), dict (records and maps), list, and None for absent.
"""

import datetime as _dt
import json
import re

STR, I32, F64, BOOL, DT, ODT = "str", "i32", "f64", "bool", "dt", "odt"


def rec(name):
    return ("rec", name)


def lst(elem):
    return ("list", elem)


def mp(value):
    return ("map", value)


def enum(name):
    return ("enum", name)


# Records without members; reading one ignores whatever members the object has.
EMPTY_RECORDS = {"V1ProtocolAh", "V1ProtocolEsp", "V1ProtocolGre", "V1ProtocolIcmp"}

ENUMS = {
    "V1WorkloadStatus": ["ACTIVE", "SUSPENDED", "BILLING_SUSPENDED", "INACTIVE"],
    "VolumeClaimVolumeClaimPhase": ["VOLUME_CLAIM_PHASE_UNSPECIFIED", "PENDING", "UNBOUND", "BOUND"],
    "Workloadv1InstanceInstancePhase": [
        "INSTANCE_PHASE_UNSPECIFIED", "STARTING", "RUNNING", "FAILED", "COMPLETED", "SCHEDULING"],
    "V1ContainerStatusContainerPhase": [
        "CONTAINER_PHASE_UNSPECIFIED", "STARTING", "RUNNING", "FAILED", "STOPPED"],
    "VirtualMachineStatusPhase": [
        "UNKNOWN", "PENDING", "SCHEDULING", "STARTING", "RUNNING", "STOPPED", "FAILED"],
    "NetworkPolicySpecPolicyType": ["RECORD_TYPE_NOT_SPECIFICED", "INGRESS", "EGRESS"],
    "V1Action": ["UNDEFINED", "BLOCK", "ALLOW"],
}

_PORTS = [("destinationPorts", lst(STR)), ("sourcePorts", lst(STR))]

RECORDS = {
    # Common records.
    "V1Metadata": [
        ("annotations", mp(STR)), ("createdAt", ODT), ("deleteRequestedAt", ODT),
        ("labels", mp(STR)), ("updatedAt", ODT), ("version", STR)],
    "V1MatchExpression": [("key", STR), ("operator", STR), ("values", lst(STR))],
    "PaginationPageInfo": [
        ("endCursor", STR), ("hasNextPage", BOOL), ("hasPreviousPage", BOOL),
        ("startCursor", STR), ("totalCount", STR)],
    # Workloads.
    "V1Workload": [
        ("id", STR), ("metadata", rec("V1Metadata")), ("name", STR), ("slug", STR),
        ("spec", rec("V1WorkloadSpec")), ("stackId", STR), ("status", enum("V1WorkloadStatus")),
        ("targets", mp(rec("V1Target")))],
    "V1WorkloadSpec": [
        ("containers", mp(rec("V1ContainerSpec"))),
        ("imagePullCredentials", lst(rec("V1ImagePullCredential"))),
        ("networkInterfaces", lst(rec("V1NetworkInterface"))),
        ("virtualMachines", mp(rec("V1VirtualMachineSpec"))),
        ("volumeClaimTemplates", lst(rec("V1VolumeClaim")))],
    "V1ContainerSpec": [
        ("command", lst(STR)), ("env", mp(rec("V1EnvironmentVariable"))), ("image", STR),
        ("livenessProbe", rec("V1Probe")), ("ports", mp(rec("V1InstancePort"))),
        ("readinessProbe", rec("V1Probe")), ("resources", rec("V1ResourceRequirements")),
        ("volumeMounts", lst(rec("V1InstanceVolumeMount")))],
    "V1VirtualMachineSpec": [
        ("image", STR), ("livenessProbe", rec("V1Probe")), ("ports", mp(rec("V1InstancePort"))),
        ("readinessProbe", rec("V1Probe")), ("resources", rec("V1ResourceRequirements")),
        ("userData", STR), ("volumeMounts", lst(rec("V1InstanceVolumeMount")))],
    "V1Probe": [
        ("failureThreshold", I32), ("httpGet", rec("V1HTTPGetAction")),
        ("initialDelaySeconds", I32), ("periodSeconds", I32), ("successThreshold", I32),
        ("tcpSocket", rec("V1TCPSocketAction")), ("timeoutSeconds", I32)],
    "V1HTTPGetAction": [("httpHeaders", mp(STR)), ("path", STR), ("port", I32), ("scheme", STR)],
    "V1TCPSocketAction": [("port", I32)],
    "V1InstancePort": [("port", I32), ("protocol", STR)],
    "V1EnvironmentVariable": [("secretValue", STR), ("value", STR)],
    "V1ResourceRequirements": [("limits", mp(STR)), ("requests", mp(STR))],
    "V1InstanceVolumeMount": [("mountPath", STR), ("slug", STR)],
    "V1VolumeClaim": [
        ("id", STR), ("metadata", rec("V1Metadata")), ("name", STR),
        ("phase", enum("VolumeClaimVolumeClaimPhase")), ("slug", STR),
        ("spec", rec("V1VolumeClaimSpec")), ("stackId", STR)],
    "V1VolumeClaimSpec": [("resources", rec("V1ResourceRequirements"))],
    "V1ImagePullCredential": [("dockerRegistry", rec("V1DockerRegistryCredentials"))],
    "V1DockerRegistryCredentials": [
        ("email", STR), ("password", STR), ("server", STR), ("username", STR)],
    "V1NetworkInterface": [("network", STR)],
    "V1Target": [("spec", rec("V1TargetSpec"))],
    "V1TargetSpec": [("deploymentScope", STR), ("deployments", rec("V1DeploymentSpec"))],
    "V1DeploymentSpec": [
        ("maxReplicas", I32), ("minReplicas", I32), ("scaleSettings", rec("V1ScaleSettings")),
        ("selectors", lst(rec("V1MatchExpression")))],
    "V1ScaleSettings": [("metrics", lst(rec("V1MetricSpec")))],
    "V1MetricSpec": [("averageUtilization", I32), ("averageValue", STR), ("metric", STR)],
    "V1CreateWorkloadRequest": [("workload", rec("V1Workload"))],
    "V1UpdateWorkloadRequest": [("workload", rec("V1Workload"))],
    "V1WorkloadEnvelope": [("workload", rec("V1Workload"))],
    "V1GetWorkloadsResponse": [
        ("pageInfo", rec("PaginationPageInfo")), ("results", lst(rec("V1Workload")))],
    # Instances and locations.
    "Workloadv1Instance": [
        ("containerStatuses", lst(rec("V1ContainerStatus"))),
        ("containers", mp(rec("V1ContainerSpec"))),
        ("virtualMachineStatuses", lst(rec("V1VirtualMachineStatus"))),
        ("virtualMachines", mp(rec("V1VirtualMachineSpec"))),
        ("createdAt", DT), ("deletedAt", DT), ("externalIpAddress", STR), ("id", STR),
        ("ipAddress", STR), ("location", rec("Workloadv1Location")), ("message", STR),
        ("metadata", rec("V1Metadata")), ("name", STR),
        ("networkInterfaces", lst(rec("Workloadv1NetworkInterfaceStatus"))),
        ("phase", enum("Workloadv1InstanceInstancePhase")), ("reason", STR),
        ("resources", rec("V1ResourceRequirements")), ("stackId", STR), ("startedAt", DT)],
    "V1ContainerStatus": [
        ("containerId", STR), ("finishedAt", DT), ("name", STR),
        ("phase", enum("V1ContainerStatusContainerPhase")), ("ready", BOOL),
        ("restartCount", I32), ("running", rec("ContainerStatusRunning")), ("startedAt", DT),
        ("terminated", rec("ContainerStatusTerminated")), ("waiting", rec("ContainerStatusWaiting"))],
    "ContainerStatusRunning": [("startedAt", DT)],
    "ContainerStatusTerminated": [
        ("exitCode", I32), ("finishedAt", DT), ("message", STR), ("reason", STR), ("startedAt", DT)],
    "ContainerStatusWaiting": [("message", STR), ("reason", STR)],
    "V1VirtualMachineStatus": [
        ("message", STR), ("name", STR), ("phase", enum("VirtualMachineStatusPhase")),
        ("reason", STR)],
    "Workloadv1NetworkInterfaceStatus": [
        ("gateway", STR), ("ipAddress", STR), ("ipAddressAliases", lst(STR)), ("network", STR)],
    "Workloadv1Location": [
        ("city", STR), ("cityCode", STR), ("continent", STR), ("continentCode", STR),
        ("country", STR), ("countryCode", STR), ("latitude", F64), ("longitude", F64),
        ("name", STR), ("region", STR), ("regionCode", STR), ("subdivision", STR),
        ("subdivisionCode", STR)],
    "V1GetWorkloadInstancesResponse": [
        ("pageInfo", rec("PaginationPageInfo")), ("results", lst(rec("Workloadv1Instance")))],
    "V1GetLocationsResponse": [
        ("pageInfo", rec("PaginationPageInfo")), ("results", lst(rec("Workloadv1Location")))],
    # Network policies.
    "V1NetworkPolicy": [
        ("description", STR), ("id", STR), ("metadata", rec("V1Metadata")), ("name", STR),
        ("slug", STR), ("spec", rec("V1NetworkPolicySpec")), ("stackId", STR)],
    "V1NetworkPolicySpec": [
        ("egress", lst(rec("V1Egress"))), ("ingress", lst(rec("V1Ingress"))),
        ("instanceSelectors", lst(rec("V1MatchExpression"))),
        ("networkSelectors", lst(rec("V1MatchExpression"))),
        ("policyTypes", lst(enum("NetworkPolicySpecPolicyType"))), ("priority", I32)],
    "V1Ingress": [
        ("action", enum("V1Action")), ("description", STR), ("from", rec("V1HostRule")),
        ("protocols", rec("V1Protocols"))],
    "V1Egress": [
        ("action", enum("V1Action")), ("description", STR), ("protocols", rec("V1Protocols")),
        ("to", rec("V1HostRule"))],
    "V1HostRule": [
        ("instanceSelectors", lst(rec("V1MatchExpression"))), ("ipBlock", lst(rec("V1IPBlock"))),
        ("networkSelectors", lst(rec("V1MatchExpression")))],
    "V1IPBlock": [("cidr", STR), ("except", lst(STR))],
    "V1Protocols": [
        ("ah", rec("V1ProtocolAh")), ("esp", rec("V1ProtocolEsp")), ("gre", rec("V1ProtocolGre")),
        ("icmp", rec("V1ProtocolIcmp")), ("tcp", rec("V1ProtocolTCP")),
        ("tcpUdp", rec("V1ProtocolTCPUDP")), ("udp", rec("V1ProtocolUDP"))],
    "V1ProtocolTCP": _PORTS,
    "V1ProtocolUDP": _PORTS,
    "V1ProtocolTCPUDP": _PORTS,
    "V1NetworkPolicyEnvelope": [("networkPolicy", rec("V1NetworkPolicy"))],
    "V1GetNetworkPoliciesResponse": [
        ("pageInfo", rec("PaginationPageInfo")), ("results", lst(rec("V1NetworkPolicy")))],
}

for _name in EMPTY_RECORDS:
    RECORDS[_name] = []

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
UTC = _dt.timezone.utc
ZERO_TIME = _dt.datetime(1, 1, 1, tzinfo=UTC)
EPOCH = _dt.datetime(1970, 1, 1, tzinfo=UTC)


class WireError(Exception):
    """A request body that does not fit its record; the text names the offending member."""


# ----------------------------------------------------------------------------- date-times

_RFC3339 = re.compile(
    r"^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d{1,9})?([Zz]|[+-]\d{2}:\d{2})$")


def parse_time(text):
    """Parses an RFC 3339 date-time; an empty text is the Unix epoch."""
    if text == "":
        return EPOCH
    m = _RFC3339.match(text)
    if not m:
        raise WireError("invalid date-time %s" % json.dumps(text))
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    frac = m.group(7) or ""
    micro = int((frac[1:] + "000000")[:6]) if frac else 0
    zone = m.group(8)
    if zone in ("Z", "z"):
        tz = UTC
    else:
        sign = 1 if zone[0] == "+" else -1
        tz = _dt.timezone(sign * _dt.timedelta(hours=int(zone[1:3]), minutes=int(zone[4:6])))
    try:
        return _dt.datetime(year, month, day, hour, minute, second, micro, tzinfo=tz)
    except ValueError as e:
        raise WireError("invalid date-time %s: %s" % (json.dumps(text), e)) from None


def format_time(value):
    """RFC 3339 with exactly three fractional digits; "Z" for a zero offset, else the offset."""
    off = value.utcoffset() or _dt.timedelta(0)
    if off == _dt.timedelta(0):
        zone = "Z"
    else:
        minutes = int(off.total_seconds()) // 60
        sign = "+" if minutes >= 0 else "-"
        minutes = abs(minutes)
        zone = "%s%02d:%02d" % (sign, minutes // 60, minutes % 60)
    return "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s" % (
        value.year, value.month, value.day, value.hour, value.minute, value.second,
        value.microsecond // 1000, zone)


def now():
    return _dt.datetime.now(UTC)


# ----------------------------------------------------------------------------- reading requests

def _where(path):
    return path or "body"


def parse(record, obj, path=""):
    """Reads a decoded JSON object as `record`, strictly. Returns the in-memory value."""
    if not isinstance(obj, dict):
        raise WireError("%s: expected an object for %s" % (_where(path), record))
    if record in EMPTY_RECORDS:
        return {}
    fields = dict(RECORDS[record])
    out = {}
    for key, value in obj.items():
        if key not in fields:
            raise WireError("%s: unknown field %s in %s" % (_where(path), json.dumps(key), record))
        out[key] = _parse_value(fields[key], value, path + "." + key if path else key)
    return out


def _parse_value(kind, value, path):
    if value is None:
        return None
    if isinstance(kind, tuple):
        tag, arg = kind
        if tag == "rec":
            return parse(arg, value, path)
        if tag == "enum":
            return _parse_value(STR, value, path)
        if tag == "list":
            if not isinstance(value, list):
                raise WireError("%s: expected an array" % path)
            return [_parse_value(arg, v, "%s.%d" % (path, i)) for i, v in enumerate(value)]
        if tag == "map":
            if not isinstance(value, dict):
                raise WireError("%s: expected an object" % path)
            out = {}
            for k, v in value.items():
                # A map value is held by value: null reads as the empty value.
                if v is None:
                    v = {} if isinstance(arg, tuple) else ""
                out[k] = _parse_value(arg, v, "%s[%s]" % (path, json.dumps(k)))
            return out
    if kind == STR:
        if not isinstance(value, str):
            raise WireError("%s: expected a string" % path)
        return value
    if kind == I32:
        if isinstance(value, bool) or not isinstance(value, int):
            if isinstance(value, float) and value.is_integer():
                value = int(value)
            else:
                raise WireError("%s: expected a 32-bit integer" % path)
        if not INT32_MIN <= value <= INT32_MAX:
            raise WireError("%s: %d is out of the 32-bit range" % (path, value))
        return value
    if kind == F64:
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise WireError("%s: expected a number" % path)
        return float(value)
    if kind == BOOL:
        if not isinstance(value, bool):
            raise WireError("%s: expected true or false" % path)
        return value
    if kind in (DT, ODT):
        if not isinstance(value, str):
            raise WireError("%s: expected a date-time string" % path)
        return parse_time(value)
    raise AssertionError("unknown kind %r" % (kind,))


def check_enums(record, value, path=""):
    """Refuses enum values outside their lists (an empty value is left alone, except in lists)."""
    if value is None or record in EMPTY_RECORDS:
        return
    for key, kind in RECORDS[record]:
        _check_enum_value(kind, value.get(key), path + "." + key if path else key, False)


def _check_enum_value(kind, value, path, in_list):
    if value is None or not isinstance(kind, tuple):
        return
    tag, arg = kind
    if tag == "enum":
        if (value != "" or in_list) and value not in ENUMS[arg]:
            raise WireError("%s: invalid value %s for enum %s (allowed: %s)" % (
                path, json.dumps(value), arg, ", ".join(ENUMS[arg])))
    elif tag == "rec":
        check_enums(arg, value, path)
    elif tag == "list":
        for i, v in enumerate(value):
            _check_enum_value(arg, v, "%s.%d" % (path, i), True)
    elif tag == "map":
        for k, v in value.items():
            _check_enum_value(arg, v, "%s[%s]" % (path, json.dumps(k)), False)


def is_empty(value):
    """True for a record whose every member is absent: the platform's removal marker."""
    return isinstance(value, dict) and all(v is None for v in value.values())


# ----------------------------------------------------------------------------- writing answers

def to_wire(record, value):
    """Builds the JSON-ready value of `record` (a dict whose key order is the member order)."""
    out = {}
    if record in EMPTY_RECORDS:
        return out
    for key, kind in RECORDS[record]:
        v = value.get(key)
        written, w = _wire_value(kind, v)
        if written:
            out[key] = w
    return out


def _wire_value(kind, v):
    if isinstance(kind, tuple):
        tag, arg = kind
        if tag == "rec":
            return (v is not None), (to_wire(arg, v) if v is not None else None)
        if tag == "enum":
            return bool(v), v
        if tag == "list":
            if v is None:
                return True, None
            return True, [_wire_value(arg, e)[1] if e is not None else None for e in v]
        if tag == "map":
            if not v:
                return False, None
            return True, {k: _wire_value(arg, v[k])[1] for k in reversed(list(v.keys()))}
    if kind == STR:
        return bool(v), v
    if kind in (I32, F64):
        return bool(v), v
    if kind == BOOL:
        return bool(v), v
    if kind == DT:
        return True, format_time(v if v is not None else ZERO_TIME)
    if kind == ODT:
        return (v is not None), (format_time(v) if v is not None else None)
    raise AssertionError("unknown kind %r" % (kind,))


def dumps(record, value):
    """The answer body of `record`: compact JSON and one newline."""
    return (json.dumps(to_wire(record, value), separators=(",", ":")) + "\n").encode()


def status_body(code, message, details=None):
    """A status record as the platform writes it for every error."""
    return (json.dumps({"code": code, "message": message, "details": details or []},
                       separators=(",", ":")) + "\n").encode()
