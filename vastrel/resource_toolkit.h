// What every resource type of the provider is built from: access to the configured record, the
// failure texts and not-found rule of its callbacks, the one read pattern, a table-driven
// attribute writer, and the schema pieces the types share. A new resource type takes these and
// writes only its own schema, conversions and operations.
//
//   const Config& config = configOf(meta);
//   auto got = config.ipam->GetNetworkPolicy(&params);
//   return readRecord(d, kNames, got, [](const auto& ok) -> const auto& {
//     return ok.Payload.NetworkPolicy;
//   }, flattenComputeNetworkPolicy);
#ifndef VASTREL_RESOURCE_TOOLKIT_H_
#define VASTREL_RESOURCE_TOOLKIT_H_

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/provider.h"
#include "tfsdk/resource_data.h"
#include "tfsdk/schema.h"
#include "tfsdk/value.h"
#include "util/error.h"
#include "vastrel/config.h"
#include "vastrel/errors.h"

namespace vastrel {

// --- Configuration and failures ---------------------------------------------------------------

// The configured record that the provider's configure hook returned.
const Config& configOf(const tfsdk::Meta& meta);

// Maps a field that the API names in a refusal of this object to the configuration's path.
using ObjectFieldPathFunc = std::function<std::optional<tfsdk::AttributePath>(
    std::string_view field, const tfsdk::ResourceData& d)>;

// The words a resource type's failures are made of. `id_by_slug` gives the ID of the object of the
// configured stack that holds a slug (empty when none does or the lookup fails).
struct ResourceNames {
  std::string_view noun;       // "compute workload": "failed to read compute workload: ..."
  std::string_view record;     // "workload": "... the response carries no workload"
  std::string_view type = {};  // "vastrel_compute_workload", for the import hints of errors
  ObjectFieldPathFunc field_path = {};
};

// True for an API answer of 404.
bool isNotFound(const util::Error& err);

// The failure of an API call: apiError (vastrel/errors.h), its message "failed to <verb> <noun>:
// <err>" with a refused token request mapped to its credential error first. The second form names
// the object of `d` (its name, ID and slug) and the stack and credentials of `config`.
util::Error operationFailed(const ResourceNames& names, std::string_view verb,
                            const util::Error& err);
util::Error operationFailed(const ResourceNames& names, std::string_view verb,
                            const util::Error& err, const tfsdk::ResourceData& d,
                            const Config& config);

// The APICall of `verb` on the object of `d` (its name, ID and slug, and the field paths of
// `names`) with the stack and credentials of `config`. It refers to `names` and `d`, which must
// outlive it.
APICall apiCallOf(const ResourceNames& names, std::string_view verb, const tfsdk::ResourceData& d,
                  const Config& config);

// A 404 means the remote object is gone: the ID is cleared and the callback succeeds. Any other
// error is operationFailed(names, verb, err, d, config) and the ID stays.
util::Status goneOrFailed(tfsdk::ResourceData& d, const Config& config, const ResourceNames& names,
                          std::string_view verb, const util::Error& err);

// "failed to <verb> <noun>: the response carries no <record>", or "... no <record> ID" for `id`.
util::Error missingRecord(const ResourceNames& names, std::string_view verb, bool id = false);

// --- Callbacks --------------------------------------------------------------------------------

// The create step after the operation: its failure is operationFailed(names, "create", ...); an
// answer whose record (`pick(ok)`, a std::optional of a record with an `ID`) is absent or has an
// empty ID is missingRecord(names, "create", true); else the ID becomes the record's ID. The
// caller then runs its read.
template <class OK, class Pick>
util::Status recordCreated(tfsdk::ResourceData& d, const Config& config, const ResourceNames& names,
                           const util::Result<OK>& created, Pick pick) {
  if (!created.ok()) return operationFailed(names, "create", created.error(), d, config);
  const auto& record = pick(*created);
  if (!record || record->ID.empty()) return missingRecord(names, "create", /*id=*/true);
  d.SetId(record->ID);
  return util::Status::Ok();
}

// The read that follows a create (`read`, the type's read callback). An object that this read
// finds gone was still created, and may only be slow to appear: its ID stays, so the host keeps it
// (as tainted) rather than losing track of it, and the create fails, saying so ("failed to create
// <noun>: it was created with ID <id> but then not found when read back"). A read that fails
// otherwise (after its retries) does not undo the create: `from_answer(d)` writes the attributes
// from what the create answered, the create succeeds with a warning ("<noun> created, but not
// read back", the read's error in its detail), and the next refresh completes the state. Only
// when `from_answer` fails too is the read's error returned.
util::Status readCreated(tfsdk::ResourceData& d, const tfsdk::Meta& meta,
                         const ResourceNames& names, const tfsdk::CrudFunc& read,
                         const std::function<util::Status(tfsdk::ResourceData&)>& from_answer);

// The one read pattern: a failed get is goneOrFailed(d, config, names, "read", ...); an answer
// without its record (`pick(ok)` absent) is missingRecord(names, "read"); else `flatten(d, record)`
// writes the attributes and its status is the read's.
template <class OK, class Pick, class Flatten>
util::Status readRecord(tfsdk::ResourceData& d, const Config& config, const ResourceNames& names,
                        const util::Result<OK>& got, Pick pick, Flatten flatten) {
  if (!got.ok()) return goneOrFailed(d, config, names, "read", got.error());
  const auto& record = pick(*got);
  if (!record) return missingRecord(names, "read");
  return flatten(d, *record);
}

// The importer of a type whose import ID is its API ID: the given resource data, unchanged; the
// host then reads it.
util::Result<std::vector<tfsdk::ResourceData>> importByID(tfsdk::ResourceData& d,
                                                          const tfsdk::Meta& meta);

// --- Writing attributes -----------------------------------------------------------------------

// One attribute of a table-driven write: its name and how to build its value (built only when
// the writes before it succeeded).
struct AttributeWrite {
  const char* attribute;
  std::function<tfsdk::Value()> value;
};

// Sets one top-level attribute; a failure is "Error setting <attribute>: %v".
util::Status setAttribute(tfsdk::ResourceData& d, const char* attribute, const tfsdk::Value& value);

// Sets each attribute in order. The first failing write ends it with "Error setting <attribute>:
// %v"; what was written before stays.
util::Status writeAttributes(tfsdk::ResourceData& d, std::initializer_list<AttributeWrite> writes);

// --- Shared schema pieces ---------------------------------------------------------------------
// Each returns a fresh definition.

// A text: the element of lists and maps of texts.
tfsdk::Schema stringSchema();
// An optional map of texts.
tfsdk::Schema optionalStringMapSchema();
// A list of texts: required (with at least `min_items`) or optional.
tfsdk::Schema stringListSchema(bool required, int min_items = 0);
// An optional list of at most one `block`.
tfsdk::Schema singleBlockSchema(tfsdk::SchemaMap block);
// One expression of a selector: key, operator and at least one value (described; callers may
// describe `key` anew for what it tests).
tfsdk::SchemaMap matchExpressionBlock();

// Sets the description (markdown) of each attribute of `block` that `texts` names. Called after a
// block's table of flags, so that the table reads as before.
void describe(tfsdk::SchemaMap& block, const std::map<std::string, std::string>& texts);
// `s` with its description set.
tfsdk::Schema described(tfsdk::Schema s, std::string text);

}  // namespace vastrel

#endif  // VASTREL_RESOURCE_TOOLKIT_H_
