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

}  // namespace vastrel

#endif  // VASTREL_VALIDATION_H_
