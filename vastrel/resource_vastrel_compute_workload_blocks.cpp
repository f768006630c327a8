/*
 * Builds the nested schema of what a workload runs, from the innermost blocks outwards: the
 * helpers for variables, ports, resources, mounts and probes feed the container and virtual
 * machine blocks, and two list functions turn those into attributes. The builders pair a map of
 * attributes with a call to `describe` that fills in the texts by attribute name, so an attribute
 * added to the map needs its text there too. Checks such as unique names and number ranges are
 * attached to the attributes, and so apply wherever a block is placed. No state is shared apart
 * from the constant upper bound of the probe numbers.
 */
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

// One environment variable, whose value can come from three places. The two conflicts are declared
// on `secret_value_wo` alone, while the requirement that some value exists is declared on `value`,
// naming the two secrets as substitutes. A block with only `key` and `secret_value` therefore
// passes, and one with only `key` fails.
SchemaMap EnvBlock() {
  SchemaMap block = {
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
  // The `key` text states a rule that this block does not enforce: the uniqueness check sits on
  // the `env` list in resourceComputeWorkloadContainer, because one block cannot see its siblings.
  describe(
      block,
      {{"key",
        "The variable's name. Variables are matched by this name: two with the same `key` in one "
        "container fail the plan."},
       {"value",
        "Its value. Required unless `secret_value` or `secret_value_wo` is set: a variable sent "
        "with no value is the API's way to remove it, so one left without any (a `secret_value_wo` "
        "from a variable that is null, for example) fails the plan instead. An empty text is not "
        "sent either, so it counts as none, in `value` and in the secrets alike: the platform has "
        "no empty variables."},
       {"secret_value",
        "Its value, kept secret by the platform and stored in the state. Never read back from the "
        "API, so every plan for a configuration that sets it shows it as changed (masked)."},
       {"secret_value_wo",
        "Its secret value as a write-only argument (Terraform 1.11 or later): sent to the API on "
        "create and on every update, never stored in a plan or the state. Conflicts with `value` "
        "and `secret_value`. See [Write-only secrets](#write-only-secrets)."},
       {"secret_value_wo_version",
        "Change it to send a new `secret_value_wo`: Terraform cannot see a write-only value, so a "
        "new one alone plans no change."}});
  return block;
}

// One port of a container or virtual machine. The default protocol is lower-case although the API
// echoes upper case, so suppressCaseDifference is needed even for a configuration that never
// mentions `protocol`: the stored "TCP" against the default "tcp" would otherwise be a change at
// every plan.
SchemaMap PortBlock() {
  SchemaMap block = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"port", {.type = ValueType::kInt, .required = true, .validate = validatePort}},
      {"protocol",
       {.type = ValueType::kString,
        .optional = true,
        .default_value = Value::String("tcp"),
        .diff_suppress = suppressCaseDifference}},
  };
  describe(block,
           {{"name",
             "The port's name. Ports are matched by this name: two with the same `name` in one "
             "container or virtual machine fail the plan."},
            {"port", "The port number."},
            {"protocol",
             "`tcp` or `udp`. Defaults to `tcp`. Sent upper-cased; the state keeps the configured "
             "spelling, and differences of letter case are not shown as changes."}});
  return block;
}

// The content of a `resources` block. `requests` is required here and the block itself is required
// by ResourcesList, so leaving out either one fails the plan.
SchemaMap ResourcesBlock() {
  SchemaMap block = {
      {"requests",
       {.type = ValueType::kMap,
        .required = true,
        .elem = ScalarElem(stringSchema()),
        .validate = validateMapKeys({"cpu", "memory"})}},
  };
  describe(block, {{"requests",
                    "The resources requested, such as `cpu = \"1\"` and `memory = \"2Gi\"`. Only "
                    "the keys `cpu` and `memory` are read back: another key is sent but not "
                    "stored, so every plan shows it again."}});
  return block;
}

// One mount, tying a claimed volume to a path. The claim is named by its slug, not by its name.
SchemaMap VolumeMountBlock() {
  SchemaMap block = {
      {"slug", {.type = ValueType::kString, .required = true}},
      {"mount_path", {.type = ValueType::kString, .required = true}},
  };
  describe(block, {{"slug", "The `slug` of the workload's volume claim to mount."},
                   {"mount_path", "Where the volume is mounted, such as `/data`."}});
  return block;
}

