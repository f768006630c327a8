#include "vastrel/resource_vastrel_compute_workload_blocks.h"

#include <cctype>
#include <cstdint>
#include <limits>

#include "vastrel/resource_toolkit.h"
#include "vastrel/validation.h"

namespace vastrel {
namespace {

using tfsdk::Block;
using tfsdk::ScalarElem;
using tfsdk::Schema;
using tfsdk::SchemaMap;
using tfsdk::Value;
using tfsdk::ValueType;

SchemaMap EnvBlock() {
  return {
      {"key", {.type = ValueType::kString, .required = true}},
      // A variable with no value at all would be sent as the API's marker for "remove this
      // variable": it would be deleted at the first update, and every plan would add it again.
      // An empty value is not sent either, so it counts as none.
      {"value",
       {.type = ValueType::kString,
        .optional = true,
        .required_unless_siblings = {"secret_value", "secret_value_wo"},
        .empty_is_unset = true}},
      {"secret_value", {.type = ValueType::kString, .optional = true, .sensitive = true}},
      {"secret_value_wo",
       {.type = ValueType::kString,
        .optional = true,
        .sensitive = true,
        .write_only = true,
        .conflicts_with_siblings = {"value", "secret_value"}}},
      {"secret_value_wo_version", {.type = ValueType::kInt, .optional = true}},
  };
}

SchemaMap PortBlock() {
  return {
      {"name", {.type = ValueType::kString, .required = true}},
      {"port", {.type = ValueType::kInt, .required = true, .validate = validatePort}},
      {"protocol",
       {.type = ValueType::kString,
        .optional = true,
        .default_value = Value::String("tcp"),
        .diff_suppress = suppressCaseDifference}},
  };
}

SchemaMap ResourcesBlock() {
  return {
      {"requests",
       {.type = ValueType::kMap,
        .required = true,
        .elem = ScalarElem(stringSchema()),
        .validate = validateMapKeys({"cpu", "memory"})}},
  };
}

SchemaMap VolumeMountBlock() {
  return {
      {"slug", {.type = ValueType::kString, .required = true}},
      {"mount_path", {.type = ValueType::kString, .required = true}},
  };
}

Schema PortList() {
  return {.type = ValueType::kList,
          .optional = true,
          .elem = Block(PortBlock()),
          .validate = validateUniqueKeys("name")};
}
Schema ResourcesList() {
  return {
      .type = ValueType::kList, .required = true, .max_items = 1, .elem = Block(ResourcesBlock())};
}
Schema VolumeMountList() {
  return {.type = ValueType::kList, .optional = true, .elem = Block(VolumeMountBlock())};
}

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

SchemaMap ProbeBlock() {
  SchemaMap http_get = {
      {"path", {.type = ValueType::kString, .optional = true, .default_value = Value::String("/")}},
      {"port", {.type = ValueType::kInt, .required = true, .validate = validatePort}},
      {"scheme",
       {.type = ValueType::kString,
        .optional = true,
        .default_value = Value::String("http"),
        .diff_suppress = suppressCaseDifference}},
      {"http_headers",
       {.type = ValueType::kMap, .optional = true, .elem = ScalarElem(stringSchema())}},
  };
  SchemaMap tcp_socket = {
      {"port", {.type = ValueType::kInt, .required = true, .validate = validatePort}}};
  return {
      {"http_get",
       {.type = ValueType::kList,
        .optional = true,
        .max_items = 1,
        .elem = Block(std::move(http_get))}},
      {"tcp_socket",
       {.type = ValueType::kList,
        .optional = true,
        .max_items = 1,
        .elem = Block(std::move(tcp_socket))}},
      {"initial_delay_seconds",
       {.type = ValueType::kInt,
        .optional = true,
        .default_value = Value::Int(0),
        .validate = validateIntBetween(0, kInt32Max)}},
      {"timeout_seconds",
       {.type = ValueType::kInt,
        .optional = true,
        .default_value = Value::Int(10),
        .validate = validateIntBetween(0, kInt32Max)}},
      {"period_seconds",
       {.type = ValueType::kInt,
        .optional = true,
        .default_value = Value::Int(60),
        .validate = validateIntBetween(0, kInt32Max)}},
      {"success_threshold",
       {.type = ValueType::kInt, .required = true, .validate = validateIntBetween(1, kInt32Max)}},
      {"failure_threshold",
       {.type = ValueType::kInt, .required = true, .validate = validateIntBetween(1, kInt32Max)}},
  };
}

}  // namespace

Schema resourceComputeWorkloadProbeSchema() {
  return {.type = ValueType::kList, .optional = true, .max_items = 1, .elem = Block(ProbeBlock())};
}

bool suppressCaseDifference(const std::string& /*path*/, const std::string& old_value,
                            const std::string& new_value, const tfsdk::ResourceData& /*d*/) {
  if (old_value.size() != new_value.size()) return false;
  for (size_t i = 0; i < old_value.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(old_value[i])) !=
        std::tolower(static_cast<unsigned char>(new_value[i]))) {
      return false;
    }
  }
  return true;
}

SchemaMap resourceComputeWorkloadContainer() {
  return {
      {"name", {.type = ValueType::kString, .required = true}},
      {"image", {.type = ValueType::kString, .required = true, .validate = validateNotEmpty}},
      {"command", {.type = ValueType::kList, .optional = true, .elem = ScalarElem(stringSchema())}},
      {"env",
       {.type = ValueType::kList,
        .optional = true,
        .elem = Block(EnvBlock()),
        .validate = validateUniqueKeys("key")}},
      {"port", PortList()},
      {"readiness_probe", resourceComputeWorkloadProbeSchema()},
      {"liveness_probe", resourceComputeWorkloadProbeSchema()},
      {"resources", ResourcesList()},
      {"volume_mount", VolumeMountList()},
  };
}

SchemaMap resourceComputeWorkloadVirtualMachine() {
  return {
      {"name", {.type = ValueType::kString, .required = true}},
      {"image", {.type = ValueType::kString, .required = true, .validate = validateNotEmpty}},
      {"port", PortList()},
      {"liveness_probe", resourceComputeWorkloadProbeSchema()},
      {"readiness_probe", resourceComputeWorkloadProbeSchema()},
      {"resources", ResourcesList()},
      {"volume_mount", VolumeMountList()},
      {"user_data", {.type = ValueType::kString, .optional = true}},
  };
}

Schema resourceComputeWorkloadVirtualMachineList() {
  return {.type = ValueType::kList,
          .optional = true,
          .max_items = 1,
          .conflicts_with = {"container"},
          .elem = Block(resourceComputeWorkloadVirtualMachine())};
}

Schema resourceComputeWorkloadContainerList() {
  return {.type = ValueType::kList,
          .optional = true,
          .conflicts_with = {"virtual_machine"},
          .elem = Block(resourceComputeWorkloadContainer()),
          .validate = validateUniqueKeys("name")};
}

SchemaMap resourceComputeLocation() {
  SchemaMap block;
  for (const char* name :
       {"name", "city", "city_code", "subdivision", "subdivision_code", "country", "country_code",
        "region", "region_code", "continent", "continent_code"}) {
    block[name] = {.type = ValueType::kString, .optional = true};
  }
  block["latitude"] = {.type = ValueType::kFloat, .optional = true};
  block["longitude"] = {.type = ValueType::kFloat, .optional = true};
  return block;
}

}  // namespace vastrel
