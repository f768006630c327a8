/*
 * Translates a workload between resource data and the API record. On the way out, nested parts are
 * addressed by dotted paths, so that a container, port, variable or probe can be compared with the
 * prior state and, when dropped, sent as an empty record that asks the API to remove it. On the
 * way back, the API's items are laid over the order the resource data already holds, because maps
 * come back sorted by key and would otherwise show up as reordered lists. Both directions rely on
 * the same keys (name, key, server, metric) to recognise an element, so a key changed on one side
 * must change on the other.
 */
#include "vastrel/structure_compute_workload.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <utility>

#include "util/base64.h"
#include "util/format.h"
#include "util/log.h"
#include "vastrel/resource_toolkit.h"
#include "vastrel/structure_shared.h"

namespace vastrel {
namespace {

using tfsdk::ResourceData;
using tfsdk::Value;
using tfsdk::ValueList;
using tfsdk::ValueMap;

// Index 2 of "container" gives "container.2", the form in which the resource data addresses a list
// element.
std::string ElementPath(std::string_view list, size_t index) {
  return util::Format("%s.%d", list, index);
}

// "container.2" and "port" give "container.2.port". The result can be a prefix again, so calls
// nest to reach any depth.
std::string AttrPath(std::string_view element, std::string_view attribute) {
  std::string out(element);
  out += '.';
  out += attribute;
  return out;
}

// Only the low 32 bits travel; every integer field of the API records is 32-bit.
int32_t Narrow(int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n)); }

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Reads the "#" member of a list path ("container.#"), which holds the element count. The test for
// a positive number comes before the cast, since a negative count would turn into a huge size_t.
size_t ListCount(const ResourceData& d, std::string_view path) {
  int64_t n = d.Get(AttrPath(path, "#")).AsInt();
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The position-keeping merge. `held_key` gives the key of a current element (nullopt for one
// that holds none, such as a slot an earlier read left empty); `items` are the API's items in
// walk order with their keys; `known` builds the element for an item whose key is held (with the
// slot's index), `fresh` for one that is not (with the index it will take).
template <class T>
Value MergeOrdered(const ResourceData& d, std::string_view path,
                   const std::function<std::optional<std::string>(const Value&)>& held_key,
                   const std::vector<std::pair<std::string, const T*>>& items,
                   const std::function<Value(size_t, const std::string&, const T&)>& known,
                   const std::function<Value(size_t, const std::string&, const T&)>& fresh) {
  // The count fixes how many leading slots the result keeps; everything the API adds goes behind
  // them.
  size_t n = ListCount(d, path);
  Value current = d.Get(path);
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < current.AsList().size(); ++i) {
    const Value& element = current.AsList()[i];
    // A null slot has no members to take a key from, so it is passed over. Its index still counts,
    // which keeps the later positions right.
    if (element.is_null()) continue;
    // When two held elements share a key, the later position claims it and the earlier slot stays
    // null.
    if (auto key = held_key(element)) index[*key] = i;
  }
  // All slots start out null, and one whose key the API did not return stays that way, so the
  // others do not shift. Held a, b, c and returned a, c, d give a, null, c, d.
  ValueList result(n);
  for (const auto& [key, item] : items) {
    // The bound check guards the write below, because the count and the list itself come from two
    // separate reads.
    auto it = index.find(key);
    if (it != index.end() && it->second < n) {
      result[it->second] = known(it->second, key, *item);
    } else {
      // The argument is evaluated before the push, so result.size() is the index the new element
      // is about to take.
      result.push_back(fresh(result.size(), key, *item));
    }
  }
  return Value::List(std::move(result));
}

// Lists a map's entries in key order for MergeOrdered. The pointers refer to the values inside
// `map`, so the map must outlive the result and stay unchanged meanwhile. An absent map counts as
// an empty one.
template <class V>
std::vector<std::pair<std::string, const V*>> MapItems(
    const std::optional<std::map<std::string, V>>& map) {
  std::vector<std::pair<std::string, const V*>> out;
  if (!map) return out;
  for (const auto& [key, value] : *map) out.emplace_back(key, &value);
  return out;
}

// Has the return type MergeOrdered expects of a key lookup, but always yields a text: an element
// with an empty member is indexed under the empty key.
std::optional<std::string> StringMember(const Value& element, std::string_view member) {
  return element.At(member).AsString();
}

// Lets callers read members of an optional record without testing it first. The result refers
// either to the caller's record, which must stay alive, or to one shared static empty record,
// which is never destroyed.
template <class R>
const R& OrEmpty(const std::optional<R>& record) {
  static const R kEmpty{};
  return record ? *record : kEmpty;
}

Value EmptyList() { return Value::List({}); }

// A secret goes on the wire in one field, given either as a write-only argument or as a stored
// one; the two conflict, so at most one of them is set.
std::string WriteOnlyOr(const Value& element, std::string_view write_only,
                        std::string_view stored) {
  // An empty write-only argument counts as not given, and the stored one is used instead.
  const std::string& given = element.At(write_only).AsString();
  return given.empty() ? element.At(stored).AsString() : given;
}

// The version of a write-only secret as the resource data holds it (null when it holds none). The
// API knows nothing of it, so a read keeps what the configuration or the state says.
Value HeldVersion(const ResourceData& d, const std::string& path) {
  auto [version, set] = d.GetOk(path);
  return set ? version : Value();
}

// The prior state's element of the list that holds `element_path` ("container.1") with the same
// `name` as the planned element there: its own prior self, wherever it stood. Null when there is
// none (a new element, or a create).
Value PriorNamesake(const ResourceData& d, std::string_view element_path) {
  // Cuts at the last dot, so "container.1" yields the list path "container". With deeper nesting,
  // only the final index is dropped.
  size_t dot = element_path.rfind('.');
  if (dot == std::string_view::npos) return Value();
  // The name is read from the planned data, while the list searched below is the prior one. That
  // is what finds an element again after it has moved.
  const std::string name = d.Get(AttrPath(element_path, "name")).AsString();
  const Value prior = d.GetChange(element_path.substr(0, dot)).first;
  Value found;
  for (const Value& old : prior.AsList()) {
    // The search does not stop at the first match: among prior elements of the same name the last
    // one counts, just as the later one wins in ConvertKeyedList.
    if (!old.is_null() && old.At("name").AsString() == name) found = old;
  }
  return found;
}

// What the prior namesake of the element that holds `path` had there: for "container.1.env", the
// env list of the prior container named like the planned "container.1". Null for a path that is
// not an attribute of a list element.
Value PriorOfNamesake(const ResourceData& d, std::string_view path) {
  // Splits "container.1.env" into the element "container.1" and the attribute "env".
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return Value();
  std::string_view element = path.substr(0, dot);
  // The element part needs a dot of its own, between list and index. "container.1" fails here,
  // because its element part would be the bare list name "container".
  if (element.find('.') == std::string_view::npos) return Value();
  return PriorNamesake(d, element).At(path.substr(dot + 1));
}

// Adds a removal marker, the API's "remove this one" (an empty record), for each element of
// `old_list` whose `key` is not in `out` yet. An element with an empty key (such as a slot that an
// earlier read left empty) names nothing to remove.
template <class R>
void AddRemovalMarkers(std::map<std::string, R>& out, const Value& old_list, std::string_view key,
                       const char* removal_log) {
  for (const Value& old : old_list.AsList()) {
    const std::string& name = old.At(key).AsString();
    // The count test covers planned keys as well as markers added by an earlier call, so a second
    // pass over another old list neither overwrites a real record nor logs a removal twice.
    if (name.empty() || out.count(name) != 0) continue;
    if (removal_log != nullptr) util::LogDebug(util::Format(removal_log, name));
    out[name] = R{};
  }
}

// The records of a keyed list: one per element of the list at `prefix`, built by `convert` (with
// the element's index) and keyed by its `key` member; of elements with the same key the later one
// wins. When the list changed, each key the prior list held and the planned one does not is added
// with a removal marker (logged with `removal_log`, a format of one "%v", when given). A list
// inside an element of another list (a container's ports) is also compared with the list of that
// element's prior namesake, so that what a moved container lost is removed too.
template <class R>
std::map<std::string, R> ConvertKeyedList(std::string_view prefix, const ResourceData& d,
                                          std::string_view key,
                                          const std::function<R(size_t, const Value&)>& convert,
                                          const char* removal_log = nullptr) {
  // Planned records have to go in first, because AddRemovalMarkers decides by what `out` already
  // contains. Prior keys A, B and planned keys B, C give full records for B and C and an empty one
  // for A.
  std::map<std::string, R> out;
  const Value list = d.Get(prefix);
  for (size_t i = 0; i < list.AsList().size(); ++i) {
    const Value& element = list.AsList()[i];
    // The conversion runs for each element, including one whose record a later element with the
    // same key then replaces.
    out[element.At(key).AsString()] = convert(i, element);
  }
  // This comparison goes by position: it sets the list now at this path against the one that stood
  // at the same path before.
  if (d.HasChange(prefix)) AddRemovalMarkers(out, d.GetChange(prefix).first, key, removal_log);
  // This comparison goes by name. Say the prior containers were web (env A, B) and db, and the
  // plan is db, web (env A). At "container.1.env" the prior value is db's list, so only the lookup
  // by name finds that web lost B. For a top-level list such as "container" there is no enclosing
  // element, and the lookup gives null.
  AddRemovalMarkers(out, PriorOfNamesake(d, prefix), key, removal_log);
  return out;
}

}  // namespace

