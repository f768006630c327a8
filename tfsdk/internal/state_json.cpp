/*
 * Reads and writes JSON state against a HostType. Decoding takes two passes: TreeBuilder turns the
 * parser's events into an untyped Value tree, then Typed checks that tree against the type and
 * rebuilds it in the type's shape. Encoding is a single recursive pass, ToJSON, whose result is
 * dumped as text. Where the type is dynamic, the JSON carries its own type next to the value;
 * TypeFromTree reads that notation back. Failures travel as util::Error with the "state JSON: "
 * prefix.
 */
#include "tfsdk/internal/state_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "tfsdk/internal/msgpack.h"
#include "util/format.h"

namespace tfsdk {

namespace {

util::Error JSONError(const std::string& what) {
  return util::Error("state JSON: " + what, util::ErrorKind::kParse);
}

// Builds an untyped tree: JSON objects become Value objects, numbers follow ParseNumber.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value result;
  // Set by the callbacks that stop the parse; DecodeStateJSON falls back to a general message when
  // it is empty.
  std::string error;

  bool null() override { return Add(Value()); }
  bool boolean(bool b) override { return Add(Value::Bool(b)); }
  bool number_integer(number_integer_t n) override { return Add(Value::Int(n)); }
  bool number_unsigned(number_unsigned_t n) override {
    // Non-negative integers arrive here, up to the uint64 range. 9223372036854775807 still fits an
    // Int; 9223372036854775808 would turn negative in the cast, so it becomes a double.
    if (n > static_cast<uint64_t>(INT64_MAX)) return Add(Value::Float(static_cast<double>(n)));
    return Add(Value::Int(static_cast<int64_t>(n)));
  }
  bool number_float(number_float_t d, const string_t& text) override {
    // Works from the source text rather than the parsed double, so a whole number written with an
    // exponent, such as 1e3, becomes an Int. The parser also reports integers too large for 64
    // bits here. The double serves only when ParseNumber refuses the text.
    auto n = ParseNumber(text);
    return Add(n.ok() ? *n : Value::Float(d));
  }
  bool string(string_t& s) override { return Add(Value::String(std::move(s))); }
  bool binary(binary_t&) override {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return Open(true); }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = util::Format("%s (at byte %d)", ex.what(), position);
    return false;
  }

 private:
  // One container still being read. Only `items` or `members` is filled, as `object` says; `key`
  // holds the member name until its value is complete.
  struct Frame {
    bool object;
    ValueList items;
    ValueMap members;
    std::string key;
  };

  bool Open(bool object) {
    // Also bounds the later recursion in Typed and TypeFromTree, since both go one level down this
    // tree with each call.
    if (stack_.size() >= static_cast<size_t>(kMaxStateJSONDepth)) {
      error = "nested too deeply";
      return false;
    }
    stack_.push_back(Frame{object, {}, {}, {}});
    return true;
  }
  // The frame is popped before Add, so that the finished container lands in its parent, or in
  // `result` if it was outermost. For {"a":[1]}, closing the array stores the list under "a" in
  // the object's frame, and closing the object then sets `result`.
  bool Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return Add(f.object ? Value::Object(std::move(f.members)) : Value::List(std::move(f.items)));
  }
  bool Add(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (stack_.back().object) {
      // A repeated key overwrites the earlier value, so the last one wins. The pending key
      // outlasts a nested container because that container has its own frame.
      stack_.back().members.insert_or_assign(std::move(stack_.back().key), std::move(v));
    } else {
      stack_.back().items.push_back(std::move(v));
    }
    return true;
  }

  // Open containers, outermost first; empty before the first value and again after the last.
  std::vector<Frame> stack_;
};

// Reads type notation from the untyped tree of a dynamic value's "type" member.
util::Result<HostTypePtr> TypeFromTree(const Value& v, int depth) {
  // Notation is either a bare name such as "string" or an array headed by a constructor, as in
  // ["list", ["object", {"a": "number"}]]. That example takes three calls: the list, its object
  // element and the type of attribute a.
  if (depth > kMaxStateJSONDepth) return JSONError("nested too deeply");
  if (v.kind() == Value::Kind::kString) {
    const std::string& s = v.AsString();
    if (s == "string") return HostType::String();
    if (s == "number") return HostType::Number();
    if (s == "bool") return HostType::Bool();
    if (s == "dynamic") return HostType::Dynamic();
  }
  const ValueList& l = v.AsList();
  if (v.kind() != Value::Kind::kList || l.size() < 2 || l[0].kind() != Value::Kind::kString) {
    return JSONError("invalid type notation " + v.DebugString());
  }
  const std::string& k = l[0].AsString();
  if ((k == "list" || k == "set" || k == "map") && l.size() == 2) {
    auto elem = TypeFromTree(l[1], depth + 1);
    if (!elem.ok()) return elem;
    return k == "list" ? HostType::List(*elem)
                       : (k == "set" ? HostType::Set(*elem) : HostType::Map(*elem));
  }
  // A third array element is accepted but not read, so whatever it says about the attributes is
  // lost in the resulting type.
  if (k == "object" && l[1].kind() == Value::Kind::kObject && l.size() <= 3) {
    std::map<std::string, HostTypePtr> attrs;
    for (const auto& [name, sub] : l[1].AsMap()) {
      auto a = TypeFromTree(sub, depth + 1);
      if (!a.ok()) return a;
      attrs.emplace(name, *a);
    }
    return HostType::Object(std::move(attrs));
  }
  // The element types sit in one nested array, so ["tuple", ["string", "bool"]] has two elements
  // and ["tuple", []] has none.
  if (k == "tuple" && l[1].kind() == Value::Kind::kList && l.size() == 2) {
    std::vector<HostTypePtr> elems;
    for (const Value& sub : l[1].AsList()) {
      auto e = TypeFromTree(sub, depth + 1);
      if (!e.ok()) return e;
      elems.push_back(*e);
    }
    return HostType::Tuple(std::move(elems));
  }
  return JSONError("invalid type notation " + v.DebugString());
}

