/*
 * Describes one running instance as a tree of attributes, combining small blocks of its own with
 * the location, container and virtual machine builders that the workload's schema uses. It holds
 * definitions only and neither reads nor writes data.
 */
#include "vastrel/resource_vastrel_compute_workload_instance.h"

#include "vastrel/resource_vastrel_compute_workload_blocks.h"

namespace vastrel {
namespace {

using tfsdk::Block;
using tfsdk::ScalarElem;
using tfsdk::SchemaMap;
using tfsdk::ValueType;

SchemaMap InstanceMetadataBlock() {
  return {
      {"labels", {.type = ValueType::kMap, .optional = true}},
      {"annotations", {.type = ValueType::kMap, .optional = true}},
  };
}

// One network attachment of the instance. The aliases are a list of plain texts, beside the single
// main address.
SchemaMap InstanceNetworkInterfaceBlock() {
  return {
      {"network", {.type = ValueType::kString, .required = true}},
      {"ip_address", {.type = ValueType::kString, .required = true}},
      {"ip_address_aliases",
       {.type = ValueType::kList,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString})}},
      {"gateway", {.type = ValueType::kString, .required = true}},
  };
}

}  // namespace

// Single records such as `metadata` and `location` are lists of at most one block, and an empty
// list stands for an absent record. The last two blocks come from the shared builders, so an
// attribute added to a workload's container appears here too, and the code that fills instances
// has to cope with it.
SchemaMap resourceComputeWorkloadInstance() {
  return {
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
}

}  // namespace vastrel
