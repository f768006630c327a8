/*
 * Converts between values and msgpack bytes, guided by a HostType that says what is expected at
 * each position. Reader walks the bytes and the type together in the recursive Read, and Writer
 * does the same with a value, appending to one string. Both deal with null and unknown before they
 * look at the type, so these fit any type. A dynamic value carries its own type as JSON text in
 * front. Numbers can travel as decimal text, which ParseNumber turns into an integer or a double.
 * The first error ends the whole conversion.
 */
#include "tfsdk/internal/msgpack.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "util/charconv.h"
#include "util/format.h"

namespace tfsdk {

namespace {

util::Error ParseError(const std::string& what) {
  return util::Error("msgpack: " + what, util::ErrorKind::kParse);
}

// A cursor over the input that moves p_ towards end_. It does not own the bytes, so they must
// outlive the reader; decoded strings are copied out. Several helpers read *p_ without a check and
// rely on the caller having made sure that at least one byte is left.
class Reader {
 public:
  explicit Reader(std::string_view data)
      : p_(reinterpret_cast<const uint8_t*>(data.data())), end_(p_ + data.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  // Decodes one value and leaves p_ just after it. The form byte is only peeked at here, so that
  // the helper for the type can examine it again. Each nested value adds one to `depth`, which
  // bounds the recursion by kMaxMsgpackDepth whatever the input holds.
  util::Result<Value> Read(const HostType& t, int depth) {
    if (depth > kMaxMsgpackDepth) return ParseError("nested too deeply");
    if (remaining() == 0) return ParseError("unexpected end of input");
    uint8_t b = *p_;
    if (b == 0xc0) {
      ++p_;
      return Value();
    }
    // Any extension counts as an unknown value, whatever its type byte and payload; both are
    // stepped over without being interpreted.
    if (IsExt(b)) {
      UTIL_RETURN_IF_ERROR(SkipExt());
      return Value::Unknown();
    }
    switch (t.kind) {
      case HostType::Kind::kString: {
        std::string_view s;
        if (!ReadStr(&s, /*allow_bin=*/false)) return Mismatch(t, b);
        // An empty string is not mistaken for a cut-off one: its view has length 0 but still
        // points into the input, while truncation gives a null pointer.
        if (s.data() == nullptr) return ParseError("truncated string");
        return Value::String(std::string(s));
      }
      case HostType::Kind::kNumber:
        return ReadNumber();
      case HostType::Kind::kBool:
        if (b != 0xc2 && b != 0xc3) return Mismatch(t, b);
        ++p_;
        return Value::Bool(b == 0xc3);
      case HostType::Kind::kList:
      case HostType::Kind::kSet:
      case HostType::Kind::kTuple: {
        size_t n = 0;
        UTIL_RETURN_IF_ERROR(ReadArrayLen(t, &n));
        // Besides refusing a wrong count, this keeps t.elements[i] within range in the loop below.
        if (t.kind == HostType::Kind::kTuple && n != t.elements.size()) {
          return ParseError(
              util::Format("a tuple of %d elements is required (%d given)", t.elements.size(), n));
        }
        ValueList items;
        // ReadArrayLen has already compared n with the bytes that are left, so a short input
        // claiming a huge array cannot reserve more items than it has bytes.
        items.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          const HostType& et = t.kind == HostType::Kind::kTuple ? *t.elements[i] : *t.elem;
          auto v = Read(et, depth + 1);
          if (!v.ok()) return v;
          items.push_back(std::move(*v));
        }
        return Value::List(std::move(items));
      }
      case HostType::Kind::kMap:
      case HostType::Kind::kObject: {
        size_t n = 0;
        UTIL_RETURN_IF_ERROR(ReadMapLen(t, &n));
        ValueMap entries;
        entries.reserve(t.kind == HostType::Kind::kObject ? t.attributes.size() : n);
        // The host sends object keys in name order, the order of `attributes`: walk both.
        auto next_attr = t.attributes.begin();
        for (size_t i = 0; i < n; ++i) {
          std::string_view key;
          if (remaining() == 0 || !ReadStr(&key, /*allow_bin=*/false)) {
            return ParseError("map keys must be strings");
          }
          if (key.data() == nullptr) return ParseError("truncated map key");
          const HostType* vt = t.elem.get();
          if (t.kind == HostType::Kind::kObject) {
            // Tries the expected attribute first and searches only on a miss. With attributes a,
            // b, c and keys a, c, the first key matches at once, c misses at b and is found by the
            // search, and the walk goes on after c. Keys in another order still work, just more
            // slowly.
            auto it = next_attr;
            if (it == t.attributes.end() || it->first != key) {
              it = t.attributes.find(std::string(key));
            }
            if (it == t.attributes.end()) {
              return ParseError(util::Format("unsupported attribute %q", key));
            }
            vt = it->second.get();
            next_attr = std::next(it);
          }
          auto v = Read(*vt, depth + 1);
          if (!v.ok()) return v;
          entries.emplace_hint(entries.end(), std::string(key), std::move(*v));
        }
        if (t.kind == HostType::Kind::kMap) return Value::Map(std::move(entries));
        // Attributes that the input left out are added as null, so a decoded object has every
        // attribute of its type. try_emplace does not touch the ones already read.
        if (entries.size() != t.attributes.size()) {
          for (const auto& [name, at] : t.attributes) entries.try_emplace(name);
        }
        return Value::Object(std::move(entries));
      }
      case HostType::Kind::kDynamic: {
        // A known dynamic value is [type as JSON, value of that type].
        size_t n = 0;
        UTIL_RETURN_IF_ERROR(ReadArrayLen(t, &n));
        if (n != 2) return ParseError("a dynamic value must be a two-element array");
        std::string_view type_json;
        // The type text is accepted as str or as bin; Writer sends it as bin.
        if (remaining() == 0 || !ReadStr(&type_json, /*allow_bin=*/true) ||
            type_json.data() == nullptr) {
          return ParseError("a dynamic value must start with its type");
        }
        auto inner = HostTypeFromJSON(type_json);
        if (!inner.ok()) return ParseError(inner.error().message());
        // The wrapped value counts as one level deeper, so dynamic values nested in one another
        // also run into the depth limit.
        return Read(**inner, depth + 1);
      }
    }
    return ParseError("unsupported type");
  }

