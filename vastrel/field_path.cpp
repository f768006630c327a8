#include "vastrel/field_path.h"

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "util/format.h"

namespace vastrel {
namespace {

using tfsdk::AttributePath;
using tfsdk::PathStep;

// How an API key continues in the configuration.
enum class Shape {
  kValue,        // a plain attribute
  kList,         // a list: the next key is an index
  kSingleBlock,  // a record the configuration holds as a list of one block: [0]
  kKeyed,        // a map keyed by the name held in `name_attribute` of the list's elements
  kMap,          // a map attribute: the next key is an entry
};

struct Step {
  std::string_view attribute;
  Shape shape = Shape::kValue;
  std::string_view name_attribute = {};
};

using Table = std::map<std::string_view, Step, std::less<>>;

const Table& CommonTable() {
  static const Table table = {
      {"name", {"name"}},
      {"slug", {"slug"}},
      {"description", {"description"}},
      {"labels", {"labels", Shape::kMap}},
      {"annotations", {"annotations", Shape::kMap}},
      {"key", {"key"}},
      {"operator", {"operator"}},
      {"values", {"values", Shape::kList}},
  };
  return table;
}

const Table& PolicyTable() {
  static const Table table = {
      {"ingress", {"ingress", Shape::kList}},
      {"egress", {"egress", Shape::kList}},
      {"from", {"from", Shape::kSingleBlock}},
      {"to", {"to", Shape::kSingleBlock}},
      {"action", {"action"}},
      {"protocols", {"protocol", Shape::kSingleBlock}},
      {"tcp", {"tcp", Shape::kSingleBlock}},
      {"udp", {"udp", Shape::kSingleBlock}},
      {"tcpUdp", {"tcp_udp", Shape::kSingleBlock}},
      {"ah", {"ah", Shape::kSingleBlock}},
      {"esp", {"esp", Shape::kSingleBlock}},
      {"gre", {"gre", Shape::kSingleBlock}},
      {"icmp", {"icmp", Shape::kSingleBlock}},
      {"destinationPorts", {"destination_ports", Shape::kList}},
      {"sourcePorts", {"source_ports", Shape::kList}},
      {"ipBlock", {"ip_block", Shape::kList}},
      {"cidr", {"cidr"}},
      {"except", {"except", Shape::kList}},
      {"instanceSelectors", {"instance_selector", Shape::kList}},
      {"networkSelectors", {"network_selector", Shape::kList}},
      {"policyTypes", {"policy_types", Shape::kList}},
      {"priority", {"priority"}},
  };
  return table;
}

const Table& WorkloadTable() {
  static const Table table = {
      {"containers", {"container", Shape::kKeyed, "name"}},
      {"virtualMachines", {"virtual_machine", Shape::kKeyed, "name"}},
      {"ports", {"port", Shape::kKeyed, "name"}},
      {"env", {"env", Shape::kKeyed, "key"}},
      {"targets", {"target", Shape::kKeyed, "name"}},
      {"image", {"image"}},
      {"command", {"command", Shape::kList}},
      {"livenessProbe", {"liveness_probe", Shape::kSingleBlock}},
      {"readinessProbe", {"readiness_probe", Shape::kSingleBlock}},
      {"httpGet", {"http_get", Shape::kSingleBlock}},
      {"tcpSocket", {"tcp_socket", Shape::kSingleBlock}},
      {"port", {"port"}},
      {"path", {"path"}},
      {"scheme", {"scheme"}},
      {"httpHeaders", {"http_headers", Shape::kMap}},
      {"failureThreshold", {"failure_threshold"}},
      {"successThreshold", {"success_threshold"}},
      {"initialDelaySeconds", {"initial_delay_seconds"}},
      {"periodSeconds", {"period_seconds"}},
      {"timeoutSeconds", {"timeout_seconds"}},
      {"protocol", {"protocol"}},
      {"value", {"value"}},
      {"secretValue", {"secret_value"}},
      {"resources", {"resources", Shape::kSingleBlock}},
      {"requests", {"requests", Shape::kMap}},
      {"volumeMounts", {"volume_mount", Shape::kList}},
      {"mountPath", {"mount_path"}},
      {"userData", {"user_data"}},
      {"networkInterfaces", {"network_interface", Shape::kList}},
      {"network", {"network"}},
      {"imagePullCredentials", {"image_pull_credentials", Shape::kList}},
      {"dockerRegistry", {"docker_registry", Shape::kSingleBlock}},
      {"server", {"server"}},
      {"username", {"username"}},
      {"password", {"password"}},
      {"email", {"email"}},
      {"volumeClaimTemplates", {"volume_claim", Shape::kList}},
      {"deploymentScope", {"deployment_scope"}},
      {"minReplicas", {"min_replicas"}},
      {"maxReplicas", {"max_replicas"}},
      {"scaleSettings", {"scale_settings", Shape::kSingleBlock}},
      {"metrics", {"metrics", Shape::kList}},
      {"metric", {"metric"}},
      {"averageUtilization", {"average_utilization"}},
      {"averageValue", {"average_value"}},
      {"selectors", {"selector", Shape::kList}},
  };
  return table;
}

std::vector<std::string_view> Split(std::string_view field) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= field.size()) {
    size_t dot = field.find('.', start);
    if (dot == std::string_view::npos) dot = field.size();
    out.push_back(field.substr(start, dot - start));
    start = dot + 1;
  }
  return out;
}