// --- Resource data to API records -------------------------------------------------------------

models::V1Workload convertComputeWorkload(const ResourceData& d) {
  // Metadata and Spec are set even when nothing in them is configured. Parts that compare
  // themselves with the prior state or read nested paths receive `d` and a path, while the rest
  // receive just their value.
  models::V1Workload w;
  w.Name = d.Get("name").AsString();
  w.Slug = d.Get("slug").AsString();
  models::V1Metadata metadata;
  metadata.Annotations = convertToStringMap(d.Get("annotations"));
  metadata.Labels = convertToStringMap(d.Get("labels"));
  w.Metadata = std::move(metadata);

  models::V1WorkloadSpec spec;
  spec.Containers = convertComputeWorkloadContainers("container", d);
  spec.VirtualMachines = convertComputeWorkloadVirtualMachines("virtual_machine", d);
  spec.NetworkInterfaces = convertComputeWorkloadNetworkInterfaces(d.Get("network_interface"));
  spec.ImagePullCredentials =
      convertComputeWorkloadImagePullCredentials("image_pull_credentials", d);
  spec.VolumeClaimTemplates = convertComputeWorkloadVolumeClaims("volume_claim", d);
  w.Spec = std::move(spec);
  w.Targets = convertComputeWorkloadTargets(d.Get("target"));
  return w;
}