 private:
  // The first range is the extensions of fixed size, the second those with a length field of 1, 2
  // or 4 bytes.
  static bool IsExt(uint8_t b) { return (b >= 0xd4 && b <= 0xd8) || (b >= 0xc7 && b <= 0xc9); }

  util::Error Mismatch(const HostType& t, uint8_t b) {
    return ParseError(util::Format("%s required, got the form 0x%s", KindName(t.kind), Hex(b)));
  }
  static std::string Hex(uint8_t b) {
    static const char* digits = "0123456789abcdef";
    return std::string{digits[b >> 4], digits[b & 15]};
  }

  // Takes all n bytes or none. It compares counts instead of forming p_ + n first, because a
  // pointer past the end of the input would be undefined.
  bool Take(size_t n, const uint8_t** out) {
    if (remaining() < n) return false;
    *out = p_;
    p_ += n;
    return true;
  }
  // T must be an unsigned integer type. The value is put together byte by byte, so the result does
  // not depend on the machine's byte order: the bytes 01 02 read as uint16_t give 1, then 1 * 256
  // + 2 = 258.
  template <class T>
  bool ReadBE(T* out) {
    const uint8_t* q;
    if (!Take(sizeof(T), &q)) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = (v << 8) | q[i];
    *out = static_cast<T>(v);
    return true;
  }

  // Requires that IsExt holds for the current byte. The form byte either fixes the payload length
  // or says how wide the length field after it is.
  util::Status SkipExt() {
    uint8_t b = *p_++;
    size_t len = 0;
    switch (b) {
      case 0xd4:
        len = 1;
        break;
      case 0xd5:
        len = 2;
        break;
      case 0xd6:
        len = 4;
        break;
      case 0xd7:
        len = 8;
        break;
      case 0xd8:
        len = 16;
        break;
      case 0xc7: {
        uint8_t n;
        if (!ReadBE(&n)) return ParseError("truncated extension");
        len = n;
        break;
      }
      case 0xc8: {
        uint16_t n;
        if (!ReadBE(&n)) return ParseError("truncated extension");
        len = n;
        break;
      }
      // Only 0xc9 is left here, the form with a 32-bit length.
      default: {
        uint32_t n;
        if (!ReadBE(&n)) return ParseError("truncated extension");
        len = n;
        break;
      }
    }
    const uint8_t* q;
    if (!Take(len + 1, &q)) return ParseError("truncated extension");  // type byte + payload
    return util::Status::Ok();
  }

