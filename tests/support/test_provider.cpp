// A provider that exists only in the test build (source "vastrel/spinetest"). Its one resource
// type, spinetest_thing, uses every schema flag the SDK offers, and keeps its "remote objects" in
// a JSON file in the directory named by the provider setting `store_dir` (or SPINETEST_STORE_DIR),
// so that objects outlive the short-lived plugin processes the host starts. The names
// "fail-on-create", "crash-on-create", "overflow-on-create" and "slow-create" make create fail,
// crash the plugin (a SIGSEGV, or a stack overflow on the RPC worker thread), or take two seconds
// after writing the object.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tfsdk/provider.h"
#include "tfsdk/serve.h"
#include "util/format.h"
#include "util/log.h"

namespace {

using tfsdk::Schema;
using tfsdk::SchemaMap;
using tfsdk::Value;
using tfsdk::ValueType;
using json = nlohmann::json;

// The configured state of the provider. The configure callback makes it, and the resource
// callbacks get it back through their Meta pointer.
struct Store {
  std::string dir;
};

// Converts recursively. Maps and objects both become JSON objects, so FromJson cannot tell them
// apart and gives a map for either; kinds without a case here become null, which comes back as a
// default Value.
json ToJson(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      return v.AsString();
    case Value::Kind::kNumber:
      // Whole numbers are stored as JSON integers, so that FromJson gives an Int again and not a
      // Float.
      return v.is_integer() ? json(v.AsInt()) : json(v.AsFloat());
    case Value::Kind::kBool:
      return v.AsBool();
    case Value::Kind::kList: {
      json a = json::array();
      for (const Value& e : v.AsList()) a.push_back(ToJson(e));
      return a;
    }
    case Value::Kind::kMap:
    case Value::Kind::kObject: {
      json o = json::object();
      for (const auto& [k, e] : v.AsMap()) o[k] = ToJson(e);
      return o;
    }
    default:
      return nullptr;
  }
}

Value FromJson(const json& j) {
  if (j.is_string()) return Value::String(j.get<std::string>());
  // Must stand before is_number, which is true for integers as well.
  if (j.is_number_integer()) return Value::Int(j.get<int64_t>());
  if (j.is_number()) return Value::Float(j.get<double>());
  if (j.is_boolean()) return Value::Bool(j.get<bool>());
  if (j.is_array()) {
    tfsdk::ValueList l;
    for (const json& e : j) l.push_back(FromJson(e));
    return Value::List(std::move(l));
  }
  if (j.is_object()) {
    tfsdk::ValueMap m;
    for (const auto& [k, e] : j.items()) m[k] = FromJson(e);
    return Value::Map(std::move(m));
  }
  return Value();
}