// The result can hold more entries than the plan has containers: with web and side before and only
// web planned, side is sent as an empty record, which tells the API to remove it.
ContainerSpecMap convertComputeWorkloadContainers(std::string_view prefix, const ResourceData& d) {
  return ConvertKeyedList<models::V1ContainerSpec>(
      prefix, d, "name", [&](size_t i, const Value& element) {
        util::LogDebug(
            util::Format("converting workload container '%v'", element.At("name").AsString()));
        // The callback passes on the path and not the element, since the nested lists need a path
        // to look up their own prior values.
        return convertComputeWorkloadContainer(ElementPath(prefix, i), d);
      });
}

// `path` must name one element, such as "container.0". Image is read from the element itself;
// ports, variables and probes are converted by path, because each of them may have to report a
// removal.
models::V1ContainerSpec convertComputeWorkloadContainer(std::string_view path,
                                                        const ResourceData& d) {
  const Value element = d.Get(path);
  models::V1ContainerSpec c;
  c.Image = element.At("image").AsString();
  c.Command = convertToStringArray(d.Get(AttrPath(path, "command")));
  c.Ports = convertComputeWorkloadPorts(AttrPath(path, "port"), d);
  c.Env = convertComputeWorkloadEnvironmentVariables(AttrPath(path, "env"), d);
  // Each probe is compared with its own earlier value, so removing one of them leaves the other as
  // it is.
  c.LivenessProbe = convertComputeWorkloadProbe(AttrPath(path, "liveness_probe"), d);
  c.ReadinessProbe = convertComputeWorkloadProbe(AttrPath(path, "readiness_probe"), d);
  c.Resources = convertComputeWorkloadResourceRequirements(AttrPath(path, "resources"), d);
  c.VolumeMounts = convertComputeWorkloadVolumeMounts(AttrPath(path, "volume_mount"), d);
  return c;
}

// Keyed by name like the containers, but filled directly, so the map holds planned machines only.
// Inside a machine, ports and probes still go through the conversions that add removal markers.
VirtualMachineSpecMap convertComputeWorkloadVirtualMachines(std::string_view prefix,
                                                            const ResourceData& d) {
  VirtualMachineSpecMap out;
  const Value list = d.Get(prefix);
  for (size_t i = 0; i < list.AsList().size(); ++i) {
    const Value& element = list.AsList()[i];
    std::string path = ElementPath(prefix, i);
    models::V1VirtualMachineSpec vm;
    vm.Image = element.At("image").AsString();
    vm.LivenessProbe = convertComputeWorkloadProbe(AttrPath(path, "liveness_probe"), d);
    vm.ReadinessProbe = convertComputeWorkloadProbe(AttrPath(path, "readiness_probe"), d);
    vm.Ports = convertComputeWorkloadPorts(AttrPath(path, "port"), d);
    vm.Resources = convertComputeWorkloadResourceRequirements(AttrPath(path, "resources"), d);
    vm.VolumeMounts = convertComputeWorkloadVolumeMounts(AttrPath(path, "volume_mount"), d);
    // The API field carries base64, while the resource data holds plain text; DecodeUserData
    // undoes this on a read. Empty user data encodes to an empty string.
    vm.UserData = util::Base64Encode(element.At("user_data").AsString());
    // Of two machines with the same name, the later one replaces the earlier.
    out[element.At("name").AsString()] = std::move(vm);
  }
  return out;
}

// Ports are keyed by name, so a port that keeps its name but gets a new number is sent as an
// update of that entry. A renamed port gives a new entry and an empty record under the old name.
InstancePortMap convertComputeWorkloadPorts(std::string_view prefix, const ResourceData& d) {
  return ConvertKeyedList<models::V1InstancePort>(
      prefix, d, "name", [](size_t, const Value& element) {
        models::V1InstancePort port;
        port.Port = Narrow(element.At("port").AsInt());
        // The protocol is sent in upper case, so "tcp" in the configuration goes out as "TCP".
        port.Protocol = Upper(element.At("protocol").AsString());
        return port;
      });
}

// Variables are keyed by their `key` member, and each dropped one is logged as it gets its empty
// record.
EnvironmentVariableMap convertComputeWorkloadEnvironmentVariables(std::string_view prefix,
                                                                  const ResourceData& d) {
  return ConvertKeyedList<models::V1EnvironmentVariable>(
      prefix, d, "key",
      [](size_t, const Value& element) {
        // The log line carries the key and neither of the values, since one of them may be a
        // secret.
        util::LogDebug(
            util::Format("setting environment variable '%s'", element.At("key").AsString()));
        models::V1EnvironmentVariable env;
        env.Value = element.At("value").AsString();
        env.SecretValue = WriteOnlyOr(element, "secret_value_wo", "secret_value");
        return env;
      },
      "removing env var %v");
}

