/*
 * Walks values side by side with their schema to blank write-only attributes, fill them from the
 * configuration, or report them where the host does not accept them; a separate walk checks the
 * schemas themselves. The walks recurse through nested blocks. The functions that return a value
 * build a new one and leave their arguments untouched, and their public entry points first ask
 * HasWriteOnly, so a schema without such attributes gets its value back unchanged.
 */
#include "tfsdk/internal/write_only.h"

#include <utility>

#include "util/format.h"

namespace tfsdk {

namespace {

// Maps are accepted as well as objects, since both are read by member name. For other kinds, null
// and unknown included, the walks stop.
bool IsObject(const Value& v) {
  return v.kind() == Value::Kind::kObject || v.kind() == Value::Kind::kMap;
}

bool IsBlockList(const Schema& s) { return s.type == ValueType::kList && s.elem.block; }

Diagnostic ErrorAt(std::string summary, std::string detail, AttributePath path) {
  return Diagnostic{Diagnostic::Severity::kError, std::move(summary), std::move(detail),
                    std::move(path)};
}

// Takes the path by value, so sibling attributes can each extend the same parent path without
// disturbing it.
AttributePath Append(AttributePath p, const std::string& name) {
  p.push_back(PathStep{PathStep::Kind::kAttribute, name, 0});
  return p;
}

AttributePath AppendIndex(AttributePath p, size_t i) {
  p.push_back(PathStep{PathStep::Kind::kIndex, "", static_cast<int64_t>(i)});
  return p;
}

// `path` and `dotted` describe the same place, one for the diagnostic and one for its text. A
// write-only "secret" in the second "user" block is reported as "user.1.secret", with the path
// user, index 1, secret.
void CheckAllowed(const SchemaMap& block, const Value& obj, const AttributePath& path,
                  const std::string& dotted, Diagnostics* diags) {
  if (!IsObject(obj)) return;
  for (const auto& [name, s] : block) {
    const Value& v = obj.At(name);
    std::string where = dotted.empty() ? name : dotted + "." + name;
    // An unknown value is not null, so it counts as set and is reported too.
    if (s.write_only && !v.is_null()) {
      diags->push_back(ErrorAt(
          "Write-only attribute not supported",
          util::Format("The argument %q is write-only, and this version of Terraform does not "
                       "support write-only arguments. Use Terraform 1.11 or later, or leave it "
                       "unset.",
                       where),
          Append(path, name)));
      continue;
    }
    // A null or unknown list has no elements to visit and is passed over.
    if (IsBlockList(s) && v.kind() == Value::Kind::kList) {
      for (size_t i = 0; i < v.AsList().size(); ++i) {
        CheckAllowed(*s.elem.block, v.AsList()[i], AppendIndex(Append(path, name), i),
                     where + "." + std::to_string(i), diags);
      }
    }
  }
}

// There are no values here, so the dotted names carry no indexes: "user.secret", not
// "user.0.secret".
void CheckSchema(const std::string& type_name, const SchemaMap& block, const std::string& dotted,
                 Diagnostics* diags) {
  for (const auto& [name, s] : block) {
    std::string where = dotted.empty() ? name : dotted + "." + name;
    if (s.write_only) {
      // The first matching rule decides the wording, so an attribute that is both computed and
      // force-new yields one error, saying "computed".
      const char* fault = s.computed                                ? "computed"
                          : s.force_new                             ? "force-new"
                          : (s.default_value || s.default_from_env) ? "given a default"
                          : s.elem.block                            ? "a nested block"
                                                                    : nullptr;
      if (fault != nullptr) {
        // The diagnostic's path is empty because the error concerns the schema, not a place in a
        // configuration.
        diags->push_back(ErrorAt(
            "Invalid provider schema",
            util::Format("%s: the write-only attribute %q cannot be %s.", type_name, where, fault),
            {}));
      }
    }
    // Runs even when the block itself was just reported, so errors further down appear in the same
    // pass.
    if (s.elem.block) CheckSchema(type_name, *s.elem.block, where, diags);
  }
}

bool HasWriteOnly(const SchemaMap& schema) {
  for (const auto& [name, s] : schema) {
    if (s.write_only || (s.elem.block && HasWriteOnly(*s.elem.block))) return true;
  }
  return false;
}

Value NullWriteOnly(const SchemaMap& schema, const Value& v) {
  if (!IsObject(v)) return v;
  ValueMap out = v.AsMap();
  for (const auto& [name, s] : schema) {
    auto it = out.find(name);
    // Members absent from the value stay absent; null is not added for them.
    if (it == out.end()) continue;
    if (s.write_only) {
      it->second = Value();
    } else if (IsBlockList(s) && it->second.kind() == Value::Kind::kList) {
      ValueList elems;
      elems.reserve(it->second.AsList().size());
      // Elements that are not objects come back as they are, which keeps the list's length and
      // positions.
      for (const Value& e : it->second.AsList()) elems.push_back(NullWriteOnly(*s.elem.block, e));
      it->second = Value::List(std::move(elems));
    }
  }
  return Value::Object(std::move(out));
}

// Starts from a copy of the planned object and replaces only write-only members, at this level and
// inside matching block lists.
Value FromConfig(const SchemaMap& schema, const Value& planned, const Value& config) {
  if (!IsObject(planned) || !IsObject(config)) return planned;
  ValueMap out = planned.AsMap();
  for (const auto& [name, s] : schema) {
    const Value& c = config.At(name);
    if (s.write_only) {
      // Assigns even when `planned` lacks the member or the configuration's value is null, so the
      // configuration alone decides the result.
      out[name] = c;
      continue;
    }
    auto it = out.find(name);
    if (it == out.end() || !IsBlockList(s)) continue;
    const Value& p = it->second;
    // Elements pair up by index, which has meaning only for equal lengths. With two planned and
    // three configured elements, the planned list stays whole, its write-only members included.
    if (p.kind() != Value::Kind::kList || c.kind() != Value::Kind::kList ||
        p.AsList().size() != c.AsList().size()) {
      continue;
    }
    ValueList elems;
    elems.reserve(p.AsList().size());
    for (size_t i = 0; i < p.AsList().size(); ++i) {
      elems.push_back(FromConfig(*s.elem.block, p.AsList()[i], c.AsList()[i]));
    }
    // `p` refers to this same slot, so it is replaced only after the loop has finished reading it.
    it->second = Value::List(std::move(elems));
  }
  return Value::Object(std::move(out));
}

}  // namespace

// The shortcut also preserves the value's kind: NullWriteOnly would return a map as an object.
Value WithoutWriteOnly(const SchemaMap& schema, const Value& v) {
  return HasWriteOnly(schema) ? NullWriteOnly(schema, v) : v;
}

Value WithWriteOnlyFromConfig(const SchemaMap& schema, const Value& planned, const Value& config) {
  return HasWriteOnly(schema) ? FromConfig(schema, planned, config) : planned;
}

// Starts with an empty dotted prefix so top-level names get no leading dot. Errors are appended to
// what `diags` already holds.
void ValidateWriteOnlyAllowed(const SchemaMap& schema, const Value& config, bool allowed,
                              Diagnostics* diags) {
  if (allowed) return;
  CheckAllowed(schema, config, {}, "", diags);
}

// Resources are kept in a sorted map, so errors come in order of type name; an empty result means
// every resource schema passed.
Diagnostics ValidateWriteOnlySchemas(const Provider& p) {
  Diagnostics diags;
  for (const auto& [type_name, r] : p.resources) CheckSchema(type_name, r.schema, "", &diags);
  return diags;
}

}  // namespace tfsdk
