#include "vastrel/resource_vastrel_compute_workload_instance.h"

#include "vastrel/resource_toolkit.h"
#include "vastrel/resource_vastrel_compute_workload_blocks.h"

namespace vastrel {
namespace {

using tfsdk::Block;
using tfsdk::ScalarElem;
using tfsdk::SchemaMap;
using tfsdk::ValueType;

SchemaMap InstanceMetadataBlock() {
  SchemaMap block = {
      {"labels", {.type = ValueType::kMap, .optional = true}},
      {"annotations", {.type = ValueType::kMap, .optional = true}},
  };
  describe(block, {{"labels", "Labels of the instance."},
                   {"annotations", "Annotations of the instance."}});
  return block;
}

SchemaMap InstanceNetworkInterfaceBlock() {
  SchemaMap block = {
      {"network", {.type = ValueType::kString, .required = true}},
      {"ip_address", {.type = ValueType::kString, .required = true}},
      {"ip_address_aliases",
       {.type = ValueType::kList,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString})}},
      {"gateway", {.type = ValueType::kString, .required = true}},
  };
  describe(block, {{"network", "The network's name."},
                   {"ip_address", "The instance's address in it."},
                   {"ip_address_aliases", "Further addresses of the instance in it."},
                   {"gateway", "The network's gateway."}});
  return block;
}

}  // namespace

SchemaMap resourceComputeWorkloadInstance() {
  SchemaMap block = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"metadata",
       {.type = ValueType::kList,
        .optional = true,
        .max_items = 1,
        .elem = Block(InstanceMetadataBlock())}},
      {"location",
       {.type = ValueType::kList,
        .optional = true,
        .max_items = 1,
        .elem = Block(resourceComputeLocation())}},
      {"external_ip_address", {.type = ValueType::kString, .optional = true}},
      {"ip_address", {.type = ValueType::kString, .optional = true}},
      {"network_interface",
       {.type = ValueType::kList,
        .optional = true,
        .elem = Block(InstanceNetworkInterfaceBlock())}},
      {"virtual_machine", resourceComputeWorkloadVirtualMachineList()},
      {"container", resourceComputeWorkloadContainerList()},
      {"reason", {.type = ValueType::kString, .optional = true}},
      {"message", {.type = ValueType::kString, .optional = true}},
      {"phase", {.type = ValueType::kString, .optional = true}},
  };
  describe(block, {{"name", "The instance's name."},
                   {"metadata", "Not filled by the provider: always empty."},
                   {"location", "Not filled by the provider: always empty."},
                   {"external_ip_address", "The instance's public address."},
                   {"ip_address", "The instance's private address."},
                   {"network_interface", "Not filled by the provider: always empty."},
                   {"virtual_machine", "The virtual machine the instance runs."},
                   {"container", "The containers the instance runs, sorted by name."},
                   {"reason", "Why the instance is in its phase."},
                   {"message", "A message about the instance's state."},
                   {"phase", "The instance's phase, such as `RUNNING`."}});
  return block;
}

}  // namespace vastrel
