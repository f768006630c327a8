// Validation hooks of the provider's attributes.
#ifndef VASTREL_VALIDATION_H_
#define VASTREL_VALIDATION_H_

#include <string>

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

// For a list of blocks that the API keeps as a map keyed by `key_attr` (containers, ports,
// variables, targets, metrics): accepts a list in which no two elements hold the same known text
// there. The API would keep one entry of two such blocks, so the other could never be stored and
// the plan would never settle. Never warns; otherwise reports one error per repeat "<key>:
// elements <i> and <j> both have <key_attr> "<text>"; each <key_attr> must be unique within the
// list". Null and unknown names are not checked.
tfsdk::ValidateFunc validateUniqueKeys(std::string key_attr);

}  // namespace vastrel

#endif  // VASTREL_VALIDATION_H_
