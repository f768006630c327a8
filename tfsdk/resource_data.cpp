/*
 * Resolves dotted paths against schema and value together, and overlays what a callback writes on
 * the planned or prior object. A read splits the path, finds the top-level schema, picks the
 * source value, walks down with Resolve, and then derives the shaped value and the "is set" flag
 * from the same Target. Writes go to written_ under top-level names, and the ID to id_, so prior_
 * and planned_ keep their constructed values. State() merges these layers into the final object.
 */
#include "tfsdk/resource_data.h"

#include <charconv>
#include <vector>

#include "util/format.h"

namespace tfsdk {

namespace {

// Yields at least one segment, even for an empty path, so callers may use segs[0] unchecked. Empty
// segments are kept: "a..b" gives "a", "" and "b". The views point into `path`, which must outlive
// them.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

// The whole segment has to be a number: "1x" leaves text unread, "-1" is refused for an unsigned
// type, and a number too large for size_t sets an error code.
bool ParseIndex(std::string_view s, size_t* out) {
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Where a path ends: an attribute (or list/map element) of `schema`, a nested block element of
// `block`, or a count.
struct Target {
  enum class Kind { kInvalid, kAttribute, kBlockElem, kCount };
  Kind kind = Kind::kInvalid;
  // Set for kAttribute only, as `block` is for kBlockElem only. Both are borrowed pointers, not
  // owned.
  const Schema* schema = nullptr;
  const SchemaMap* block = nullptr;
  Value raw;  // the value found there (null when absent)
};

// Walks `path` from the top-level value `top` of attribute `schema`.
Target Resolve(const Schema& schema, Value top, const std::vector<std::string_view>& segs) {
  // Segment 0 was already used to find `schema` and `top`, so the walk starts at 1. For
  // "container.0.name" the target goes from the list attribute to a block element at "0", then to
  // the attribute "name".
  Target t{Target::Kind::kAttribute, &schema, nullptr, std::move(top)};
  for (size_t i = 1; i < segs.size(); ++i) {
    std::string_view seg = segs[i];
    if (t.kind == Target::Kind::kBlockElem) {
      auto it = t.block->find(std::string(seg));
      if (it == t.block->end()) return Target{};
      // Copied out before `t` is overwritten, because t.raw holds the object it comes from.
      Value next = t.raw.At(seg);
      t = Target{Target::Kind::kAttribute, &it->second, nullptr, std::move(next)};
      continue;
    }
    // Only a count can reach this: nothing lies below one, so "container.#.x" is invalid.
    if (t.kind != Target::Kind::kAttribute) return Target{};
    const Schema& s = *t.schema;
    if (s.type == ValueType::kList) {
      if (seg == "#") {
        t = Target{Target::Kind::kCount, nullptr, nullptr,
                   Value::Int(static_cast<int64_t>(t.raw.AsList().size()))};
        continue;
      }
      size_t index = 0;
      if (!ParseIndex(seg, &index)) return Target{};
      Value next = t.raw.At(index);
      if (s.elem.block) {
        t = Target{Target::Kind::kBlockElem, nullptr, s.elem.block.get(), std::move(next)};
      } else {
        t = Target{Target::Kind::kAttribute, &ScalarElemOf(s), nullptr, std::move(next)};
      }
    } else if (s.type == ValueType::kMap) {
      // "%" is the count only as the last segment; "labels.%.x" looks up the key "%.x" instead.
      if (seg == "%" && i + 1 == segs.size()) {
        t = Target{Target::Kind::kCount, nullptr, nullptr,
                   Value::Int(static_cast<int64_t>(t.raw.AsMap().size()))};
        continue;
      }
      // A map key may itself hold dots: the rest of the path is the key.
      std::string key(seg);
      // For "labels.a.b" this rejoins "a" and "b" into the key "a.b". No segments remain
      // afterwards, so both branches below return instead of looping.
      for (size_t j = i + 1; j < segs.size(); ++j) {
        key += ".";
        key += segs[j];
      }
      Value next = t.raw.At(key);
      if (s.elem.block) {
        return Target{Target::Kind::kBlockElem, nullptr, s.elem.block.get(), std::move(next)};
      }
      return Target{Target::Kind::kAttribute, &ScalarElemOf(s), nullptr, std::move(next)};
    } else {
      // Scalars have no members, so a path such as "name.x" is invalid when "name" is a string.
      return Target{};
    }
  }
  return t;
}

// Turns the raw value into what callbacks see, using the schema or block found by Resolve. A count
// is already an integer and passes through; an invalid target gives null.
Value Shaped(const Target& t) {
  switch (t.kind) {
    case Target::Kind::kInvalid:
      return Value();
    case Target::Kind::kAttribute:
      return Normalize(*t.schema, t.raw);
    case Target::Kind::kBlockElem:
      return NormalizeObject(*t.block, t.raw);
    case Target::Kind::kCount:
      return t.raw;
  }
  return Value();
}

// Judges the raw value, since shaping would hide whether it was null or unknown. A block element
// is set once one of its attributes is non-zero; an element with only zero values counts as unset,
// as does a count of 0.
bool IsSet(const Target& t) {
  if (t.raw.is_null() || t.raw.is_unknown()) return false;
  switch (t.kind) {
    case Target::Kind::kInvalid:
      return false;
    case Target::Kind::kAttribute:
      return !IsZeroValue(*t.schema, t.raw);
    case Target::Kind::kBlockElem:
      for (const auto& [k, s] : *t.block) {
        if (!IsZeroValue(s, t.raw.At(k))) return true;
      }
      return false;
    case Target::Kind::kCount:
      return t.raw.AsInt() != 0;
  }
  return false;
}

}  // namespace

// The schema is dereferenced without a check, so it must not be null. Sharing ownership keeps the
// schema pointers used during lookups valid.
ResourceData::ResourceData(std::shared_ptr<const SchemaMap> schema, Value prior, Value planned)
    : schema_(std::move(schema)), prior_(std::move(prior)), planned_(std::move(planned)) {}

namespace {

// An "id" declared in the schema takes precedence over the implicit one. Null means there is no
// such attribute.
const Schema* TopSchema(const SchemaMap& schema, std::string_view name) {
  auto it = schema.find(std::string(name));
  if (it != schema.end()) return &it->second;
  if (name == "id") return &IdSchema();
  return nullptr;
}

}  // namespace

Value ResourceData::Get(std::string_view path) const { return GetOk(path).first; }

std::pair<Value, bool> ResourceData::GetOk(std::string_view path) const {
  std::vector<std::string_view> segs = SplitPath(path);
  const Schema* top = TopSchema(*schema_, segs[0]);
  if (!top) return {Value(), false};
  Value raw;
  // Goes through Id() so that an ID given to SetId is visible to reads.
  if (segs.size() == 1 && segs[0] == "id") {
    raw = Value::String(Id());
  } else if (auto it = written_.find(std::string(segs[0])); it != written_.end()) {
    // A written attribute replaces the old one whole: after Set on "container", "container.1.name"
    // looks only in the written list.
    raw = it->second;
  } else {
    // The choice is made for the whole object, not per attribute: when a planned object exists, a
    // null member in it does not fall back to the prior value.
    raw = (planned_.is_null() ? prior_ : planned_).At(segs[0]);
  }
  Target t = Resolve(*top, std::move(raw), segs);
  return {Shaped(t), IsSet(t)};
}

// `key` is looked up as a whole name and not split, so "container.0" does not address an element.
util::Status ResourceData::Set(std::string_view key, const Value& value) {
  const Schema* s = TopSchema(*schema_, key);
  if (!s) {
    return util::Error(util::Format("invalid address to set: %q", key),
                       util::ErrorKind::kInvalidArgument);
  }
  // Conversion comes before any store, so a value that does not fit leaves earlier writes in
  // place.
  auto conformed = ConformValue(std::string(key), *s, value);
  if (!conformed.ok()) return conformed.error();
  // The ID is kept in id_ rather than written_, so Set("id", ...) and SetId have the same effect
  // on Id() and State().
  if (key == "id") {
    SetId(conformed->AsString());
    return util::Status::Ok();
  }
  written_[std::string(key)] = std::move(*conformed);
  return util::Status::Ok();
}

void ResourceData::SetId(std::string id) { id_ = std::move(id); }

// An empty string passed to SetId still counts as set and hides the planned and prior IDs; this is
// how a callback marks the object as gone. A planned ID that is null or unknown is not a string,
// so the prior one is used.
std::string ResourceData::Id() const {
  if (id_) return *id_;
  const Value& planned_id = planned_.At("id");
  if (planned_id.kind() == Value::Kind::kString) return planned_id.AsString();
  return prior_.At("id").AsString();
}

// Compares shaped values, so a prior null string and a planned "" are equal.
bool ResourceData::HasChange(std::string_view path) const {
  auto [old_value, new_value] = GetChange(path);
  return old_value != new_value;
}

// The new side comes from Get, so it reflects earlier Set and SetId calls. With no planned object
// it falls back to the prior one, and unwritten attributes show no change.
std::pair<Value, Value> ResourceData::GetChange(std::string_view path) const {
  std::vector<std::string_view> segs = SplitPath(path);
  const Schema* top = TopSchema(*schema_, segs[0]);
  if (!top) return {Value(), Value()};
  Target old_target = Resolve(*top, prior_.At(segs[0]), segs);
  return {Shaped(old_target), Get(path)};
}

Value ResourceData::State() const {
  std::string id = Id();
  if (id.empty()) return Value();
  // The same base as in GetOk, so the stored object agrees with what the callback could read.
  const Value& base = planned_.is_null() ? prior_ : planned_;
  ValueMap out;
  for (const auto& [name, s] : *schema_) {
    auto it = written_.find(name);
    // Iterates over the schema, so members of the base object that the schema does not declare are
    // left out.
    out.emplace(name, StateValue(s, it != written_.end() ? it->second : base.At(name)));
  }
  // Assigned last, replacing any entry the loop made for an "id" declared in the schema.
  out["id"] = Value::String(std::move(id));
  return Value::Object(std::move(out));
}

// Warnings accumulate in call order and do not affect State().
void ResourceData::AddWarning(std::string summary, std::string detail) {
  warnings_.push_back({std::move(summary), std::move(detail)});
}

}  // namespace tfsdk
