/*
 * Validates and reads data sources. A DataSourceType joins a DataSource to its schema with an id
 * attribute added, and validation and reading both work from that pair. A read gives the callback
 * a ResourceData that has the config and no prior value, then takes the state the callback leaves
 * in it. A failure is added to diags and the result is null.
 */
#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/engine_support.h"
#include "tfsdk/internal/host_type.h"

namespace tfsdk {

using engine_internal::AddCallbackError;
using engine_internal::Call;
using engine_internal::Error;
using engine_internal::SecretsOf;

Diagnostic UnknownDataSourceTypeDiagnostic(const std::string& type_name) {
  return Error("Unknown data source type",
               util::Format("The provider does not offer the data source type %q.", type_name));
}

std::shared_ptr<const SchemaMap> DataSourceSchemaWithId(const DataSource& ds) {
  auto schema = std::make_shared<SchemaMap>(ds.schema);
  // emplace does not overwrite, so an id that the data source declares itself is kept.
  schema->emplace(
      "id", Schema{.type = ValueType::kString, .computed = true, .description = ds.id_description});
  return schema;
}

// Only the address of ds is kept, so ds must outlive this object. The type is built from schema,
// which must be initialized first.
DataSourceType::DataSourceType(const DataSource& ds)
    : data_source(&ds), schema(DataSourceSchemaWithId(ds)), type(ObjectTypeOfBlock(*schema)) {}

void ValidateDataSourceConfig(const DataSourceType& dt, const Value& config, Diagnostics* diags) {
  ValidateConfig(*dt.schema, config, diags);
}

Value ReadDataSource(const DataSourceType& dt, const Meta& meta, const Value& config,
                     Diagnostics* diags, const SecretTexts& provider_secrets) {
  if (!config.IsWhollyKnown()) {
    diags->push_back(Error("Data source arguments not known yet",
                           "The data source was asked to read before all of its arguments were "
                           "known; it is read once they are."));
    return Value();
  }
  const DataSource& ds = *dt.data_source;
  ResourceData d(dt.schema, Value(), config.is_null() ? Value::Object({}) : config);
  if (!ds.read) {
    diags->push_back(Error("the data source type cannot be read"));
    return Value();
  }
  util::Status st = Call("read", [&] { return ds.read(d, meta); });
  if (!st.ok()) {
    AddCallbackError("read", st, SecretsOf(*dt.schema, {&config}, provider_secrets), diags);
    return Value();
  }
  Value state = d.State();
  // A callback can succeed and still leave no object; that is an error here, not an empty result.
  if (state.is_null()) {
    diags->push_back(Error("the data source's read set no ID"));
    return state;
  }
  // The null reference turns a zero value into null where reads_like has a plain optional
  // attribute without a nonzero default.
  if (!ds.reads_like.empty()) state = KeepNulls(ds.reads_like, Value(), state);
  return state;
}

}  // namespace tfsdk
