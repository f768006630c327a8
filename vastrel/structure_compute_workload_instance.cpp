/*
 * Turns API records about a workload's instances into nested resource data values. The instance
 * function walks two optional maps and hands each name and spec to the container or virtual
 * machine flattener, then wraps both lists and the texts in one object. The container status
 * function works on its own, without those flatteners. Both fill local lists first and move them
 * into the result, leaving the input record unchanged.
 */
#include "vastrel/structure_compute_workload_instance.h"

#include <utility>

#include "util/rfc3339.h"
#include "vastrel/structure_compute_workload.h"

namespace vastrel {

using tfsdk::Value;
using tfsdk::ValueList;

Value flattenComputeWorkloadInstance(const models::Workloadv1Instance& instance) {
  ValueList containers;
  // An absent map and an empty one both end as an empty list, so the result does not tell them
  // apart.
  if (instance.Containers) {
    for (const auto& [name, spec] : *instance.Containers) {
      containers.push_back(flattenComputeWorkloadContainer(name, spec));
    }
  }
  ValueList machines;
  if (instance.VirtualMachines) {
    for (const auto& [name, spec] : *instance.VirtualMachines) {
      machines.push_back(flattenComputeWorkloadVirtualMachine(name, spec));
    }
  }
  return Value::Object({
      {"name", Value::String(instance.Name)},
      {"ip_address", Value::String(instance.IPAddress)},
      {"external_ip_address", Value::String(instance.ExternalIPAddress)},
      {"reason", Value::String(instance.Reason)},
      {"message", Value::String(instance.Message)},
      {"phase", Value::String(instance.Phase)},
      {"container", Value::List(std::move(containers))},
      {"virtual_machine", Value::List(std::move(machines))},
  });
}

Value flattenComputeWorkloadContainerStatus(const models::V1ContainerStatus& status) {
  auto time = [](const util::Time& t) { return Value::String(util::FormatMillis(t)); };
  ValueList waiting;
  // Each optional state becomes a list of zero or one element. For a container that is just
  // running, `waiting` and `terminated` stay empty and `running` holds one map with `started_at`.
  // The three checks are independent, so two states sent together would both appear.
  if (status.Waiting) {
    waiting.push_back(Value::Map({
        {"reason", Value::String(status.Waiting->Reason)},
        {"message", Value::String(status.Waiting->Message)},
    }));
  }
  ValueList terminated;
  if (status.Terminated) {
    terminated.push_back(Value::Map({
        {"reason", Value::String(status.Terminated->Reason)},
        {"message", Value::String(status.Terminated->Message)},
        {"exit_code", Value::Int(status.Terminated->ExitCode)},
        {"started_at", time(status.Terminated->StartedAt)},
        {"finished_at", time(status.Terminated->FinishedAt)},
    }));
  }
  ValueList running;
  if (status.Running) {
    running.push_back(Value::Map({{"started_at", time(status.Running->StartedAt)}}));
  }
  return Value::Map({
      {"name", Value::String(status.Name)},
      {"phase", Value::String(status.Phase)},
      {"started_at", time(status.StartedAt)},
      {"finished_at", time(status.FinishedAt)},
      {"ready", Value::Bool(status.Ready)},
      {"restart_count", Value::Int(status.RestartCount)},
      {"container_id", Value::String(status.ContainerID)},
      {"waiting", Value::List(std::move(waiting))},
      {"terminated", Value::List(std::move(terminated))},
      {"running", Value::List(std::move(running))},
  });
}

}  // namespace vastrel