// The `port` attribute shared by containers and virtual machines. Uniqueness is checked within one
// list and on `name` alone: two containers may each have a port "http", and one container may list
// the same number under two names, but two ports "http" in one container are refused.
Schema PortList() {
  return {.type = ValueType::kList,
          .optional = true,
          .elem = Block(PortBlock()),
          .validate = validateUniqueKeys("name")};
}
// Required together with a maximum of one item means exactly one `resources` block.
Schema ResourcesList() {
  return {
      .type = ValueType::kList, .required = true, .max_items = 1, .elem = Block(ResourcesBlock())};
}
// Unlike ports, mounts have no uniqueness check, so this schema lets one claim be mounted at two
// paths.
Schema VolumeMountList() {
  return {.type = ValueType::kList, .optional = true, .elem = Block(VolumeMountBlock())};
}

// Upper bound of the probe's seconds and thresholds, 2147483647. Schema integers are read as
// 64-bit values, so without the bound a configured number could be too large for an int32_t.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The block behind both kinds of probe. The two check blocks are built first as local maps and
// then moved into the outer one. Neither check is required and they do not conflict, but both
// thresholds are required, so an empty probe block is refused.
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
  // Has to come before the map is moved into `block` below: afterwards `http_get` no longer holds
  // the attributes to describe.
  describe(http_get,
           {{"path", "The path asked for. Defaults to `/`."},
            {"port", "The port asked."},
            {"scheme",
             "`http` or `https`. Defaults to `http`. Sent upper-cased; the state keeps the "
             "configured spelling, and differences of letter case are not shown as changes."},
            {"http_headers", "Headers sent with the check, name to value."}});
  SchemaMap tcp_socket = {
      {"port", {.type = ValueType::kInt, .required = true, .validate = validatePort}}};
  describe(tcp_socket, {{"port", "The port connected to."}});
  // The delays and periods accept 0, while the thresholds start at 1, since a count of zero checks
  // in a row could not decide anything. The three timings have defaults (0, 10 and 60 seconds), so
  // a configuration may give the thresholds alone.
  SchemaMap block = {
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
  describe(block,
           {{"http_get", "An HTTP GET check."},
            {"tcp_socket", "A TCP connect check."},
            {"initial_delay_seconds",
             "Seconds after the start before the first check. Defaults to `0`."},
            {"timeout_seconds", "Seconds before a check counts as failed. Defaults to `10`."},
            {"period_seconds", "Seconds between checks. Defaults to `60`."},
            {"success_threshold", "Successes in a row that count as healthy."},
            {"failure_threshold", "Failures in a row that count as unhealthy."}});
  return block;
}

}  // namespace

// Wraps ProbeBlock as an attribute. The list is optional, so the required thresholds inside it
// matter only once a probe is written.
Schema resourceComputeWorkloadProbeSchema() {
  return {.type = ValueType::kList,
          .optional = true,
          .max_items = 1,
          .elem = Block(ProbeBlock()),
          .description =
              "A health check. A probe may have `http_get`, `tcp_socket`, both, or "
              "neither (thresholds only)."};
}

// Compares the two texts byte by byte after lower-casing both. "TCP" and "tcp" count as equal,
// "tcp" and "udp" do not. The path and the resource data play no part in the answer; they are
// there because the diff-suppression hook has this signature.
bool suppressCaseDifference(const std::string& /*path*/, const std::string& old_value,
                            const std::string& new_value, const tfsdk::ResourceData& /*d*/) {
  // Texts of different length cannot differ in case alone, as with "http" and "https". The test
  // also keeps the index below within both strings, and it lets a first value show as a change,
  // since an empty old value is shorter than "tcp".
  if (old_value.size() != new_value.size()) return false;
  for (size_t i = 0; i < old_value.size(); ++i) {
    // The cast is needed because std::tolower is undefined for negative arguments other than EOF,
    // and a plain char above 127 is negative on platforms where char is signed.
    if (std::tolower(static_cast<unsigned char>(old_value[i])) !=
        std::tolower(static_cast<unsigned char>(new_value[i]))) {
      return false;
    }
  }
  return true;
}

