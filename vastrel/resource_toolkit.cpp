/*
 * Supplies the steps that resource callbacks share around an API call, and small builders for
 * their schemas. Failures pass through operationFailed, which gathers the object's name, ID, slug
 * and stack into an APICall and lets apiError word the message. The resource data's ID carries
 * state between the steps: goneOrFailed empties it to say that the object is gone, and readCreated
 * relies on that signal to tell a missing object from a successful read. Attribute writes go
 * through setAttribute, so that each failure names its attribute.
 */
#include "vastrel/resource_toolkit.h"

#include <memory>
#include <utility>

#include "util/format.h"
#include "vastrel/errors.h"

namespace vastrel {

using tfsdk::Schema;
using tfsdk::SchemaMap;
using tfsdk::ValueType;

// The cast is unchecked, so `meta` must hold a Config. The reference points into the object that
// `meta` shares, and stays valid only while some owner keeps that object alive.
const Config& configOf(const tfsdk::Meta& meta) {
  return *std::static_pointer_cast<const Config>(meta);
}

bool isNotFound(const util::Error& err) { return err.http_status() == 404; }

util::Error operationFailed(const ResourceNames& names, std::string_view verb,
                            const util::Error& err) {
  // With no resource data at hand, the object, ID, slug and stack are left unset in the call.
  return apiError({.verb = verb, .noun = names.noun, .resource_type = names.type}, err);
}

APICall apiCallOf(const ResourceNames& names, std::string_view verb, const tfsdk::ResourceData& d,
                  const Config& config) {
  APICall call{.verb = verb, .noun = names.noun, .resource_type = names.type};
  // Gives an empty string for a value that is not a string, so a type without a `name` or `slug`
  // string still gets a usable call.
  auto text = [&d](const char* attribute) {
    tfsdk::Value v = d.Get(attribute);
    return v.kind() == tfsdk::Value::Kind::kString ? v.AsString() : std::string();
  };
  call.object = text("name");
  call.id = d.Id();
  call.slug = text("slug");
  call.stack_id = config.StackID;
  // An access token takes precedence: when both kinds of credentials are configured, the error
  // text speaks of the token.
  call.credentials = config.AccessToken.empty() ? "client_id and client_secret" : "access_token";
  call.credential_hints = config.credentialHints;
  // The wrapper is set only when the type has a mapping, because calling an empty std::function
  // throws. It captures `names` and `d` by reference, hence the lifetime rule on the returned
  // call.
  if (names.field_path) {
    call.field_path = [&names, &d](std::string_view field) { return names.field_path(field, d); };
  }
  return call;
}

util::Error operationFailed(const ResourceNames& names, std::string_view verb,
                            const util::Error& err, const tfsdk::ResourceData& d,
                            const Config& config) {
  return apiError(apiCallOf(names, verb, d, config), err);
}

util::Status goneOrFailed(tfsdk::ResourceData& d, const Config& config, const ResourceNames& names,
                          std::string_view verb, const util::Error& err) {
  if (isNotFound(err)) {
    d.SetId("");
    return util::Status::Ok();
  }
  return operationFailed(names, verb, err, d, config);
}

util::Status readCreated(tfsdk::ResourceData& d, const tfsdk::Meta& meta,
                         const ResourceNames& names, const tfsdk::CrudFunc& read,
                         const std::function<util::Status(tfsdk::ResourceData&)>& from_answer) {
  // Saved before the read, which may clear the ID on a 404 and would otherwise lose the only
  // handle on the new object.
  std::string id = d.Id();
  util::Status st = read(d, meta);
  if (!st.ok()) {
    if (!from_answer) return st;
    d.SetId(id);
    // The read's error is returned here, not the one from `from_answer`, since the failed read is
    // the root cause.
    if (!from_answer(d).ok()) return st;
    d.AddWarning(util::Format("%s created, but not read back", names.noun),
                 util::Format("The %s %s was created, but reading it back failed: %s. Its state "
                              "holds what the create answered; the next refresh completes it.",
                              names.noun, id, st.error().message()));
    return util::Status::Ok();
  }
  // A read that succeeds but leaves the ID empty has found the object gone; a kept ID means the
  // state is complete.
  if (!d.Id().empty()) return util::Status::Ok();
  d.SetId(id);
  return util::Error(util::Format(
      "failed to create %s: it was created with ID %s but then not found when read back",
      names.noun, id));
}

util::Error missingRecord(const ResourceNames& names, std::string_view verb, bool id) {
  return util::Error(util::Format("failed to %s %s: the response carries no %s%s", verb, names.noun,
                                  names.record, id ? " ID" : ""));
}

util::Result<std::vector<tfsdk::ResourceData>> importByID(tfsdk::ResourceData& d,
                                                          const tfsdk::Meta& /*meta*/) {
  return std::vector<tfsdk::ResourceData>{d};
}

util::Status setAttribute(tfsdk::ResourceData& d, const char* attribute,
                          const tfsdk::Value& value) {
  util::Status s = d.Set(attribute, value);
  // The doubled percent sign survives this Format as a single one: for `slug` it yields "Error
  // setting slug: %v", whose %v Wrap then fills with the cause.
  if (!s.ok()) return util::Wrap(util::Format("Error setting %s: %%v", attribute), s.error());
  return s;
}

util::Status writeAttributes(tfsdk::ResourceData& d, std::initializer_list<AttributeWrite> writes) {
  for (const AttributeWrite& write : writes) {
    UTIL_RETURN_IF_ERROR(setAttribute(d, write.attribute, write.value()));
  }
  return util::Status::Ok();
}

Schema stringSchema() { return {.type = ValueType::kString}; }

Schema optionalStringMapSchema() {
  return {.type = ValueType::kMap, .optional = true, .elem = tfsdk::ScalarElem(stringSchema())};
}

Schema stringListSchema(bool required, int min_items) {
  // Exactly one of the two flags is set, both derived from `required`; `min_items` is passed on in
  // either case.
  return {.type = ValueType::kList,
          .required = required,
          .optional = !required,
          .min_items = min_items,
          .elem = tfsdk::ScalarElem(stringSchema())};
}

Schema singleBlockSchema(SchemaMap block) {
  return {.type = ValueType::kList,
          .optional = true,
          .max_items = 1,
          .elem = tfsdk::Block(std::move(block))};
}

SchemaMap matchExpressionBlock() {
  SchemaMap block = {
      {"key", {.type = ValueType::kString, .required = true}},
      {"operator", {.type = ValueType::kString, .required = true}},
      {"values", stringListSchema(/*required=*/true, /*min_items=*/1)},
  };
  describe(block, {
                      {"key", "The label or attribute tested."},
                      {"operator", "The relation, such as `In` or `NotIn`."},
                      {"values", "The operand values; at least one."},
                  });
  return block;
}

void describe(SchemaMap& block, const std::map<std::string, std::string>& texts) {
  for (const auto& [name, text] : texts) {
    auto it = block.find(name);
    // Names that the block lacks are skipped silently, so a misspelt one leaves its attribute
    // undescribed. An existing description is overwritten, which lets callers reword `key` from
    // matchExpressionBlock.
    if (it != block.end()) it->second.description = text;
  }
}

// Takes the schema by value, so a caller's own copy keeps its description.
tfsdk::Schema described(tfsdk::Schema s, std::string text) {
  s.description = std::move(text);
  return s;
}

}  // namespace vastrel