// There are three outcomes: absent means there is no probe to send, an empty record asks the API
// to remove the one it has, and a filled record sets it. Callers must keep the first two apart.
std::optional<models::V1Probe> convertComputeWorkloadProbe(std::string_view prefix,
                                                           const ResourceData& d) {
  size_t count = ListCount(d, prefix);
  bool changed = d.HasChange(prefix);
  if (count == 0) {
    // Both tests are needed. If a container moves to a position that never had a probe and loses
    // its own on the way, the path shows no change, and only its prior namesake reveals that there
    // is something to remove.
    if (!changed && PriorOfNamesake(d, prefix).AsList().empty()) return std::nullopt;
    util::LogDebug(util::Format("removing probe from container: %v", prefix));
    return models::V1Probe{};
  }
  // Only the first block of the list is read.
  std::string element_path = ElementPath(prefix, 0);
  auto [element, is_set] = d.GetOk(element_path);
  // The list counts an element, yet the resource data reports it as not set. The probe is then
  // left out, which is not the same as the empty record that requests a removal.
  if (!is_set) {
    util::LogWarning(util::Format("length of probe is 0: %v", prefix));
    return std::nullopt;
  }
  util::LogDebug(util::Format("adding probe for container: %v", prefix));
  models::V1Probe probe;
  // Numbers are read wide and cut to the 32 bits of the record's fields.
  probe.FailureThreshold = Narrow(element.At("failure_threshold").AsInt());
  probe.SuccessThreshold = Narrow(element.At("success_threshold").AsInt());
  probe.InitialDelaySeconds = Narrow(element.At("initial_delay_seconds").AsInt());
  probe.PeriodSeconds = Narrow(element.At("period_seconds").AsInt());
  probe.TimeoutSeconds = Narrow(element.At("timeout_seconds").AsInt());
  probe.HTTPGet = convertComputeWorkloadProbeHTTPGet(element.At("http_get"));
  // The two actions are handled independently of each other: each is present exactly when its
  // block is given, and nothing here picks one over the other.
  const Value& tcp = element.At("tcp_socket");
  if (!tcp.AsList().empty()) {
    models::V1TCPSocketAction action;
    action.Port = Narrow(tcp.AsList()[0].At("port").AsInt());
    probe.TCPSocket = std::move(action);
  }
  return probe;
}

std::optional<models::V1HTTPGetAction> convertComputeWorkloadProbeHTTPGet(const Value& http_get) {
  // Without a block the action stays absent, as opposed to a present action with an empty path and
  // port 0.
  if (http_get.AsList().empty()) return std::nullopt;
  const Value& element = http_get.AsList()[0];
  models::V1HTTPGetAction action;
  action.Path = element.At("path").AsString();
  action.Port = Narrow(element.At("port").AsInt());
  // Sent in upper case like a port's protocol: "https" becomes "HTTPS".
  action.Scheme = Upper(element.At("scheme").AsString());
  action.HTTPHeaders = convertToStringMap(element.At("http_headers"));
  return action;
}

// Serves containers, virtual machines and volume claims alike, since it copies whatever request
// names the block holds. The fixed names come in only on the way back, in RequestsOf.
models::V1ResourceRequirements convertComputeWorkloadResourceRequirements(std::string_view prefix,
                                                                          const ResourceData& d) {
  models::V1ResourceRequirements requirements;
  // `prefix` names the list of blocks, so the first element is taken before its "requests" map.
  // The size_t index asks for a position rather than a member name.
  requirements.Requests = convertToStringMap(d.Get(prefix).At(size_t{0}).At("requests"));
  return requirements;
}

// Mounts travel as a list and not as a map, so order is kept, duplicates are not merged, and a
// dropped mount is simply missing from what is sent.
std::vector<std::optional<models::V1InstanceVolumeMount>> convertComputeWorkloadVolumeMounts(
    std::string_view prefix, const ResourceData& d) {
  std::vector<std::optional<models::V1InstanceVolumeMount>> out;
  const Value list = d.Get(prefix);
  for (const Value& element : list.AsList()) {
    models::V1InstanceVolumeMount mount;
    mount.Slug = element.At("slug").AsString();
    mount.MountPath = element.At("mount_path").AsString();
    out.push_back(std::move(mount));
  }
  return out;
}

std::vector<std::optional<models::V1VolumeClaim>> convertComputeWorkloadVolumeClaims(
    std::string_view prefix, const ResourceData& d) {
  std::vector<std::optional<models::V1VolumeClaim>> out;
  const Value list = d.Get(prefix);
  for (size_t i = 0; i < list.AsList().size(); ++i) {
    const Value& element = list.AsList()[i];
    models::V1VolumeClaim claim;
    claim.Name = element.At("name").AsString();
    claim.Slug = element.At("slug").AsString();
    models::V1VolumeClaimSpec spec;
    // Requests are read by path here, for example "volume_claim.0.resources".
    spec.Resources =
        convertComputeWorkloadResourceRequirements(util::Format("%s.%d.resources", prefix, i), d);
    claim.Spec = std::move(spec);
    out.push_back(std::move(claim));
  }
  return out;
}

std::vector<std::optional<models::V1ImagePullCredential>>
convertComputeWorkloadImagePullCredentials(std::string_view prefix, const ResourceData& d) {
  std::vector<std::optional<models::V1ImagePullCredential>> out;
  const Value list = d.Get(prefix);
  for (const Value& element : list.AsList()) {
    // The credential's data sits one level down, in the first docker_registry block.
    const Value& registry = element.At("docker_registry").At(size_t{0});
    models::V1DockerRegistryCredentials credentials;
    credentials.Server = registry.At("server").AsString();
    credentials.Username = registry.At("username").AsString();
    // Only the password has a write-only variant. The version that belongs to it is not sent;
    // reads restore it through HeldVersion.
    credentials.Password = WriteOnlyOr(registry, "password_wo", "password");
    credentials.Email = registry.At("email").AsString();
    models::V1ImagePullCredential credential;
    credential.DockerRegistry = std::move(credentials);
    out.push_back(std::move(credential));
  }
  return out;
}

