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

}  // namespace vastrel

#endif  // VASTREL_VALIDATION_H_