// The file of remote objects, locked for the whole of one callback so that concurrent plugin
// processes see each other's writes.
class LockedFile {
 public:
  // The lock is taken on a file of its own, because Save replaces objects.json by a rename: a lock
  // on the old file would not stop a process that opens the new one. The call blocks until the
  // current holder closes its descriptor.
  explicit LockedFile(const std::string& dir) : path_(dir + "/objects.json") {
    fd_ = open((dir + "/objects.lock").c_str(), O_CREAT | O_RDWR, 0600);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~LockedFile() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // A store that does not exist yet reads as empty, with ids starting at 1. A failed lock is
  // reported here, since the constructor has no result, and a parse exception becomes an error.
  util::Result<json> Load() const {
    if (fd_ < 0) return util::Error("cannot lock the object store in " + path_);
    std::ifstream in(path_);
    if (!in) return json{{"next", 1}, {"objects", json::object()}};
    try {
      return json::parse(in);
    } catch (const std::exception& e) {
      return util::Error(util::Format("object store %s is corrupt: %s", path_, e.what()));
    }
  }
  // Writes a temporary file beside the target and renames it over the target, so a process that
  // dies while writing leaves the former store in place. The inner scope closes the stream, and so
  // flushes it, before the rename.
  util::Status Save(const json& j) const {
    std::string tmp = path_ + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << j.dump(2);
      if (!out) return util::Error("cannot write " + tmp);
    }
    if (rename(tmp.c_str(), path_.c_str()) != 0) return util::Error("cannot replace " + path_);
    return util::Status::Ok();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The attributes copied from the resource data into the stored object. A new schema attribute must
// be added here to survive a read; computed_val is missing because WriteObject derives it.
const char* const kStored[] = {"name",    "slug",   "description", "region", "size",   "ratio",
                               "enabled", "secret", "token",       "color",  "labels", "rule"};

// Serves both create and update: an empty id asks for a new one, an existing id has its object
// replaced as a whole. The lock is held from Load to Save, so two processes cannot take the same
// number. With "next" at 1 the object becomes thing-1 and "next" is saved as 2.
util::Status WriteObject(tfsdk::ResourceData& d, const Store& store) {
  LockedFile f(store.dir);
  auto db = f.Load();
  if (!db.ok()) return db.error();
  json obj = json::object();
  for (const char* k : kStored) obj[k] = ToJson(d.Get(k));
  // Derived from the name on each write: "lamp" gives "cv-lamp".
  obj["computed_val"] = "cv-" + d.Get("name").AsString();
  std::string id = d.Id();
  if (id.empty()) {
    int64_t next = (*db)["next"].get<int64_t>();
    (*db)["next"] = next + 1;
    id = util::Format("thing-%d", next);
  }
  (*db)["objects"][id] = obj;
  UTIL_RETURN_IF_ERROR(f.Save(*db));
  // Set only once the store is saved, so a failed write leaves a new resource without an id.
  d.SetId(id);
  return util::Status::Ok();
}

util::Status ReadThing(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const auto& store = *std::static_pointer_cast<const Store>(meta);
  LockedFile f(store.dir);
  auto db = f.Load();
  if (!db.ok()) return db.error();
  const json& objects = (*db)["objects"];
  auto it = objects.find(d.Id());
  // An object that is gone is not an error: clearing the id reports that the resource no longer
  // exists.
  if (it == objects.end()) {
    d.SetId("");
    return util::Status::Ok();
  }
  // Sets what the store holds, computed_val included, so every key of a stored object must be an
  // attribute of the schema.
  for (const auto& [k, v] : it->items()) {
    if (auto st = d.Set(k, FromJson(v)); !st.ok())
      return util::Wrap("Error setting " + k + ": %v", st.error());
  }
  return util::Status::Ok();
}

// Recurses until the thread's stack runs out.
[[gnu::noinline]] int Overflow(int depth) {
  // The volatile array gives each call a real stack frame, and adding frame[0] after the recursive
  // call keeps it from being turned into a loop. Counting up from 0, depth does not get to -1
  // before the stack is used up.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return Overflow(depth + 1) + frame[0];
}

// The failing and crashing names act before WriteObject, so they leave no object behind, whereas
// "slow-create" waits with the object already saved and the lock released.
util::Status CreateThing(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const auto& store = *std::static_pointer_cast<const Store>(meta);
  if (d.Get("name").AsString() == "fail-on-create") {
    return util::Error("the remote API refused to create the thing");
  }
  if (d.Get("name").AsString() == "crash-on-create") raise(SIGSEGV);
  if (d.Get("name").AsString() == "overflow-on-create") Overflow(0);
  UTIL_RETURN_IF_ERROR(WriteObject(d, store));
  if (d.Get("name").AsString() == "slow-create") sleep(2);
  // Reading back brings computed_val into the resource data. WriteObject has dropped its lock by
  // now, and must have: flock treats a second open of the lock file as another holder even within
  // one process, so nested LockedFiles would wait forever.
  return ReadThing(d, meta);
}

// The resource data already carries its id, so WriteObject replaces that object and leaves the
// counter alone.
util::Status UpdateThing(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  UTIL_RETURN_IF_ERROR(WriteObject(d, *std::static_pointer_cast<const Store>(meta)));
  return ReadThing(d, meta);
}

// Erasing an id that is not there changes nothing, so deleting twice succeeds. The counter is not
// lowered, so a deleted object's id is not given out again.
util::Status DeleteThing(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const auto& store = *std::static_pointer_cast<const Store>(meta);
  LockedFile f(store.dir);
  auto db = f.Load();
  if (!db.ok()) return db.error();
  (*db)["objects"].erase(d.Id());
  return f.Save(*db);
}

// Compares byte by byte without regard to case, so the color attribute shows no change between
// "Red" and "red". The casts matter because tolower is undefined for negative char values.
bool EqualFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A description made of what markdown and JSON treat specially.
constexpr const char* kMarkdownText =
    "Colour `name` | *any* _case_ <b>bold</b> [link](x) \"quoted\" back\\slash\n# not a heading";

tfsdk::Resource Thing() {
  SchemaMap rule = {
      {"port", {.type = ValueType::kInt, .required = true}},
      {"proto",
       {.type = ValueType::kString, .optional = true, .default_value = Value::String("tcp")}},
  };
  tfsdk::Resource r;
  r.schema = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"slug", {.type = ValueType::kString, .required = true, .force_new = true}},
      {"description",
       {.type = ValueType::kString, .optional = true, .default_value = Value::String("none")}},
      {"region",
       {.type = ValueType::kString,
        .optional = true,
        .default_from_env = tfsdk::EnvDefault{"SPINETEST_REGION", "eu-1"}}},
      {"size",
       {.type = ValueType::kInt,
        .optional = true,
        .validate =
            [](const Value& v, const std::string& key) {
              tfsdk::ValidateResult res;
              // The kind is tested first, so a value that is not a number passes without a range
              // check. Both ends are allowed: 1 and 10 pass, 0 and 11 give an error.
              if (v.kind() == Value::Kind::kNumber && (v.AsInt() < 1 || v.AsInt() > 10)) {
                res.errors.push_back(util::Error(util::Format(
                    "expected %s to be in the range (1 - 10), got %d", key, v.AsInt())));
              }
              return res;
            }}},
      {"ratio", {.type = ValueType::kFloat, .optional = true}},
      {"enabled", {.type = ValueType::kBool, .optional = true}},
      {"secret", {.type = ValueType::kString, .optional = true, .sensitive = true}},
      {"token",
       {.type = ValueType::kString,
        .optional = true,
        .sensitive = true,
        .conflicts_with = {"secret"}}},
      {"color",
       {.type = ValueType::kString,
        .optional = true,
        .diff_suppress = [](const std::string&, const std::string& old_value,
                            const std::string& new_value,
                            const tfsdk::ResourceData&) { return EqualFold(old_value, new_value); },
        .description = kMarkdownText}},
      {"labels",
       {.type = ValueType::kMap,
        .optional = true,
        .elem = tfsdk::ScalarElem({.type = ValueType::kString})}},
      {"rule",
       {.type = ValueType::kList,
        .optional = true,
        .min_items = 1,
        .max_items = 2,
        .elem = tfsdk::Block(rule),
        .description = "Rules: `port` and *proto*."}},
      {"computed_val", {.type = ValueType::kString, .computed = true}},
  };
  r.description = "A thing of the store directory.";
  r.create = CreateThing;
  r.read = ReadThing;
  r.update = UpdateThing;
  r.delete_ = DeleteThing;
  // Returns the one resource as it was handed in and does not look at the store, so an unknown id
  // is not noticed here.
  r.importer = [](tfsdk::ResourceData& d,
                  const tfsdk::Meta&) -> util::Result<std::vector<tfsdk::ResourceData>> {
    return std::vector<tfsdk::ResourceData>{d};
  };
  return r;
}

tfsdk::Provider SpineProvider() {
  tfsdk::Provider p;
  p.schema = {
      {"store_dir",
       {.type = ValueType::kString,
        .optional = true,
        .default_from_env = tfsdk::EnvDefault{"SPINETEST_STORE_DIR", ""}}},
  };
  p.resources["spinetest_thing"] = Thing();
  p.configure = [](tfsdk::ResourceData& d, const tfsdk::HostInfo&) -> util::Result<tfsdk::Meta> {
    std::string dir = d.Get("store_dir").AsString();
    // The schema cannot catch this: the setting is optional and its environment default falls back
    // to an empty string.
    if (dir.empty()) return util::Error("store_dir must be set");
    util::LogInfo("configuring spinetest provider");
    // The callbacks cast this pointer back to const Store without a check, so the type here and in
    // their static_pointer_cast must change together.
    return tfsdk::Meta(std::make_shared<const Store>(Store{dir}));
  };
  return p;
}

}  // namespace

int main() { return tfsdk::Serve({.provider_factory = SpineProvider}); }