// Order is kept, and each configured interface gives a present entry.
std::vector<std::optional<models::V1NetworkInterface>> convertComputeWorkloadNetworkInterfaces(
    const Value& network_interfaces) {
  std::vector<std::optional<models::V1NetworkInterface>> out;
  for (const Value& element : network_interfaces.AsList()) {
    models::V1NetworkInterface interface;
    interface.Network = element.At("network").AsString();
    out.push_back(std::move(interface));
  }
  return out;
}

// Works from the planned value alone, without the prior state, so the map holds just the targets
// in the plan. Of two with the same name the later one wins.
TargetMap convertComputeWorkloadTargets(const Value& targets) {
  TargetMap out;
  for (const Value& element : targets.AsList()) {
    models::V1DeploymentSpec deployments;
    deployments.MinReplicas = Narrow(element.At("min_replicas").AsInt());
    deployments.MaxReplicas = Narrow(element.At("max_replicas").AsInt());
    deployments.ScaleSettings =
        convertComputeWorkloadTargetScaleSettings(element.At("scale_settings"));
    deployments.Selectors = convertComputeMatchExpression(element.At("selector"));
    models::V1TargetSpec spec;
    spec.DeploymentScope = element.At("deployment_scope").AsString();
    spec.Deployments = std::move(deployments);
    models::V1Target target;
    target.Spec = std::move(spec);
    out[element.At("name").AsString()] = std::move(target);
  }
  return out;
}

// No block gives absent settings, whereas a block without metrics gives present settings with an
// empty metric list.
std::optional<models::V1ScaleSettings> convertComputeWorkloadTargetScaleSettings(
    const Value& scale_settings) {
  if (scale_settings.AsList().empty()) return std::nullopt;
  std::vector<std::optional<models::V1MetricSpec>> metrics;
  for (const Value& element : scale_settings.AsList()[0].At("metrics").AsList()) {
    models::V1MetricSpec metric;
    metric.Metric = element.At("metric").AsString();
    metric.AverageValue = element.At("average_value").AsString();
    // Both averages are copied, whichever of them the configuration uses.
    metric.AverageUtilization = Narrow(element.At("average_utilization").AsInt());
    metrics.push_back(std::move(metric));
  }
  models::V1ScaleSettings settings;
  settings.Metrics = std::move(metrics);
  return settings;
}

// --- API records to resource data -------------------------------------------------------------

namespace {

// Builds one requests block with exactly the given names. A name the API did not return gets an
// empty text, and an amount under any other name is dropped. Asked for "cpu" and "memory" with
// only cpu = "2" returned, it gives cpu "2" and memory "".
Value RequestsOf(const std::optional<models::V1ResourceRequirements>& resources,
                 std::initializer_list<const char*> names) {
  ValueMap requests;
  // Refers to the caller's record or to the shared empty one, so no map is copied for the lookups
  // below.
  const auto& held = OrEmpty(resources).Requests;
  for (const char* name : names) {
    std::string amount;
    if (held) {
      auto it = held->find(name);
      if (it != held->end()) amount = it->second;
    }
    requests.emplace(name, Value::String(std::move(amount)));
  }
  return Value::List({Value::Object({{"requests", Value::Map(std::move(requests))}})});
}

Value ComputeResources(const std::optional<models::V1ResourceRequirements>& resources) {
  return RequestsOf(resources, {"cpu", "memory"});
}

// The protocol is written in the case the API returned; upper-casing happens only when sending.
Value PortBlock(const std::string& name, const models::V1InstancePort& port) {
  return Value::Object({
      {"name", Value::String(name)},
      {"port", Value::Int(port.Port)},
      {"protocol", Value::String(port.Protocol)},
  });
}

// The secret in the API record is not copied into the block; only its version is written. Callers
// that have no held version leave the default, which writes null.
Value EnvBlock(const std::string& key, const models::V1EnvironmentVariable& env,
               Value secret_version = Value()) {
  return Value::Object({{"key", Value::String(key)},
                        {"value", Value::String(env.Value)},
                        {"secret_value_wo_version", std::move(secret_version)}});
}

// Ports and variables arrive already built, since they are the two parts whose order may depend on
// the resource data. That lets the ordered and the plain variant share everything else.
Value ContainerBlock(const std::string& name, const models::V1ContainerSpec& c, Value ports,
                     Value env) {
  return Value::Object({
      {"name", Value::String(name)},
      {"image", Value::String(c.Image)},
      {"command", flattenStringArray(c.Command)},
      {"port", std::move(ports)},
      {"env", std::move(env)},
      {"readiness_probe", flattenComputeWorkloadProbe(c.ReadinessProbe)},
      {"liveness_probe", flattenComputeWorkloadProbe(c.LivenessProbe)},
      {"resources", ComputeResources(c.Resources)},
      {"volume_mount", flattenComputeWorkloadVolumeMounts(c.VolumeMounts)},
  });
}

// User data that is not valid base64 is kept as the API sent it rather than dropped.
std::string DecodeUserData(const std::string& encoded) {
  // Reverses the encoding done when sending. Undecodable text is a warning and not an error, so
  // one odd value does not make the whole read fail.
  auto decoded = util::Base64Decode(encoded);
  if (!decoded.ok()) {
    util::LogWarning(
        util::Format("user data is not valid base64, keeping it as returned: %v", decoded.error()));
    return encoded;
  }
  return std::move(*decoded);
}

// As with containers, the caller decides how the ports are ordered, and the remaining members are
// the same in both variants.
Value VirtualMachineBlock(const std::string& name, const models::V1VirtualMachineSpec& vm,
                          Value ports) {
  return Value::Object({
      {"name", Value::String(name)},
      {"image", Value::String(vm.Image)},
      {"port", std::move(ports)},
      {"readiness_probe", flattenComputeWorkloadProbe(vm.ReadinessProbe)},
      {"liveness_probe", flattenComputeWorkloadProbe(vm.LivenessProbe)},
      {"resources", ComputeResources(vm.Resources)},
      {"volume_mount", flattenComputeWorkloadVolumeMounts(vm.VolumeMounts)},
      {"user_data", Value::String(DecodeUserData(vm.UserData))},
  });
}

Value MetricBlock(const models::V1MetricSpec& metric) {
  return Value::Object({
      {"metric", Value::String(metric.Metric)},
      {"average_value", Value::String(metric.AverageValue)},
      {"average_utilization", Value::Int(metric.AverageUtilization)},
  });
}

// The returned password is left out of the block. An absent registry record still gives a
// docker_registry block, with empty texts.
Value CredentialBlock(const models::V1ImagePullCredential& credential,
                      Value password_version = Value()) {
  const auto& registry = OrEmpty(credential.DockerRegistry);
  return Value::Object({
      {"docker_registry", Value::List({Value::Object({
                              {"server", Value::String(registry.Server)},
                              {"username", Value::String(registry.Username)},
                              {"password_wo_version", std::move(password_version)},
                              {"email", Value::String(registry.Email)},
                          })})},
  });
}

// The counterpart of MapItems for lists: items stay in API order, and `key` supplies what a map
// would have had as its key. Absent entries are skipped, as they have no key to match. The
// pointers refer into `list`, which must outlive the result.
template <class R>
std::vector<std::pair<std::string, const R*>> ListItems(
    const std::optional<std::vector<std::optional<R>>>& list,
    const std::function<std::string(const R&)>& key) {
  std::vector<std::pair<std::string, const R*>> out;
  if (!list) return out;
  for (const auto& item : *list) {
    if (item) out.emplace_back(key(*item), &*item);
  }
  return out;
}

}  // namespace

