/*
 * Builds diagnostics and attribute paths for the engine, and turns the failures and warnings of
 * provider callbacks into diagnostics with secrets masked. SecretsOf gathers the texts that
 * AddCallbackError and AddCallbackWarnings take; these widen them to their JSON-quoted forms,
 * mask, log, and then append to the caller's diagnostics. The end of the file builds the type
 * record of a resource, from a copy of its schema that has an `id` attribute.
 */
#include "tfsdk/internal/engine_support.h"

#include <string_view>

#include "tfsdk/internal/host_type.h"
#include "util/log.h"

namespace tfsdk {

namespace engine_internal {

Diagnostic Error(std::string summary, std::string detail, std::optional<AttributePath> path) {
  return Diagnostic{Diagnostic::Severity::kError, std::move(summary), std::move(detail),
                    std::move(path)};
}

Diagnostic Warning(std::string summary, std::optional<AttributePath> path) {
  return Diagnostic{Diagnostic::Severity::kWarning, std::move(summary), "", std::move(path)};
}

// Works on a copy, as do the two functions below, so one parent path can be extended for each of
// its children in turn.
AttributePath Append(const AttributePath& p, std::string name) {
  AttributePath out = p;
  out.push_back(PathStep{PathStep::Kind::kAttribute, std::move(name), 0});
  return out;
}

AttributePath AppendIndex(const AttributePath& p, size_t i) {
  AttributePath out = p;
  out.push_back(PathStep{PathStep::Kind::kIndex, "", static_cast<int64_t>(i)});
  return out;
}

AttributePath AppendKey(const AttributePath& p, std::string key) {
  AttributePath out = p;
  out.push_back(PathStep{PathStep::Kind::kMapKey, std::move(key), 0});
  return out;
}

// An empty prefix stands for the root block: "a" stays "a", while "b" under "block.0" becomes
// "block.0.b".
std::string Dotted(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "." + name;
}

// An attribute that is computed and also optional does not count, since the configuration may set
// it.
bool ComputedOnly(const Schema& s) { return s.computed && !s.optional && !s.required; }

namespace {

// What stands for a masked text, in the host's own words for a sensitive value.
constexpr std::string_view kSensitiveMask = "(sensitive value)";

// The longest error text shown: an API answer may carry a message of megabytes.
constexpr size_t kMaxErrorBytes = size_t{16} << 10;

// `secrets` and the forms in which a JSON text quotes each of them, as a refusal that quotes the
// request's body shows them.
std::vector<std::string> WithQuotedForms(const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  for (const std::string& secret : secrets) {
    std::vector<std::string> forms = util::JsonQuotedForms(secret);
    out.insert(out.end(), forms.begin(), forms.end());
  }
  return out;
}

}  // namespace

namespace {

// `text` with every text of `masked` masked, cut at kMaxErrorBytes.
std::string Shown(const std::string& text, const std::vector<std::string>& masked) {
  // Masking must come before the cut: a secret lying across the limit would lose its tail, no
  // longer match, and leave its head in the message.
  std::string message = util::MaskOccurrences(text, masked, kSensitiveMask);
  if (message.size() > kMaxErrorBytes) {
    // A masked message of 20000 bytes keeps its first 16384 and says that 3616 more are not shown.
    size_t left_out = message.size() - kMaxErrorBytes;
    message.resize(kMaxErrorBytes);
    message += util::Format(" [... %d more bytes not shown]", left_out);
  }
  return message;
}

}  // namespace

void AddCallbackError(const char* op, const util::Status& st,
                      const std::vector<std::string>& secrets, Diagnostics* diags) {
  const std::vector<std::string> masked = WithQuotedForms(secrets);
  std::string message = Shown(st.error().message(), masked);
  util::LogError(util::Format("%s failed: %s", op, message));
  // A callback that attached a report has that shown instead of the plain message. Its texts are
  // strings of their own, so they are masked and cut separately.
  if (const ErrorReport* report = st.error().detail<ErrorReport>()) {
    diags->push_back(
        Error(Shown(report->summary, masked), Shown(report->detail, masked), report->attribute));
    return;
  }
  diags->push_back(Error(std::move(message)));
}

void AddCallbackWarnings(const char* op, const ResourceData& d,
                         const std::vector<std::string>& secrets, Diagnostics* diags) {
  for (const ResourceData::Warning& w : d.warnings()) {
    std::string detail = util::MaskOccurrences(w.detail, WithQuotedForms(secrets), kSensitiveMask);
    // Logged before the push below, which moves `detail` away.
    util::LogWarning(util::Format("%s: %s: %s", op, w.summary, detail));
    diags->push_back(Diagnostic{.severity = Diagnostic::Severity::kWarning,
                                .summary = w.summary,
                                .detail = std::move(detail)});
  }
}

std::vector<std::string> SecretsOf(const SchemaMap& block,
                                   std::initializer_list<const Value*> values,
                                   const SecretTexts& more) {
  // `more` may be unset, so it is tested before the call.
  std::vector<std::string> out = more ? more() : std::vector<std::string>();
  for (const Value* v : values) {
    std::vector<std::string> texts = SensitiveTexts(block, *v);
    out.insert(out.end(), texts.begin(), texts.end());
  }
  return out;
}

}  // namespace engine_internal

using engine_internal::Error;

Diagnostic UnknownResourceTypeDiagnostic(const std::string& type_name) {
  return Error("Unknown resource type",
               util::Format("The provider does not offer the resource type %q.", type_name));
}

// `type` is built from `schema`, so `schema` must stay declared ahead of it. Only the address of
// `r` is kept: `r` must outlive this object.
ResourceType::ResourceType(const Resource& r)
    : resource(&r), schema(ResourceSchemaWithId(r)), type(ObjectTypeOfBlock(*schema)) {}

std::shared_ptr<const SchemaMap> ResourceSchemaWithId(const Resource& r) {
  auto schema = std::make_shared<SchemaMap>(r.schema);
  // The id goes into the copy, so the provider's own schema stays as declared; emplace leaves an
  // `id` already there untouched.
  schema->emplace("id", IdSchema());
  return schema;
}

}  // namespace tfsdk
