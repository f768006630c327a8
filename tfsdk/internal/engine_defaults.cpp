/*
 * Works out default values and fills them into a provider's configuration. DefaultOf settles one
 * attribute and is also used by the planner; WithDefaults applies it to each null attribute and
 * descends into the elements of blocks. A default that cannot be parsed becomes an error at the
 * attribute's path, and the attribute stays null.
 */
#include <cerrno>
#include <cstdlib>

#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/engine_support.h"
#include "tfsdk/internal/host_type.h"

namespace tfsdk {

using engine_internal::Append;
using engine_internal::AppendIndex;
using engine_internal::DefaultOf;
using engine_internal::Error;

namespace {

util::Result<Value> ParseEnvText(const Schema& s, const std::string& text) {
  switch (s.type) {
    case ValueType::kString:
      return Value::String(text);
    case ValueType::kInt: {
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it on success, so a leftover value would
      // make a good number fail.
      errno = 0;
      long long n = std::strtoll(text.c_str(), &end, 10);
      // The whole text must be a number: "12x" leaves end at the x, and a text without digits
      // leaves it at the start.
      if (errno != 0 || end == text.c_str() || *end != '\0') break;
      return Value::Int(n);
    }
    case ValueType::kFloat: {
      char* end = nullptr;
      double d = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0') break;
      return Value::Float(d);
    }
    case ValueType::kBool:
      if (text == "true" || text == "1") return Value::Bool(true);
      if (text == "false" || text == "0") return Value::Bool(false);
      break;
    default:
      break;
  }
  return util::Error(util::Format("%q is not a valid value of this attribute's type", text),
                     util::ErrorKind::kInvalidArgument);
}

}  // namespace

namespace engine_internal {

// The order is the environment variable, its fallback text, default_value, then null. A variable
// set to the empty string counts as unset. Text that does not parse is an error and does not fall
// through to default_value.
util::Result<Value> DefaultOf(const Schema& s) {
  if (s.default_from_env) {
    const char* env = std::getenv(s.default_from_env->variable.c_str());
    std::string text = (env != nullptr && *env != '\0') ? env : s.default_from_env->fallback;
    if (!text.empty()) {
      auto v = ParseEnvText(s, text);
      if (!v.ok()) {
        // The doubled percent sign comes out of Format as %v, which is where Wrap puts the cause.
        return util::Wrap(util::Format("default for %s: %%v", s.default_from_env->variable),
                          v.error());
      }
      return v;
    }
  }
  if (s.default_value) return *s.default_value;
  return Value();
}

}  // namespace engine_internal

namespace {

Value WithDefaults(const SchemaMap& block, const Value& obj, const AttributePath& path,
                   Diagnostics* diags) {
  if (obj.is_null() || obj.is_unknown()) return obj;
  ValueMap out = obj.AsMap();
  for (const auto& [name, s] : block) {
    // Indexing adds a missing attribute as null, so the result has an entry for each attribute of
    // the block.
    Value& v = out[name];
    if (v.is_null()) {
      auto d = DefaultOf(s);
      if (!d.ok()) {
        diags->push_back(Error(d.error().message(), "", Append(path, name)));
      } else {
        v = *d;
      }
    } else if (IsHostBlock(s) && v.kind() == Value::Kind::kList) {
      ValueList elems;
      for (size_t i = 0; i < v.AsList().size(); ++i) {
        elems.push_back(
            WithDefaults(*s.elem.block, v.AsList()[i], AppendIndex(Append(path, name), i), diags));
      }
      v = Value::List(std::move(elems));
    }
  }
  return Value::Object(std::move(out));
}

}  // namespace

Value PrepareProviderConfig(const Provider& p, const Value& config, Diagnostics* diags) {
  // A null configuration still has to receive defaults, and WithDefaults would return null
  // unchanged.
  Value base = config.is_null() ? Value::Object({}) : config;
  return WithDefaults(p.schema, base, {}, diags);
}

}  // namespace tfsdk