// Each attribute is produced by its own callback. Those for containers, credentials, machines and
// targets also read `d`, since they merge into the list it holds at that moment; each must
// therefore build its value before its own attribute is overwritten.
util::Status flattenComputeWorkload(ResourceData& d, const models::V1Workload& workload) {
  // Both references point into `workload` or to a shared empty record, and the callbacks capture
  // them, so they have to stay valid until writeAttributes returns. A workload without metadata or
  // spec is read as one with empty members.
  const auto& metadata = OrEmpty(workload.Metadata);
  const auto& spec = OrEmpty(workload.Spec);
  return writeAttributes(
      d,
      {
          {"name", [&] { return Value::String(workload.Name); }},
          {"slug", [&] { return Value::String(workload.Slug); }},
          {"labels", [&] { return flattenStringMap(metadata.Labels); }},
          {"annotations", [&] { return flattenStringMap(metadata.Annotations); }},
          {"network_interface",
           [&] { return flattenComputeWorkloadNetworkInterfaces(spec.NetworkInterfaces); }},
          {"container",
           [&] { return flattenComputeWorkloadContainers("container", d, spec.Containers); }},
          {"image_pull_credentials",
           [&] {
             return flattenComputeWorkloadImagePullCredentials("image_pull_credentials", d,
                                                               spec.ImagePullCredentials);
           }},
          {"virtual_machine",
           [&] {
             return flattenComputeWorkloadVirtualMachines("virtual_machine", d,
                                                          spec.VirtualMachines);
           }},
          {"volume_claim",
           [&] { return flattenComputeWorkloadVolumeClaims(spec.VolumeClaimTemplates); }},
          {"target", [&] { return flattenComputeWorkloadTargets("target", d, workload.Targets); }},
      });
}

Value flattenComputeWorkloadNetworkInterfaces(
    const std::optional<std::vector<std::optional<models::V1NetworkInterface>>>& interfaces) {
  ValueList out;
  if (interfaces) {
    for (const auto& interface : *interfaces) {
      // An absent entry becomes a block with an empty network instead of being skipped, so the
      // list keeps the API's length.
      out.push_back(Value::Object({{"network", Value::String(OrEmpty(interface).Network)}}));
    }
  }
  return Value::List(std::move(out));
}

// A container already held keeps its position, and its ports and variables are merged in order as
// well. One that is new to the resource data has no earlier order to follow, so it is built from
// the record alone and appended.
Value flattenComputeWorkloadContainers(std::string_view path, const ResourceData& d,
                                       const std::optional<ContainerSpecMap>& containers) {
  return MergeOrdered<models::V1ContainerSpec>(
      d, path, [](const Value& e) { return StringMember(e, "name"); }, MapItems(containers),
      [&](size_t i, const std::string& name, const models::V1ContainerSpec& c) {
        return flattenComputeWorkloadContainerOrdered(ElementPath(path, i), name, d, c);
      },
      [](size_t, const std::string& name, const models::V1ContainerSpec& c) {
        return flattenComputeWorkloadContainer(name, c);
      });
}

// `path` is the slot the container occupies in the resource data, so the nested merges compare
// with that same container's lists and not with whatever the API listed at this index.
Value flattenComputeWorkloadContainerOrdered(std::string_view path, const std::string& name,
                                             const ResourceData& d,
                                             const models::V1ContainerSpec& container) {
  return ContainerBlock(
      name, container,
      flattenComputeWorkloadPortsOrdered(AttrPath(path, "port"), d, container.Ports),
      flattenComputeWorkloadEnvVarsOrdered(AttrPath(path, "env"), d, container.Env));
}

