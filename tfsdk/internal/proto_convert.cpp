/*
 * Translates schemas, attribute paths, diagnostics and values between the engine's structs and the
 * generated protocol messages. Schemas are walked recursively into blocks and attributes, while
 * values go to the msgpack or state JSON codec together with the HostType that says how to read
 * them. The functions keep no state between calls. Converting a schema, path or diagnostic reports
 * no error; converting a value hands the codec's error back to the caller.
 */
#include "tfsdk/internal/proto_convert.h"

#include <utility>

#include "tfsdk/internal/msgpack.h"
#include "tfsdk/internal/state_json.h"
#include "util/utf8.h"

namespace tfsdk {
namespace {

// `resource`: attributes with a default are declared computed, since the plan of a resource
// holds the default where the configuration leaves them out, and the host lets only computed
// attributes be planned with a value the configuration does not give.
void Describe(const std::string& text, tfplugin5::Schema::Block* block) {
  // An empty text leaves both fields unset, so a block without a description carries no
  // description kind either.
  if (text.empty()) return;
  block->set_description(text);
  block->set_description_kind(tfplugin5::StringKind::MARKDOWN);
}

void Describe(const std::string& text, tfplugin5::Schema::Attribute* attr) {
  if (text.empty()) return;
  attr->set_description(text);
  attr->set_description_kind(tfplugin5::StringKind::MARKDOWN);
}

// Recurses once per nested block, writing straight into the caller's message. Only the outermost
// call can add the id, since the recursive call passes with_id as false; `resource` is handed down
// unchanged, so defaults inside nested blocks are treated like those at the top.
void FillBlock(const SchemaMap& schema, bool with_id, bool resource, const std::string& id_text,
               tfplugin5::Schema::Block* block) {
  // A schema that declares its own "id" wins; adding the implicit one as well would put two
  // attributes of the same name into the block.
  if (with_id && schema.find("id") == schema.end()) {
    auto* id = block->add_attributes();
    id->set_name("id");
    id->set_type(HostType::String()->ToJSON());
    id->set_computed(true);
    Describe(id_text, id);
  }
  for (const auto& [name, s] : schema) {
    if (IsHostBlock(s)) {
      auto* nb = block->add_block_types();
      nb->set_type_name(name);
      nb->set_nesting(tfplugin5::Schema::NestedBlock::LIST);
      int64_t min_items = s.min_items;
      // Required with min_items 0 gives 1; required with min_items 3 stays at 3.
      if (s.required && min_items < 1) min_items = 1;
      nb->set_min_items(min_items);
      nb->set_max_items(s.max_items);
      // elem.block is dereferenced unchecked, so IsHostBlock must hold only for fields that have
      // it set.
      FillBlock(*s.elem.block, /*with_id=*/false, resource, "", nb->mutable_block());
      Describe(s.description, nb->mutable_block());
      continue;
    }
    auto* attr = block->add_attributes();
    attr->set_name(name);
    attr->set_type(HostTypeOf(s)->ToJSON());
    attr->set_required(s.required);
    attr->set_optional(s.optional);
    attr->set_computed(s.computed ||
                       (resource && (s.default_value.has_value() || s.default_from_env)));
    attr->set_sensitive(s.sensitive);
    attr->set_write_only(s.write_only);
    Describe(s.description, attr);
  }
}

}  // namespace

// with_id doubles as FillBlock's `resource` flag: a caller that asks for the id also gets
// attributes with defaults declared computed, and one that does not gets neither.
tfplugin5::Schema ToProtoSchema(const SchemaMap& schema, int64_t version, bool with_id,
                                const SchemaTexts& texts) {
  tfplugin5::Schema out;
  out.set_version(version);
  FillBlock(schema, with_id, /*resource=*/with_id, texts.id_description, out.mutable_block());
  Describe(texts.description, out.mutable_block());
  return out;
}

tfplugin5::AttributePath ToProtoPath(const AttributePath& path) {
  tfplugin5::AttributePath out;
  for (const PathStep& step : path) {
    auto* s = out.add_steps();
    switch (step.kind) {
      case PathStep::Kind::kAttribute:
        s->set_attribute_name(step.name);
        break;
      case PathStep::Kind::kMapKey:
        s->set_element_key_string(step.name);
        break;
      case PathStep::Kind::kIndex:
        s->set_element_key_int(step.index);
        break;
    }
  }
  return out;
}

AttributePath FromProtoPath(const tfplugin5::AttributePath& path) {
  AttributePath out;
  for (const auto& s : path.steps()) {
    PathStep step;
    switch (s.selector_case()) {
      case tfplugin5::AttributePath::Step::kAttributeName:
        step.kind = PathStep::Kind::kAttribute;
        step.name = s.attribute_name();
        break;
      case tfplugin5::AttributePath::Step::kElementKeyString:
        step.kind = PathStep::Kind::kMapKey;
        step.name = s.element_key_string();
        break;
      case tfplugin5::AttributePath::Step::kElementKeyInt:
        step.kind = PathStep::Kind::kIndex;
        step.index = s.element_key_int();
        break;
      case tfplugin5::AttributePath::Step::SELECTOR_NOT_SET:
        // Continues the outer loop, skipping the push_back; a break here would append a
        // default-constructed step to the path.
        continue;
    }
    out.push_back(std::move(step));
  }
  return out;
}

// Appends to `out` without clearing it, so several calls can gather into one response.
void AppendDiagnostics(const Diagnostics& diags,
                       google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* out) {
  for (const Diagnostic& d : diags) {
    auto* pd = out->Add();
    pd->set_severity(d.severity == Diagnostic::Severity::kError ? tfplugin5::Diagnostic::ERROR
                                                                : tfplugin5::Diagnostic::WARNING);
    pd->set_summary(util::ValidUtf8(d.summary));
    pd->set_detail(util::ValidUtf8(d.detail));
    // An empty path is treated like a missing one: the attribute field stays unset.
    if (d.attribute && !d.attribute->empty()) *pd->mutable_attribute() = ToProtoPath(*d.attribute);
  }
}

}  // namespace tfsdk

namespace tfsdk {

util::Result<Value> DecodeDynamicValue(const tfplugin5::DynamicValue& dv, const HostType& type) {
  // An encoded null still takes one msgpack byte, so an empty field means that the form was not
  // sent.
  if (!dv.msgpack().empty()) return DecodeMsgpack(dv.msgpack(), type);
  if (!dv.json().empty()) return DecodeStateJSON(dv.json(), type);
  return Value();
}

// On failure `out` is left untouched, because the bytes are set only after the whole value has
// been encoded.
util::Status EncodeDynamicValue(const Value& value, const HostType& type,
                                tfplugin5::DynamicValue* out) {
  auto bytes = EncodeMsgpack(value, type);
  if (!bytes.ok()) return bytes.error();
  out->set_msgpack(std::move(*bytes));
  return util::Status::Ok();
}

// Unlike DecodeDynamicValue, empty JSON is not taken as null here: it goes to the parser, which
// reports an error.
util::Result<Value> DecodeRawState(const tfplugin5::RawState& raw, const HostType& type) {
  return DecodeStateJSON(raw.json(), type);
}

}  // namespace tfsdk