// The container block of workloads and instances. Variables are unique by `key` and ports by
// `name`, each within this one container; uniqueness of the container's own name needs the whole
// list and is checked in resourceComputeWorkloadContainerList. The elements of `command` are an
// ordered argument list, where repeats are legitimate, so it has no such check.
SchemaMap resourceComputeWorkloadContainer() {
  SchemaMap block = {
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
  describe(block,
           {{"name",
             "The container's name. Containers are matched by this name: two with the same `name` "
             "fail the plan."},
            {"image", "The image to run, such as `nginx:1.27`."},
            {"command",
             "The command to run in place of the image's entry point, one argument per element."},
            {"env", "Environment variables of the container."},
            {"port", "Ports the container listens on."},
            {"readiness_probe",
             "When the container is ready for traffic. A probe may have `http_get`, `tcp_socket`, "
             "both, or neither (thresholds only)."},
            {"liveness_probe",
             "When the container is restarted: after `failure_threshold` failed checks in a row."},
            {"resources", "What the container requests."},
            {"volume_mount", "Claimed volumes mounted into the container."}});
  return block;
}

// The virtual machine block. It shares ports, probes, resources and mounts with the container, so
// a change in those helpers alters both. It has no `command` or `env`; `user_data` is its own
// attribute for handing over start-up configuration.
SchemaMap resourceComputeWorkloadVirtualMachine() {
  SchemaMap block = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"image", {.type = ValueType::kString, .required = true, .validate = validateNotEmpty}},
      {"port", PortList()},
      {"liveness_probe", resourceComputeWorkloadProbeSchema()},
      {"readiness_probe", resourceComputeWorkloadProbeSchema()},
      {"resources", ResourcesList()},
      {"volume_mount", VolumeMountList()},
      {"user_data", {.type = ValueType::kString, .optional = true}},
  };
  describe(
      block,
      {{"name", "The virtual machine's name."},
       {"image", "The image to boot."},
       {"port", "Ports the virtual machine listens on."},
       {"liveness_probe",
        "When the virtual machine is restarted: after `failure_threshold` failed checks in a row."},
       {"readiness_probe", "When the virtual machine is ready for traffic."},
       {"resources", "What the virtual machine requests."},
       {"volume_mount", "Claimed volumes mounted into the virtual machine."},
       {"user_data", "Cloud-init user data, given as plain text and sent base64-encoded."}});
  return block;
}

// The limit of one item makes a check for unique names needless here, unlike in the container
// list. The conflict is declared on both sides by attribute name, so renaming either attribute
// means changing the other function as well.
Schema resourceComputeWorkloadVirtualMachineList() {
  return {.type = ValueType::kList,
          .optional = true,
          .max_items = 1,
          .conflicts_with = {"container"},
          .elem = Block(resourceComputeWorkloadVirtualMachine())};
}

// Containers may be many, hence the check on `name`. Both lists are optional, so these two schemas
// refuse a workload that has both kinds but not one that has neither.
Schema resourceComputeWorkloadContainerList() {
  return {.type = ValueType::kList,
          .optional = true,
          .conflicts_with = {"virtual_machine"},
          .elem = Block(resourceComputeWorkloadContainer()),
          .validate = validateUniqueKeys("name")};
}

// Where an instance runs. All thirteen attributes are optional, so a place for which the API knows
// only some of the names still fits.
SchemaMap resourceComputeLocation() {
  SchemaMap block;
  // The eleven text attributes have identical definitions, so they are made in a loop. A name
  // added here needs an entry in the `describe` call below as well.
  for (const char* name :
       {"name", "city", "city_code", "subdivision", "subdivision_code", "country", "country_code",
        "region", "region_code", "continent", "continent_code"}) {
    block[name] = {.type = ValueType::kString, .optional = true};
  }
  // The coordinates are numbers and so stay out of the loop. A stored 0 may be a real coordinate
  // or a missing one; the two cannot be told apart afterwards.
  block["latitude"] = {.type = ValueType::kFloat, .optional = true};
  block["longitude"] = {.type = ValueType::kFloat, .optional = true};
  describe(block, {
                      {"name", "The location's name."},
                      {"city", "Its city."},
                      {"city_code", "The city's code, such as `FRA`."},
                      {"subdivision", "Its country subdivision."},
                      {"subdivision_code", "The subdivision's code."},
                      {"country", "Its country."},
                      {"country_code", "The country's code, such as `DE`."},
                      {"region", "Its region."},
                      {"region_code", "The region's code, such as `EU-W`."},
                      {"continent", "Its continent."},
                      {"continent_code", "The continent's code, such as `EU`."},
                      {"latitude", "Its latitude, in degrees (0 when the API gives none)."},
                      {"longitude", "Its longitude, in degrees (0 when the API gives none)."},
                  });
  return block;
}

}  // namespace vastrel