// Ports and variables come out in key order here, and the version of each write-only secret is
// null, because no held element exists to supply one.
Value flattenComputeWorkloadContainer(const std::string& name,
                                      const models::V1ContainerSpec& container) {
  return ContainerBlock(name, container, flattenComputeWorkloadPorts(container.Ports),
                        flattenComputeWorkloadEnvVars(container.Env));
}

// The same merge as for containers, matched by the machine's name.
Value flattenComputeWorkloadVirtualMachines(std::string_view path, const ResourceData& d,
                                            const std::optional<VirtualMachineSpecMap>& machines) {
  return MergeOrdered<models::V1VirtualMachineSpec>(
      d, path, [](const Value& e) { return StringMember(e, "name"); }, MapItems(machines),
      [&](size_t i, const std::string& name, const models::V1VirtualMachineSpec& vm) {
        return flattenComputeWorkloadVirtualMachineOrdered(ElementPath(path, i), name, d, vm);
      },
      [](size_t, const std::string& name, const models::V1VirtualMachineSpec& vm) {
        return flattenComputeWorkloadVirtualMachine(name, vm);
      });
}

// Only the ports need the path; the remaining members are taken from the record.
Value flattenComputeWorkloadVirtualMachineOrdered(std::string_view path, const std::string& name,
                                                  const ResourceData& d,
                                                  const models::V1VirtualMachineSpec& machine) {
  return VirtualMachineBlock(
      name, machine, flattenComputeWorkloadPortsOrdered(AttrPath(path, "port"), d, machine.Ports));
}

Value flattenComputeWorkloadVirtualMachine(const std::string& name,
                                           const models::V1VirtualMachineSpec& machine) {
  return VirtualMachineBlock(name, machine, flattenComputeWorkloadPorts(machine.Ports));
}

// Credentials have no name of their own, so the registry's server text identifies them. A
// credential whose server changed is therefore treated as a new one and appended.
Value flattenComputeWorkloadImagePullCredentials(
    std::string_view path, const ResourceData& d,
    const std::optional<std::vector<std::optional<models::V1ImagePullCredential>>>& credentials) {
  auto held_key = [](const Value& e) -> std::optional<std::string> {
    const Value& registries = e.At("docker_registry");
    // A slot without a usable registry block gives no key at all. Returning an empty text instead
    // would let it match a returned credential that has an empty server.
    if (registries.AsList().empty() || registries.At(size_t{0}).is_null()) return std::nullopt;
    return registries.At(size_t{0}).At("server").AsString();
  };
  auto known = [&](size_t i, const std::string&, const models::V1ImagePullCredential& c) {
    // Reads the version at the held slot, for example
    // "image_pull_credentials.0.docker_registry.0.password_wo_version", so that a read does not
    // wipe it.
    return CredentialBlock(
        c, HeldVersion(d, AttrPath(ElementPath(path, i), "docker_registry.0.password_wo_version")));
  };
  auto fresh = [](size_t, const std::string&, const models::V1ImagePullCredential& c) {
    return CredentialBlock(c);
  };
  return MergeOrdered<models::V1ImagePullCredential>(
      d, path, held_key,
      ListItems<models::V1ImagePullCredential>(
          credentials,
          [](const models::V1ImagePullCredential& c) { return OrEmpty(c.DockerRegistry).Server; }),
      known, fresh);
}

Value flattenComputeWorkloadVolumeClaims(
    const std::optional<std::vector<std::optional<models::V1VolumeClaim>>>& claims) {
  ValueList out;
  if (claims) {
    for (const auto& claim : *claims) {
      // An absent claim turns into a block with empty texts rather than being left out. The same
      // goes for a claim without a spec, whose storage amount is then empty.
      const auto& c = OrEmpty(claim);
      out.push_back(Value::Object({
          {"name", Value::String(c.Name)},
          {"slug", Value::String(c.Slug)},
          {"resources", RequestsOf(OrEmpty(c.Spec).Resources, {"storage"})},
      }));
    }
  }
  return Value::List(std::move(out));
}

Value flattenComputeWorkloadTargets(std::string_view path, const ResourceData& d,
                                    const std::optional<TargetMap>& targets) {
  // One builder serves held and new targets, because both look up their nested lists by path. With
  // two targets held, a new one gets index 2, where the resource data has no element yet, so its
  // selectors and metrics simply follow the API's order.
  auto build = [&](size_t i, const std::string& name, const models::V1Target& t) {
    return flattenComputeWorkloadTarget(ElementPath(path, i), name, d, t.Spec);
  };
  return MergeOrdered<models::V1Target>(
      d, path, [](const Value& e) { return StringMember(e, "name"); }, MapItems(targets), build,
      build);
}

// A target without a spec or deployments still gives a complete block, with 0 replicas and an
// empty scope.
Value flattenComputeWorkloadTarget(std::string_view path, const std::string& name,
                                   const ResourceData& d,
                                   const std::optional<models::V1TargetSpec>& spec) {
  const auto& s = OrEmpty(spec);
  const auto& deployments = OrEmpty(s.Deployments);
  return Value::Object({
      {"name", Value::String(name)},
      {"min_replicas", Value::Int(deployments.MinReplicas)},
      {"max_replicas", Value::Int(deployments.MaxReplicas)},
      {"deployment_scope", Value::String(s.DeploymentScope)},
      {"scale_settings", flattenComputeWorkloadTargetScaleSettings(AttrPath(path, "scale_settings"),
                                                                   d, deployments.ScaleSettings)},
      {"selector",
       flattenComputeMatchExpressionsOrdered(AttrPath(path, "selector"), d, deployments.Selectors)},
  });
}