  // Reads a str (or bin) header and body. Returns false, consuming nothing, when the next form is
  // not one; sets `out` to a null view when the body is truncated.
  bool ReadStr(std::string_view* out, bool allow_bin) {
    uint8_t b = *p_;
    size_t len = 0;
    const uint8_t* start = p_;
    ++p_;
    bool ok = true;
    // The short form keeps the length in its low five bits: 0xa5 & 0x1f is 5, so five bytes of
    // text follow.
    if (b >= 0xa0 && b <= 0xbf) {
      len = b & 0x1f;
    } else if (b == 0xd9 || (allow_bin && b == 0xc4)) {
      uint8_t n = 0;
      ok = ReadBE(&n);
      len = n;
    } else if (b == 0xda || (allow_bin && b == 0xc5)) {
      uint16_t n = 0;
      ok = ReadBE(&n);
      len = n;
    } else if (b == 0xdb || (allow_bin && b == 0xc6)) {
      uint32_t n = 0;
      ok = ReadBE(&n);
      len = n;
    } else {
      // ReadNumber depends on this step back: it tries text first and then reads the same byte
      // again as a numeric form.
      p_ = start;
      return false;
    }
    const uint8_t* body;
    // `ok` is false when the length field itself is cut off; `len` is then meaningless and Take
    // must not run. A missing body ends up in the same branch.
    if (!ok || !Take(len, &body)) {
      *out = std::string_view();
      return true;
    }
    *out = std::string_view(reinterpret_cast<const char*>(body), len);
    return true;
  }

  // An array or map header: the fix form (`fix` plus a length below 16) or the 16- and 32-bit
  // forms, `wide` and the byte after it. Any other form is a mismatch with `t`.
  util::Status ReadLength(const HostType& t, uint8_t fix, uint8_t wide, const char* truncated,
                          size_t* n) {
    uint8_t b = *p_;
    // The low four bits are the length: for an array, where `fix` is 0x90, the byte 0x93 announces
    // three elements.
    if (b >= fix && b <= fix + 0x0f) {
      ++p_;
      *n = b & 0x0f;
    } else if (b == wide) {
      ++p_;
      uint16_t v;
      if (!ReadBE(&v)) return ParseError(truncated);
      *n = v;
    } else if (b == wide + 1) {
      ++p_;
      uint32_t v;
      if (!ReadBE(&v)) return ParseError(truncated);
      *n = v;
    } else {
      return Mismatch(t, b);
    }
    return util::Status::Ok();
  }

  util::Status ReadArrayLen(const HostType& t, size_t* n) {
    UTIL_RETURN_IF_ERROR(ReadLength(t, 0x90, 0xdc, "truncated array", n));
    // Every element takes at least one byte.
    if (*n > remaining()) return ParseError("array longer than the input");
    return util::Status::Ok();
  }

  util::Status ReadMapLen(const HostType& t, size_t* n) {
    UTIL_RETURN_IF_ERROR(ReadLength(t, 0x80, 0xde, "truncated map", n));
    // An entry needs at least two bytes, one for the key and one for the value, so with 5 bytes
    // left at most 2 entries are possible. As with arrays, this comes before the caller reserves
    // space for n entries.
    if (*n > remaining() / 2) return ParseError("map longer than the input");
    return util::Status::Ok();
  }

  // The `Wire`-sized big-endian integer after a number's form byte, taken as an `As` (the signed
  // forms give their unsigned bits as the signed type).
  template <class Wire, class As = Wire>
  util::Result<Value> ReadInteger() {
    Wire v;
    if (!ReadBE(&v)) return ParseError("truncated number");
    // The cast brings back the sign: the byte 0xff is 255 as uint8_t but -1 as int8_t, and
    // Value::Int gets the latter when `As` is signed.
    return Value::Int(static_cast<As>(v));
  }

  // The IEEE 754 `F` in the `Wire`-sized big-endian bits after a number's form byte; NaN fails.
  template <class Wire, class F>
  util::Result<Value> ReadFloat() {
    Wire v;
    if (!ReadBE(&v)) return ParseError("truncated number");
    F f;
    // Copying the bytes reads the bits as a float without breaking the aliasing rules. `Wire` and
    // `F` must have the same size.
    std::memcpy(&f, &v, sizeof f);
    // Only NaN is refused; an infinity passes, which Writer relies on when it sends one in binary
    // form.
    if (std::isnan(f)) return ParseError("NaN is not a number the host accepts");
    return Value::Float(f);
  }

