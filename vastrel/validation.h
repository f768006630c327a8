// Validation hooks of the provider's attributes.
#ifndef VASTREL_VALIDATION_H_
#define VASTREL_VALIDATION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tfsdk/diagnostics.h"
#include "tfsdk/schema.h"
#include "tfsdk/value.h"

namespace vastrel {

// Accepts an IPv4 or IPv6 block in CIDR notation (bits after the prefix allowed). Never warns;
// otherwise reports one error "could not parse '<value>' as a valid CIDR: invalid CIDR address:
// <value>". A null or unknown value is not checked. Meant for string attributes; `key` is the
// attribute's name.
tfsdk::ValidateResult validateSubnet(const tfsdk::Value& value, const std::string& key);

// Accepts a whole number that fits a 32-bit signed integer, the API's width for it: a wider one
// would reach the API wrapped round and come back as another number. Never warns; otherwise
// reports one error "expected <key> to be in the range (-2147483648 - 2147483647), got <value>".
// A null or unknown value is not checked. Meant for integer attributes.
tfsdk::ValidateResult validateInt32(const tfsdk::Value& value, const std::string& key);

// Accepts a whole number from `min` to `max`. Never warns; otherwise one error "expected <key> to
// be in the range (<min> - <max>), got <value>" (a fraction or a number beyond 64 bits included). A
// null or unknown value is not checked. Meant for integer attributes.
tfsdk::ValidateFunc validateIntBetween(int64_t min, int64_t max);

// validateIntBetween(1, 65535): a TCP or UDP port.
tfsdk::ValidateResult validatePort(const tfsdk::Value& value, const std::string& key);

// Accepts a text that is not empty (the API takes an empty text as none). Never warns; otherwise
// one error "expected <key> to not be an empty string". Null and unknown are not checked.
tfsdk::ValidateResult validateNotEmpty(const tfsdk::Value& value, const std::string& key);

// Accepts exactly one of `values` (letter case counts: the API compares exactly), and the empty
// text when `empty_ok` (for a field the API takes empty as not given). Never warns; otherwise one
// error "expected <key> to be one of "A", "B", got "<value>"". Null and unknown are not checked.
tfsdk::ValidateFunc validateOneOf(std::vector<std::string> values, bool empty_ok = false);

// Accepts a port as text: a decimal port from 1 to 65535, or two of them joined by "-" with the
// first not above the second ("8000-8080"). Never warns; otherwise one error "expected <key> to
// be a port (1 - 65535) or a range of ports such as "8000-8080", got "<value>"".
tfsdk::ValidateResult validatePortText(const tfsdk::Value& value, const std::string& key);

// For a map whose keys the API knows a fixed set of (and drops the others): accepts only those
// keys. Never warns; otherwise one error per other key, on that entry: "expected the keys of <key>
// to be "cpu" or "memory", got "<entry key>"". Unknown maps are not checked.
tfsdk::ValidateFunc validateMapKeys(std::vector<std::string> keys);

// For a list of blocks that the API keeps as a map keyed by `key_attr` (containers, ports,
// variables, targets, metrics): accepts a list in which no two elements hold the same known text
// there. The API would keep one entry of two such blocks, so the other could never be stored and
// the plan would never settle. Never warns; otherwise reports one error per repeat "<key>:
// elements <i> and <j> both have <key_attr> "<text>"; each <key_attr> must be unique within the
// list", on the later element's name attribute. Null and unknown names are not checked.
tfsdk::ValidateFunc validateUniqueKeys(std::string key_attr);

// A mistake of a configuration that spans attributes: the path of the attribute to show, and the
// message.
struct ConfigProblem {
  tfsdk::AttributePath path{};
  std::string message{};
};

// The mistakes of a workload's configuration (or planned value) that no single attribute shows;
// values that are null or unknown are not checked:
// - neither container nor virtual_machine: "a workload needs a container block or a
//   virtual_machine block", on the resource;
// - a target's min_replicas above its max_replicas (when max_replicas is above 0):
//   "target.<i>.min_replicas (<n>) must not be greater than max_replicas (<m>)", on min_replicas;
// - a volume_mount whose slug names no volume_claim of the workload (by the claim's slug, or by its
//   name where it has no slug): "<path>.slug: no volume_claim has the slug "<slug>"", on the slug.
std::vector<ConfigProblem> workloadConfigProblems(const tfsdk::Value& config);

// The problems as error diagnostics (summary the message, on the path).
void addConfigProblems(const std::vector<ConfigProblem>& problems, tfsdk::Diagnostics* diags);

}  // namespace vastrel

#endif  // VASTREL_VALIDATION_H_