Value flattenComputeWorkloadTargetScaleSettings(
    std::string_view path, const ResourceData& d,
    const std::optional<models::V1ScaleSettings>& settings) {
  // Absent settings must stay an empty list. A block with no metrics would read as configured
  // settings.
  if (!settings) return EmptyList();
  auto build = [](size_t, const std::string&, const models::V1MetricSpec& m) {
    return MetricBlock(m);
  };
  // The path continues into the first settings block, as in "target.0.scale_settings.0.metrics".
  // Metrics are recognised by their metric name.
  Value metrics = MergeOrdered<models::V1MetricSpec>(
      d, AttrPath(path, "0.metrics"), [](const Value& e) { return StringMember(e, "metric"); },
      ListItems<models::V1MetricSpec>(settings->Metrics,
                                      [](const models::V1MetricSpec& m) { return m.Metric; }),
      build, build);
  return Value::List({Value::Object({{"metrics", std::move(metrics)}})});
}

// Used where the enclosing element is already held. A port needs nothing from its old block, so
// held and new ports are built the same way and differ only in where they land.
Value flattenComputeWorkloadPortsOrdered(std::string_view path, const ResourceData& d,
                                         const std::optional<InstancePortMap>& ports) {
  auto build = [](size_t, const std::string& name, const models::V1InstancePort& p) {
    return PortBlock(name, p);
  };
  return MergeOrdered<models::V1InstancePort>(
      d, path, [](const Value& e) { return StringMember(e, "name"); }, MapItems(ports), build,
      build);
}

// Used for elements new to the resource data. The order is that of the map's keys, so ports named
// "web" and "admin" come out as admin, web.
Value flattenComputeWorkloadPorts(const std::optional<InstancePortMap>& ports) {
  ValueList out;
  for (const auto& [name, port] : MapItems(ports)) out.push_back(PortBlock(name, *port));
  return Value::List(std::move(out));
}

Value flattenComputeWorkloadEnvVarsOrdered(std::string_view path, const ResourceData& d,
                                           const std::optional<EnvironmentVariableMap>& env) {
  // The index is the slot where this key is held, not its place in the API's map, so a version
  // stays with its own variable. A typical path is "container.0.env.2.secret_value_wo_version".
  auto known = [&](size_t i, const std::string& key, const models::V1EnvironmentVariable& e) {
    return EnvBlock(key, e,
                    HeldVersion(d, AttrPath(ElementPath(path, i), "secret_value_wo_version")));
  };
  auto fresh = [](size_t, const std::string& key, const models::V1EnvironmentVariable& e) {
    return EnvBlock(key, e);
  };
  return MergeOrdered<models::V1EnvironmentVariable>(
      d, path, [](const Value& e) { return StringMember(e, "key"); }, MapItems(env), known, fresh);
}

// The plain variant for new containers: key order, and a null version for each variable.
Value flattenComputeWorkloadEnvVars(const std::optional<EnvironmentVariableMap>& env) {
  ValueList out;
  for (const auto& [key, variable] : MapItems(env)) out.push_back(EnvBlock(key, *variable));
  return Value::List(std::move(out));
}

// An absent probe gives an empty list, the same shape that convertComputeWorkloadProbe reads as no
// probe. A present one gives a single block, in which each missing action is an empty list of its
// own.
Value flattenComputeWorkloadProbe(const std::optional<models::V1Probe>& probe) {
  if (!probe) return EmptyList();
  ValueList tcp;
  if (probe->TCPSocket) {
    tcp.push_back(Value::Object({{"port", Value::Int(probe->TCPSocket->Port)}}));
  }
  return Value::List({Value::Object({
      {"period_seconds", Value::Int(probe->PeriodSeconds)},
      {"timeout_seconds", Value::Int(probe->TimeoutSeconds)},
      {"success_threshold", Value::Int(probe->SuccessThreshold)},
      {"failure_threshold", Value::Int(probe->FailureThreshold)},
      {"initial_delay_seconds", Value::Int(probe->InitialDelaySeconds)},
      {"http_get", flattenComputeWorkloadHTTPGetAction(probe->HTTPGet)},
      {"tcp_socket", Value::List(std::move(tcp))},
  })});
}

// Nested blocks are lists even when there can be only one, so the action is wrapped in a list of
// one object, and an absent action gives an empty list.
Value flattenComputeWorkloadHTTPGetAction(const std::optional<models::V1HTTPGetAction>& action) {
  if (!action) return EmptyList();
  return Value::List({Value::Object({
      {"port", Value::Int(action->Port)},
      {"path", Value::String(action->Path)},
      {"scheme", Value::String(action->Scheme)},
      {"http_headers", flattenStringMap(action->HTTPHeaders)},
  })});
}

Value flattenComputeWorkloadVolumeMounts(
    const std::optional<std::vector<std::optional<models::V1InstanceVolumeMount>>>& mounts) {
  ValueList out;
  if (mounts) {
    for (const auto& mount : *mounts) {
      // An absent mount gives a block with empty texts, so the number of mounts matches what the
      // API returned.
      const auto& m = OrEmpty(mount);
      out.push_back(Value::Object({
          {"slug", Value::String(m.Slug)},
          {"mount_path", Value::String(m.MountPath)},
      }));
    }
  }
  return Value::List(std::move(out));
}

}  // namespace vastrel