// Rebuilds the tree rather than editing it, and stops at the first mismatch. `path` grows on the
// way down, as in disks[0].size, and serves only to say in an error where the value sits.
util::Result<Value> Typed(const Value& v, const HostType& t, const std::string& path) {
  // Null fits every type, including dynamic, where it needs no wrapper object.
  if (v.is_null()) return v;
  auto mismatch = [&] {
    return JSONError(
        util::Format("%s: %s required", path.empty() ? "value" : path, KindName(t.kind)));
  };
  switch (t.kind) {
    case HostType::Kind::kString:
      if (v.kind() != Value::Kind::kString) return mismatch();
      return v;
    case HostType::Kind::kNumber:
      if (v.kind() != Value::Kind::kNumber) return mismatch();
      return v;
    case HostType::Kind::kBool:
      if (v.kind() != Value::Kind::kBool) return mismatch();
      return v;
    case HostType::Kind::kList:
    case HostType::Kind::kSet:
    case HostType::Kind::kTuple: {
      if (v.kind() != Value::Kind::kList) return mismatch();
      const ValueList& items = v.AsList();
      if (t.kind == HostType::Kind::kTuple && items.size() != t.elements.size()) {
        return mismatch();
      }
      ValueList out;
      out.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        // A tuple has a type for each position, which the length check above makes indexable;
        // lists and sets share one element type.
        const HostType& et = t.kind == HostType::Kind::kTuple ? *t.elements[i] : *t.elem;
        auto e = Typed(items[i], et, path + "[" + std::to_string(i) + "]");
        if (!e.ok()) return e;
        out.push_back(std::move(*e));
      }
      return Value::List(std::move(out));
    }
    case HostType::Kind::kMap: {
      if (v.kind() != Value::Kind::kObject) return mismatch();
      ValueMap out;
      for (const auto& [k, e] : v.AsMap()) {
        auto te = Typed(e, *t.elem, path + "[" + util::Quote(k) + "]");
        if (!te.ok()) return te;
        out.emplace(k, std::move(*te));
      }
      return Value::Map(std::move(out));
    }
    case HostType::Kind::kObject: {
      if (v.kind() != Value::Kind::kObject) return mismatch();
      ValueMap out;
      out.reserve(t.attributes.size());
      // Driven by the type's attributes, not by the JSON's keys: a missing attribute comes out as
      // null, and a key the type lacks is never visited and so is dropped.
      for (const auto& [name, at] : t.attributes) {
        auto te = Typed(v.At(name), *at, path.empty() ? name : path + "." + name);
        if (!te.ok()) return te;
        out.emplace(name, std::move(*te));
      }
      return Value::Object(std::move(out));
    }
    case HostType::Kind::kDynamic: {
      if (v.kind() != Value::Kind::kObject || v.AsMap().size() != 2 || v.At("type").is_null()) {
        return JSONError(util::Format("%s: a dynamic value needs \"value\" and \"type\"",
                                      path.empty() ? "value" : path));
      }
      auto inner = TypeFromTree(v.At("type"), 0);
      if (!inner.ok()) return JSONError(util::Format("%s: %v", path, inner.error()));
      // The wrapper is removed: the caller gets the inner value, checked against the type stored
      // with it, and that type is not kept.
      return Typed(v.At("value"), **inner, path);
    }
  }
  return mismatch();
}