std::optional<int64_t> Index(std::string_view key) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  if (ec != std::errc() || end != key.data() + key.size() || n < 0) return std::nullopt;
  return n;
}

std::optional<AttributePath> Translate(std::string_view field, const tfsdk::ResourceData& d,
                                       std::string_view envelope, const Table& own,
                                       std::initializer_list<std::string_view> transparent) {
  std::vector<std::string_view> keys = Split(field);
  AttributePath path;
  std::string dotted;  // the same path in the resource data's dotted form
  auto add = [&](std::string_view attribute) {
    path.push_back({PathStep::Kind::kAttribute, std::string(attribute), 0});
    dotted += (dotted.empty() ? "" : ".") + std::string(attribute);
  };
  auto add_index = [&](int64_t i) {
    path.push_back({PathStep::Kind::kIndex, "", i});
    dotted += "." + std::to_string(i);
  };
  size_t i = 0;
  if (i < keys.size() && keys[i] == envelope) ++i;
  while (i < keys.size()) {
    std::string_view key = keys[i++];
    bool skip = false;
    for (std::string_view t : transparent) skip = skip || key == t;
    if (skip) continue;
    auto it = own.find(key);
    const Step* step = nullptr;
    if (it != own.end()) {
      step = &it->second;
    } else if (auto common = CommonTable().find(key); common != CommonTable().end()) {
      step = &common->second;
    }
    if (step == nullptr) break;
    add(step->attribute);
    switch (step->shape) {
      case Shape::kValue:
        break;
      case Shape::kSingleBlock:
        add_index(0);
        break;
      case Shape::kList:
        if (i < keys.size()) {
          if (auto n = Index(keys[i])) {
            add_index(*n);
            ++i;
          }
        }
        break;
      case Shape::kMap:
        if (i < keys.size()) {
          path.push_back({PathStep::Kind::kMapKey, std::string(keys[i++]), 0});
          return path;  // nothing lies below a map entry
        }
        break;
      case Shape::kKeyed: {
        if (i >= keys.size()) break;
        std::string_view name = keys[i++];
        tfsdk::Value list = d.Get(dotted);
        std::optional<int64_t> found;
        if (list.kind() == tfsdk::Value::Kind::kList) {
          const tfsdk::ValueList& elements = list.AsList();
          for (size_t j = 0; j < elements.size() && !found; ++j) {
            const tfsdk::Value& n = elements[j].At(std::string(step->name_attribute));
            if (n.kind() == tfsdk::Value::Kind::kString && n.AsString() == name) {
              found = static_cast<int64_t>(j);
            }
          }
        }
        if (!found) return path;
        add_index(*found);
        break;
      }
    }
  }
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<tfsdk::AttributePath> networkPolicyFieldPath(std::string_view field,
                                                           const tfsdk::ResourceData& d) {
  return Translate(field, d, "networkPolicy", PolicyTable(), {"spec", "metadata"});
}

std::optional<tfsdk::AttributePath> workloadFieldPath(std::string_view field,
                                                      const tfsdk::ResourceData& d) {
  return Translate(field, d, "workload", WorkloadTable(), {"spec", "metadata", "deployments"});
}

}  // namespace vastrel
