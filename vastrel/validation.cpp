/*
 * Checks an attribute's text with the CIDR parser and turns a failure into one validation error.
 */
#include "vastrel/validation.h"

#include "util/cidr.h"
#include "util/format.h"

namespace vastrel {

tfsdk::ValidateResult validateSubnet(const tfsdk::Value& value, const std::string& /*key*/) {
  tfsdk::ValidateResult result;
  if (value.is_null() || value.is_unknown()) return result;  // nothing to check until known
  const std::string& text = value.AsString();
  auto cidr = util::ParseCidr(text);
  if (!cidr.ok()) {
    util::Error err(util::Format("could not parse '%v' as a valid CIDR: %v", text, cidr.error()),
                    util::ErrorKind::kValidation);
    // The message holds the parser's text; the cause keeps the error object too. It is set before
    // `err` is moved into the result.
    err.set_cause(cidr.error());
    result.errors.push_back(std::move(err));
  }
  return result;
}

}  // namespace vastrel