// Counterpart of Typed, working on an engine value whose nesting no parser has limited, hence its
// own depth count. It refuses what it cannot represent instead of dropping it.
util::Result<nlohmann::json> ToJSON(const Value& v, const HostType& t, int depth) {
  if (depth > kMaxStateJSONDepth) return JSONError("nested too deeply");
  // Comes before the switch, so a null under a dynamic type is written as a plain null, the form
  // Typed accepts.
  if (v.is_null()) return nlohmann::json(nullptr);
  if (v.is_unknown()) return JSONError("an unknown value cannot be stored");
  auto mismatch = [&] {
    return JSONError(
        util::Format("cannot encode %s as %s", v.DebugString().substr(0, 64), KindName(t.kind)));
  };
  switch (t.kind) {
    case HostType::Kind::kString:
      if (v.kind() != Value::Kind::kString) return mismatch();
      return nlohmann::json(v.AsString());
    case HostType::Kind::kNumber:
      if (v.kind() != Value::Kind::kNumber) return mismatch();
      // Integers are written from the int64 itself; going through a double would round those
      // beyond 2^53, such as 9007199254740993.
      if (v.is_integer()) return nlohmann::json(v.AsInt());
      // JSON has no notation for NaN or infinity, and the library would dump them as null, losing
      // the value without an error.
      if (!std::isfinite(v.AsFloat())) return JSONError("a non-finite number cannot be stored");
      return nlohmann::json(v.AsFloat());
    case HostType::Kind::kBool:
      if (v.kind() != Value::Kind::kBool) return mismatch();
      return nlohmann::json(v.AsBool());
    case HostType::Kind::kList:
    case HostType::Kind::kSet:
    case HostType::Kind::kTuple: {
      if (v.kind() != Value::Kind::kList) return mismatch();
      const ValueList& items = v.AsList();
      if (t.kind == HostType::Kind::kTuple && items.size() != t.elements.size()) {
        return mismatch();
      }
      nlohmann::json out = nlohmann::json::array();
      for (size_t i = 0; i < items.size(); ++i) {
        const HostType& et = t.kind == HostType::Kind::kTuple ? *t.elements[i] : *t.elem;
        auto e = ToJSON(items[i], et, depth + 1);
        if (!e.ok()) return e;
        out.push_back(std::move(*e));
      }
      return out;
    }
    case HostType::Kind::kMap:
    case HostType::Kind::kObject: {
      // Either kind of value is accepted for either type; the type alone decides below whether
      // arbitrary keys are allowed.
      if (v.kind() != Value::Kind::kMap && v.kind() != Value::Kind::kObject) return mismatch();
      nlohmann::json out = nlohmann::json::object();
      if (t.kind == HostType::Kind::kMap) {
        for (const auto& [k, e] : v.AsMap()) {
          auto je = ToJSON(e, *t.elem, depth + 1);
          if (!je.ok()) return je;
          out[k] = std::move(*je);
        }
        return out;
      }
      // Decoding drops extra members, but encoding refuses them: the loop below visits only the
      // type's attributes, so without this check an extra member would vanish unnoticed.
      for (const auto& [k, e] : v.AsMap()) {
        if (!t.attributes.count(k)) return JSONError(util::Format("unsupported attribute %q", k));
      }
      // Writes each attribute of the type, so one the value lacks appears as an explicit null.
      for (const auto& [name, at] : t.attributes) {
        auto je = ToJSON(v.At(name), *at, depth + 1);
        if (!je.ok()) return je;
        out[name] = std::move(*je);
      }
      return out;
    }
    case HostType::Kind::kDynamic: {
      // The value says nothing about its declared type, so one is inferred and stored beside it
      // for decoding to use.
      HostTypePtr inferred = InferHostType(v);
      auto inner = ToJSON(v, *inferred, depth + 1);
      if (!inner.ok()) return inner;
      nlohmann::json out = nlohmann::json::object();
      out["value"] = std::move(*inner);
      // ToJSON returns text; parsing it embeds the notation as JSON, the form TypeFromTree reads,
      // rather than as one quoted string.
      out["type"] = nlohmann::json::parse(inferred->ToJSON());
      return out;
    }
  }
  return mismatch();
}

}  // namespace

util::Result<Value> DecodeStateJSON(std::string_view json, const HostType& type) {
  TreeBuilder builder;
  bool ok = false;
  // Syntax errors reach the builder through parse_error and make sax_parse return false; the catch
  // turns exceptions thrown during the parse into an ordinary error.
  try {
    ok = nlohmann::json::sax_parse(json.begin(), json.end(), &builder);
  } catch (const std::exception& e) {
    return JSONError(e.what());
  }
  if (!ok) return JSONError(builder.error.empty() ? "malformed JSON" : builder.error);
  // Runs only after a complete parse, so a half-built tree is never typed. The empty path makes
  // messages about the root say "value".
  return Typed(builder.result, type, "");
}

util::Result<std::string> EncodeStateJSON(const Value& value, const HostType& type) {
  auto j = ToJSON(value, type, 0);
  if (!j.ok()) return j.error();
  // nlohmann::json keeps object keys sorted, so the order of members in the value does not affect
  // the text.
  return j->dump();
}

}  // namespace tfsdk