  // Tries the one-byte integers, then decimal text, then the forms with a separate payload. The
  // text attempt has to come before p_ is moved past the form byte, since ReadStr reads that byte
  // itself.
  util::Result<Value> ReadNumber() {
    uint8_t b = *p_;
    if (b <= 0x7f) {
      ++p_;
      return Value::Int(b);
    }
    // These bytes stand for -32 to -1: 0xe0 is 224, which as int8_t is 224 - 256 = -32.
    if (b >= 0xe0) {
      ++p_;
      return Value::Int(static_cast<int8_t>(b));
    }
    std::string_view text;
    if (ReadStr(&text, /*allow_bin=*/false)) {
      if (text.data() == nullptr) return ParseError("truncated number");
      auto n = ParseNumber(text);
      if (!n.ok()) return ParseError(n.error().message());
      return n;
    }
    ++p_;
    switch (b) {
      case 0xcc:
        return ReadInteger<uint8_t>();
      case 0xcd:
        return ReadInteger<uint16_t>();
      case 0xce:
        return ReadInteger<uint32_t>();
      case 0xcf: {
        uint64_t v;
        if (!ReadBE(&v)) break;
        // Larger values do not fit the signed integer of a Value and become a double, which can
        // round: 2^63 + 1 turns into 2^63.
        if (v > static_cast<uint64_t>(INT64_MAX)) return Value::Float(static_cast<double>(v));
        return Value::Int(static_cast<int64_t>(v));
      }
      case 0xd0:
        return ReadInteger<uint8_t, int8_t>();
      case 0xd1:
        return ReadInteger<uint16_t, int16_t>();
      case 0xd2:
        return ReadInteger<uint32_t, int32_t>();
      case 0xd3:
        return ReadInteger<uint64_t, int64_t>();
      case 0xca:
        return ReadFloat<uint32_t, float>();
      case 0xcb:
        return ReadFloat<uint64_t, double>();
      default:
        --p_;
        return ParseError(util::Format("number required, got the form 0x%s", Hex(b)));
    }
    return ParseError("truncated number");
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

// Appends to `out` while it walks the value. After an error `out` holds a partial encoding, which
// EncodeMsgpack drops by returning the error. Each container header with its count goes out before
// the elements, so the count has to be right from the start.
class Writer {
 public:
  std::string out;

  util::Status Write(const Value& v, const HostType& t, int depth) {
    if (depth > kMaxMsgpackDepth) return ParseError("nested too deeply");
    if (v.is_null()) {
      out.push_back(static_cast<char>(0xc0));
      return util::Status::Ok();
    }
    if (v.is_unknown()) {
      // A one-byte extension with type 0 and payload 0. The explicit length is needed because the
      // literal contains zero bytes, at which a plain C string would end.
      out.append("\xd4\x00\x00", 3);
      return util::Status::Ok();
    }
    switch (t.kind) {
      case HostType::Kind::kString:
        // Nothing is converted on the way out: a number given for a string type is an error, and
        // the other scalar kinds are just as strict.
        if (v.kind() != Value::Kind::kString) return Mismatch(t, v);
        WriteStr(v.AsString());
        return util::Status::Ok();
      case HostType::Kind::kNumber:
        if (v.kind() != Value::Kind::kNumber) return Mismatch(t, v);
        return WriteNumber(v);
      case HostType::Kind::kBool:
        if (v.kind() != Value::Kind::kBool) return Mismatch(t, v);
        out.push_back(static_cast<char>(v.AsBool() ? 0xc3 : 0xc2));
        return util::Status::Ok();
      case HostType::Kind::kList:
      case HostType::Kind::kSet:
      case HostType::Kind::kTuple: {
        if (v.kind() != Value::Kind::kList) return Mismatch(t, v);
        const ValueList& items = v.AsList();
        if (t.kind == HostType::Kind::kTuple && items.size() != t.elements.size()) {
          return ParseError("tuple length does not match its type");
        }
        WriteHeader(items.size(), 0x90, 0xdc, 0xdd);
        for (size_t i = 0; i < items.size(); ++i) {
          const HostType& et = t.kind == HostType::Kind::kTuple ? *t.elements[i] : *t.elem;
          UTIL_RETURN_IF_ERROR(Write(items[i], et, depth + 1));
        }
        return util::Status::Ok();
      }
      case HostType::Kind::kMap: {
        // Map and object values are accepted alike, since AsMap serves both; the host type alone
        // decides how they are encoded.
        if (v.kind() != Value::Kind::kMap && v.kind() != Value::Kind::kObject) {
          return Mismatch(t, v);
        }
        WriteHeader(v.AsMap().size(), 0x80, 0xde, 0xdf);
        for (const auto& [k, e] : v.AsMap()) {
          WriteStr(k);
          UTIL_RETURN_IF_ERROR(Write(e, *t.elem, depth + 1));
        }
        return util::Status::Ok();
      }
      case HostType::Kind::kObject: {
        if (v.kind() != Value::Kind::kMap && v.kind() != Value::Kind::kObject) {
          return Mismatch(t, v);
        }
        // Both are in name order: a member that the walk passes over is not an attribute.
        const ValueMap& members = v.AsMap();
        auto m = members.begin();
        // The header promises one entry per attribute, so attributes that the value lacks must
        // still be written, as null, or the count would be wrong.
        WriteHeader(t.attributes.size(), 0x80, 0xde, 0xdf);
        for (const auto& [name, at] : t.attributes) {
          if (m != members.end() && m->first == name) {
            WriteStr(name);
            UTIL_RETURN_IF_ERROR(Write(m->second, *at, depth + 1));
            ++m;
            continue;
          }
          // This member sorts before the attribute, so no later attribute can match it either.
          // With attributes a, c and members a, b, the walk writes a, finds b < c and stops with m
          // on b, which is then reported.
          if (m != members.end() && m->first < name) break;
          WriteStr(name);
          out.push_back(static_cast<char>(0xc0));
        }
        // Also catches members that sort after the last attribute, when the loop ended without a
        // break.
        if (m != members.end()) {
          return ParseError(util::Format("unsupported attribute %q", m->first));
        }
        return util::Status::Ok();
      }
      case HostType::Kind::kDynamic: {
        // Null and unknown have returned above, so the value itself is known, but its elements
        // need not be: the list 1, null gets the type ["tuple",["number","dynamic"]], and its
        // second element is written as a plain null.
        HostTypePtr inferred = InferHostType(v);
        // The header of a two-element array: first the type, then the value.
        out.push_back(static_cast<char>(0x92));
        std::string type_json = inferred->ToJSON();
        WriteHeader(type_json.size(), 0, 0xc4, 0xc5, 0xc6);
        out.append(type_json);
        return Write(v, *inferred, depth + 1);
      }
    }
    return ParseError("unsupported type");
  }

 private:
  static util::Error Mismatch(const HostType& t, const Value& v) {
    // The value's text is cut to 64 bytes so that a large one does not swamp the message.
    return ParseError(
        util::Format("cannot encode %s as %s", v.DebugString().substr(0, 64), KindName(t.kind)));
  }

  void PutBE(uint64_t v, int bytes) {
    // Writes the highest byte first, matching ReadBE: 258 in two bytes gives 1, then 2.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }

  // A length header: a fix form when `fix` is non-zero and the length fits in it, else the 8-,
  // 16- or 32-bit form.
  void WriteHeader(size_t n, uint8_t fix, uint8_t f16, uint8_t f32) {
    if (fix == 0x90 || fix == 0x80) {
      if (n < 16) {
        out.push_back(static_cast<char>(fix | n));
      } else if (n <= 0xffff) {
        out.push_back(static_cast<char>(f16));
        PutBE(n, 2);
      } else {
        out.push_back(static_cast<char>(f32));
        PutBE(n, 4);
      }
    }
  }
  void WriteHeader(size_t n, uint8_t fix, uint8_t f8, uint8_t f16, uint8_t f32) {
    // Bin has no fix form, so its caller passes 0: the type text "string" with its quotes is 8
    // bytes long and gets the header 0xc4 0x08.
    if (fix != 0 && n < 32) {
      out.push_back(static_cast<char>(fix | n));
    } else if (n <= 0xff) {
      out.push_back(static_cast<char>(f8));
      PutBE(n, 1);
    } else if (n <= 0xffff) {
      out.push_back(static_cast<char>(f16));
      PutBE(n, 2);
    } else {
      out.push_back(static_cast<char>(f32));
      PutBE(n, 4);
    }
  }

  void WriteStr(std::string_view s) {
    WriteHeader(s.size(), 0xa0, 0xd9, 0xda, 0xdb);
    out.append(s);
  }

  // Finite numbers go out as their decimal text. The host reads that text exactly as it reads the
  // numbers of stored state, whereas a msgpack integer or float becomes a number of another
  // precision: equal in value, but enough for the host to count an unchanged refresh as a change
  // of state (a refresh-only plan that says "No changes" and still wants applying).
  util::Status WriteNumber(const Value& v) {
    if (v.is_integer()) {
      WriteStr(std::to_string(v.AsInt()));
      return util::Status::Ok();
    }
    double d = v.AsFloat();
    if (std::isnan(d)) return ParseError("NaN is not a number the host accepts");
    if (std::isinf(d)) {
      // The text form has no infinities.
      uint64_t bits;
      // Infinity goes out as a 64-bit float, a form that ReadNumber also takes.
      std::memcpy(&bits, &d, sizeof bits);
      out.push_back(static_cast<char>(0xcb));
      PutBE(bits, 8);
      return util::Status::Ok();
    }
    // Fixed notation, as the host writes numbers into state; the longest finite double
    // (denorm_min) takes about 330 characters.
    char buf[512];
    auto res = util::DoubleToChars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (res.ec != std::errc()) return ParseError("cannot format a number");
    WriteStr(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
    return util::Status::Ok();
  }
};

// Empty text gives false, which is how ParseNumber refuses an exponent without digits, such as 1e
// or 1e+.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Checks the shape by hand before converting: an optional minus, digits, then an optional fraction
// and exponent. So +5, .5, 5. and inf are refused whatever the conversion routines would accept,
// while leading zeros pass and 007 gives 7.
util::Result<Value> ParseNumber(std::string_view text) {
  auto bad = [&] {
    return util::Error(util::Format("invalid number %q", text), util::ErrorKind::kParse);
  };
  std::string_view rest = text;
  if (!rest.empty() && rest[0] == '-') rest.remove_prefix(1);
  size_t int_end = 0;
  while (int_end < rest.size() && rest[int_end] >= '0' && rest[int_end] <= '9') ++int_end;
  if (int_end == 0) return bad();
  std::string_view tail = rest.substr(int_end);
  bool whole = tail.empty();
  if (!tail.empty() && tail[0] == '.') {
    size_t n = 1;
    while (n < tail.size() && tail[n] >= '0' && tail[n] <= '9') ++n;
    if (n == 1) return bad();
    tail.remove_prefix(n);
  }
  if (!tail.empty() && (tail[0] == 'e' || tail[0] == 'E')) {
    tail.remove_prefix(1);
    if (!tail.empty() && (tail[0] == '+' || tail[0] == '-')) tail.remove_prefix(1);
    if (!AllDigits(tail)) return bad();
    tail = {};
  }
  if (!tail.empty()) return bad();
  // Plain digits are tried as a 64-bit integer first, because a double would lose the last digits
  // of large ones. 9223372036854775808 is one above the maximum, so it falls through to the double
  // below.
  if (whole) {
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && ptr == text.data() + text.size()) return Value::Int(n);
  }
  double d = 0;
  auto [ptr, ec] = util::DoubleFromChars(text.data(), text.data() + text.size(), &d);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: the nearest thing is an infinity or zero.
    bool negative = text[0] == '-';
    size_t e = text.find_first_of("eE");
    // The same error code covers results that are too large and too small, so the sign of the
    // exponent decides: 1e400 becomes infinity and -1e-400 becomes -0.0.
    bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    if (tiny) return Value::Float(negative ? -0.0 : 0.0);
    return Value::Float(negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc() || ptr != text.data() + text.size()) return bad();
  // The limit is 2^53, up to which a double holds whole numbers exactly. So 1.0 and 1e3 become the
  // integers 1 and 1000, equal to the same numbers written plainly, while 1e300 stays a double.
  if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) {
    return Value::Int(static_cast<int64_t>(d));
  }
  return Value::Float(d);
}

util::Result<Value> DecodeMsgpack(std::string_view data, const HostType& type) {
  Reader r(data);
  auto v = r.Read(type, 0);
  if (!v.ok()) return v;
  // Read stops after one complete value and does not look further, so leftover input has to be
  // caught here.
  if (r.remaining() != 0) return ParseError("trailing bytes after the value");
  return v;
}

util::Result<std::string> EncodeMsgpack(const Value& value, const HostType& type) {
  Writer w;
  UTIL_RETURN_IF_ERROR(w.Write(value, type, 0));
  // The explicit move avoids copying the buffer, as a member of a local object is not moved
  // implicitly on return.
  return std::move(w.out);
}

}  // namespace tfsdk
