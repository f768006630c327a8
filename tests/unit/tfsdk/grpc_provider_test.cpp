/*
 * Exercises the provider, controller and health gRPC services through an in-process channel,
 * against a small provider whose hooks count their calls. The fixture starts a server for the
 * test, encodes values as MessagePack with host types derived from the same schemas, and checks
 * the diagnostics, states and counters that result. The configure hook turns the token into the
 * meta object, and the create and lookup hooks copy that meta into "out", so a returned state
 * shows which configuration the hook saw. Tests that expect those hooks to run must configure
 * first; others leave that step out to check the refusal.
 */
#include "tfsdk/internal/grpc_provider.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tfsdk/internal/host_type.h"
#include "tfsdk/internal/msgpack.h"

namespace tfsdk {
namespace {

using tfplugin5::Diagnostic;

// Atomic because the hooks run on gRPC server threads while the test thread reads the counters.
struct Calls {
  // Raised by both the resource's read hook and the data source's, so a test using both would see
  // the sum.
  std::atomic<int> read{0};
  std::atomic<int> create{0};
};

// Builds a new description on each call. The fixture also calls it just to get at the schemas;
// those extra copies share the same counters, but their hooks are not run. The hooks hold the
// shared pointer by value, which keeps the counters alive as long as any copy of a hook exists.
Provider TestProvider(std::shared_ptr<Calls> calls) {
  Resource r;
  // "id" is not declared here, yet it shows up in the exported schema and in the encoded objects,
  // which is why tests count three attributes.
  r.schema = {{"name", {.type = ValueType::kString, .required = true}},
              {"out", {.type = ValueType::kString, .computed = true}}};
  r.create = [calls](ResourceData& d, const Meta& meta) -> util::Status {
    // Counted before the meta check, so a count of zero proves the hook was not entered at all,
    // not merely that it failed early.
    ++calls->create;
    if (meta == nullptr) return util::Error("no meta");
    d.SetId("obj-1");
    // The cast is unchecked: it must name the same type that the configure hook below stores, a
    // const std::string. Change both together.
    return d.Set("out", Value::String(*std::static_pointer_cast<const std::string>(meta)));
  };
  // Leaves the data untouched, so a read that reaches this hook is visible through the counter
  // alone.
  r.read = [calls](ResourceData&, const Meta&) -> util::Status {
    ++calls->read;
    return util::Status::Ok();
  };
  r.update = [](ResourceData&, const Meta&) { return util::Status::Ok(); };
  r.delete_ = [](ResourceData&, const Meta&) { return util::Status::Ok(); };

  DataSource ds;
  ds.schema = {{"name", {.type = ValueType::kString, .required = true}},
               {"out", {.type = ValueType::kString, .computed = true}}};
  ds.read = [calls](ResourceData& d, const Meta& meta) -> util::Status {
    ++calls->read;
    // The id is derived from the input, so name "a" gives "found-a" and the test can tell that the
    // config reached the hook.
    d.SetId("found-" + d.Get("name").AsString());
    return d.Set("out", Value::String(*std::static_pointer_cast<const std::string>(meta)));
  };

  Provider p;
  p.schema = {{"token", {.type = ValueType::kString, .optional = true}}};
  p.resources["ex_thing"] = r;
  p.data_sources["ex_lookup"] = ds;
  // The token "bad" is the one value that fails; any other string becomes the meta. That gives
  // tests both outcomes without a real backend.
  p.configure = [](ResourceData& d, const HostInfo&) -> util::Result<Meta> {
    std::string token = d.Get("token").AsString();
    if (token == "bad") return util::Error("token rejected by the test hook");
    return Meta(std::make_shared<const std::string>(token));
  };
  return p;
}

// Owns the services, the server and the client stubs for one test. GoogleTest makes a new fixture
// object per test, so counters, configuration and the shutdown signal start fresh each time.
class GrpcProviderTest : public ::testing::Test {
 protected:
  // The order matters: the builder keeps plain pointers to the services, so they must exist before
  // registration, and the server must be running before it can hand out the channel the three
  // stubs share.
  void SetUp() override {
    calls_ = std::make_shared<Calls>();
    provider_ = std::make_unique<ProviderServer>(TestProvider(calls_));
    // The controller gets the address of the fixture's signal, which lets a test watch what the
    // Shutdown call does to it.
    controller_ = std::make_unique<ControllerServer>(&shutdown_);
    grpc::ServerBuilder b;
    b.RegisterService(provider_.get());
    b.RegisterService(controller_.get());
    b.RegisterService(&health_);
    // No listening port is added, so tests can run in parallel without competing for one; the
    // in-process channel is the way in.
    server_ = b.BuildAndStart();
    auto channel = server_->InProcessChannel(grpc::ChannelArguments());
    stub_ = tfplugin5::Provider::NewStub(channel);
    controller_stub_ = plugin::GRPCController::NewStub(channel);
    health_stub_ = grpc::health::v1::Health::NewStub(channel);
    // The true flag goes with the resource, whose objects carry "id" besides the declared
    // attributes; the provider's own config has just "token" and passes false.
    type_ = ObjectTypeOf(TestProvider(calls_).resources["ex_thing"].schema, true);
    provider_type_ = ObjectTypeOf(TestProvider(calls_).schema, false);
  }
  // Shuts the server down while the services it points to still exist, and waits for running calls
  // to finish.
  void TearDown() override { server_->Shutdown(); }

  // The type must be the one the server will decode with, so resource values take type_ and
  // provider settings take provider_type_. EXPECT is used because ASSERT macros need a function
  // returning void.
  tfplugin5::DynamicValue Mp(const Value& v, const HostType& t) {
    tfplugin5::DynamicValue dv;
    auto bytes = EncodeMsgpack(v, t);
    EXPECT_TRUE(bytes.ok());
    dv.set_msgpack(*bytes);
    return dv;
  }
  // Decodes with the type of "ex_thing", so it suits that resource's states; the data source test
  // decodes with its own type. Bad bytes record a failure and give a default Value, so the caller
  // carries on.
  Value Decode(const tfplugin5::DynamicValue& dv) {
    auto v = DecodeMsgpack(dv.msgpack(), *type_);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? *v : Value();
  }

  // For tests that need a configured provider and expect no diagnostics. A failed ASSERT leaves
  // this helper but not the calling test, which continues with the failure recorded.
  void Configure(const std::string& token) {
    grpc::ClientContext ctx;
    tfplugin5::Configure::Request req;
    *req.mutable_config() = Mp(Value::Object({{"token", Value::String(token)}}), *provider_type_);
    tfplugin5::Configure::Response resp;
    ASSERT_TRUE(stub_->Configure(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 0);
  }

  std::shared_ptr<Calls> calls_;
  // Members are destroyed in reverse order, so the stubs go first, then the server, then the
  // services, then this signal. Keep the server declared after the services and the signal before
  // the controller that points to it.
  ShutdownSignal shutdown_;
  std::unique_ptr<ProviderServer> provider_;
  std::unique_ptr<ControllerServer> controller_;
  HealthServer health_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<tfplugin5::Provider::Stub> stub_;
  std::unique_ptr<plugin::GRPCController::Stub> controller_stub_;
  std::unique_ptr<grpc::health::v1::Health::Stub> health_stub_;
  HostTypePtr type_;
  HostTypePtr provider_type_;
};

TEST_F(GrpcProviderTest, SchemaAdvertisesOptionalSchemaAndResources) {
  grpc::ClientContext ctx;
  tfplugin5::GetProviderSchema::Response resp;
  ASSERT_TRUE(stub_->GetSchema(&ctx, {}, &resp).ok());
  EXPECT_TRUE(resp.server_capabilities().get_provider_schema_optional());
  EXPECT_FALSE(resp.server_capabilities().plan_destroy());
  EXPECT_TRUE(resp.has_provider());
  // Asserted before the lookup below, because at() on a protobuf map aborts the process when the
  // key is missing.
  ASSERT_EQ(resp.resource_schemas().count("ex_thing"), 1u);
  EXPECT_EQ(resp.resource_schemas().at("ex_thing").block().attributes_size(), 3);  // + id
}

// Every RPC that names a resource type answers an unknown one with an error diagnostic naming it.
TEST_F(GrpcProviderTest, UnknownResourceTypeIsNamedInADiagnostic) {
  const std::string bad = "ex_nope";
  // The six responses have different types but share the diagnostics field type, so collecting
  // that field lets one loop apply the same checks to them. The string labels the RPC in a failure
  // message.
  std::vector<std::pair<std::string, google::protobuf::RepeatedPtrField<Diagnostic>>> got;
  {
    // A ClientContext serves a single call, hence a new one in each block.
    grpc::ClientContext ctx;
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name(bad);
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    ASSERT_TRUE(stub_->ValidateResourceTypeConfig(&ctx, req, &resp).ok());
    got.emplace_back("validate", resp.diagnostics());
  }
  {
    grpc::ClientContext ctx;
    tfplugin5::UpgradeResourceState::Request req;
    req.set_type_name(bad);
    tfplugin5::UpgradeResourceState::Response resp;
    ASSERT_TRUE(stub_->UpgradeResourceState(&ctx, req, &resp).ok());
    got.emplace_back("upgrade", resp.diagnostics());
  }
  {
    grpc::ClientContext ctx;
    tfplugin5::ReadResource::Request req;
    req.set_type_name(bad);
    tfplugin5::ReadResource::Response resp;
    ASSERT_TRUE(stub_->ReadResource(&ctx, req, &resp).ok());
    got.emplace_back("read", resp.diagnostics());
  }
  {
    grpc::ClientContext ctx;
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name(bad);
    tfplugin5::PlanResourceChange::Response resp;
    ASSERT_TRUE(stub_->PlanResourceChange(&ctx, req, &resp).ok());
    got.emplace_back("plan", resp.diagnostics());
  }
  {
    grpc::ClientContext ctx;
    tfplugin5::ApplyResourceChange::Request req;
    req.set_type_name(bad);
    tfplugin5::ApplyResourceChange::Response resp;
    ASSERT_TRUE(stub_->ApplyResourceChange(&ctx, req, &resp).ok());
    got.emplace_back("apply", resp.diagnostics());
  }
  {
    grpc::ClientContext ctx;
    tfplugin5::ImportResourceState::Request req;
    req.set_type_name(bad);
    tfplugin5::ImportResourceState::Response resp;
    ASSERT_TRUE(stub_->ImportResourceState(&ctx, req, &resp).ok());
    got.emplace_back("import", resp.diagnostics());
  }
  for (const auto& [rpc, diags] : got) {
    SCOPED_TRACE(rpc);
    // The requests carry no states and the provider is not configured, so exactly one diagnostic
    // means the unknown name is reported without further complaints about those.
    ASSERT_EQ(diags.size(), 1);
    EXPECT_EQ(diags[0].severity(), Diagnostic::ERROR);
    EXPECT_NE(diags[0].detail().find("\"ex_nope\""), std::string::npos) << diags[0].detail();
  }
}

// Bad input must come back as a diagnostic inside a successful RPC, not as a gRPC error status, so
// each case checks the status first and the diagnostic second.
TEST_F(GrpcProviderTest, MalformedValuesGiveErrorDiagnostics) {
  // Explicit lengths keep the byte counts exact. In the second case one map entry is announced and
  // its four-letter key follows, but the input ends there. The last case announces its huge count
  // in just five bytes, so the decoder must fail on the missing data rather than trust the count.
  const std::string bad_msgpack[] = {
      std::string("\xc1", 1),                  // a reserved byte
      std::string("\x81\xa4name", 6),          // map entry without its value
      std::string("\x81\xa4name\x07", 7),      // a number for a string attribute
      std::string("\xdf\xff\xff\xff\xff", 5),  // a map claiming 4 billion entries
  };
  for (const std::string& bytes : bad_msgpack) {
    // The raw bytes are not printable, so the trace shows them escaped.
    SCOPED_TRACE(testing::PrintToString(bytes));
    grpc::ClientContext ctx;
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name("ex_thing");
    // The other states stay unset, and the detail must name this field, so the error points to the
    // value that was broken.
    req.mutable_prior_state()->set_msgpack(bytes);
    tfplugin5::PlanResourceChange::Response resp;
    ASSERT_TRUE(stub_->PlanResourceChange(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 1);
    EXPECT_EQ(resp.diagnostics(0).severity(), Diagnostic::ERROR);
    EXPECT_NE(resp.diagnostics(0).detail().find("prior_state"), std::string::npos);
  }

  // Stored state arrives as JSON here, not MessagePack. The cases are a cut-off object, an array
  // where an object is needed, a number for a string attribute and a cut-off literal.
  const std::string bad_json[] = {"{", "[1,2]", R"({"name": 5})", "nul"};
  for (const std::string& json : bad_json) {
    SCOPED_TRACE(json);
    grpc::ClientContext ctx;
    tfplugin5::UpgradeResourceState::Request req;
    req.set_type_name("ex_thing");
    req.mutable_raw_state()->set_json(json);
    tfplugin5::UpgradeResourceState::Response resp;
    ASSERT_TRUE(stub_->UpgradeResourceState(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 1);
    EXPECT_EQ(resp.diagnostics(0).severity(), Diagnostic::ERROR);
    // A failed upgrade must not hand back a state next to its error.
    EXPECT_TRUE(resp.upgraded_state().msgpack().empty());
  }
}

// Needs no Configure: upgrading converts the stored JSON to MessagePack without the meta. Two
// attributes go in and three come out, since the missing "out" is filled in as null.
TEST_F(GrpcProviderTest, UpgradeReturnsTheWholeStoredObject) {
  grpc::ClientContext ctx;
  tfplugin5::UpgradeResourceState::Request req;
  req.set_type_name("ex_thing");
  req.mutable_raw_state()->set_json("{\n  \"id\": \"obj-1\",\n  \"name\": \"n\"\n}");
  tfplugin5::UpgradeResourceState::Response resp;
  ASSERT_TRUE(stub_->UpgradeResourceState(&ctx, req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 0);
  Value v = Decode(resp.upgraded_state());
  EXPECT_EQ(v.At("id").AsString(), "obj-1");
  EXPECT_EQ(v.At("name").AsString(), "n");
  EXPECT_EQ(v.AsMap().size(), 3u);  // "out" present, null
}

TEST_F(GrpcProviderTest, ReadEchoesPrivateAndPassesNullThrough) {
  // Configured on purpose: the read count of zero below is then due to the null state, not to a
  // missing configuration.
  Configure("t");
  grpc::ClientContext ctx;
  tfplugin5::ReadResource::Request req;
  req.set_type_name("ex_thing");
  // This byte is MessagePack's nil, meaning that no object exists.
  req.mutable_current_state()->set_msgpack(std::string("\xc0", 1));
  req.set_private_("opaque-bytes");
  tfplugin5::ReadResource::Response resp;
  ASSERT_TRUE(stub_->ReadResource(&ctx, req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);
  EXPECT_EQ(resp.private_(), "opaque-bytes");
  EXPECT_EQ(resp.new_state().msgpack(), std::string("\xc0", 1));
  EXPECT_EQ(calls_->read.load(), 0);
}

// Sends a valid create without configuring first. The refusal must come before the hook, which the
// create counter shows.
TEST_F(GrpcProviderTest, ResourceCallsBeforeConfigureAreRefused) {
  grpc::ClientContext ctx;
  tfplugin5::ApplyResourceChange::Request req;
  req.set_type_name("ex_thing");
  *req.mutable_prior_state() = Mp(Value(), *type_);
  // The two computed attributes are unknown in the plan because the create hook supplies them; a
  // null prior state together with a planned object makes this a create.
  Value planned = Value::Object(
      {{"name", Value::String("n")}, {"id", Value::Unknown()}, {"out", Value::Unknown()}});
  *req.mutable_planned_state() = Mp(planned, *type_);
  *req.mutable_config() = Mp(Value::Object({{"name", Value::String("n")}}), *type_);
  tfplugin5::ApplyResourceChange::Response resp;
  ASSERT_TRUE(stub_->ApplyResourceChange(&ctx, req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).summary(), "Provider not configured");
  EXPECT_EQ(calls_->create.load(), 0);
  EXPECT_EQ(resp.new_state().msgpack(), std::string("\xc0", 1));  // nothing to store
}

TEST_F(GrpcProviderTest, ConfigureErrorCarriesTheHookText) {
  grpc::ClientContext ctx;
  tfplugin5::Configure::Request req;
  *req.mutable_config() = Mp(Value::Object({{"token", Value::String("bad")}}), *provider_type_);
  tfplugin5::Configure::Response resp;
  ASSERT_TRUE(stub_->Configure(&ctx, req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).severity(), Diagnostic::ERROR);
  // The hook's text is expected in the summary, not the detail. Searching for a substring allows
  // for added context around it.
  EXPECT_NE(resp.diagnostics(0).summary().find("token rejected by the test hook"),
            std::string::npos)
      << resp.diagnostics(0).summary();
}

// Follows one token through the whole chain: "meta-token" goes into the config, becomes the meta,
// and returns as "out" in the new state.
TEST_F(GrpcProviderTest, CreateUsesTheConfiguredMetaAndEchoesPrivate) {
  Configure("meta-token");
  grpc::ClientContext ctx;
  tfplugin5::ApplyResourceChange::Request req;
  req.set_type_name("ex_thing");
  *req.mutable_prior_state() = Mp(Value(), *type_);
  Value planned = Value::Object(
      {{"name", Value::String("n")}, {"id", Value::Unknown()}, {"out", Value::Unknown()}});
  *req.mutable_planned_state() = Mp(planned, *type_);
  *req.mutable_config() = Mp(Value::Object({{"name", Value::String("n")}}), *type_);
  // Sent as planned private data and expected back unchanged as the private data of the new state.
  req.set_planned_private("p1");
  tfplugin5::ApplyResourceChange::Response resp;
  ASSERT_TRUE(stub_->ApplyResourceChange(&ctx, req, &resp).ok());
  // The streamed message is evaluated only when the assertion fails, so diagnostics(0) is read
  // only when at least one exists.
  ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary();
  Value v = Decode(resp.new_state());
  EXPECT_EQ(v.At("id").AsString(), "obj-1");
  EXPECT_EQ(v.At("out").AsString(), "meta-token");
  EXPECT_EQ(resp.private_(), "p1");
  EXPECT_TRUE(resp.legacy_type_system());
}

// A setting built from another resource's value is unknown while planning: configuring waits for
// the apply, a refresh keeps the stored state with a warning naming the setting, and a call that
// needs the API is refused until the host configures again with every value known.
TEST_F(GrpcProviderTest, ConfigureWithAnUnknownSettingIsPutOff) {
  // Returns the response instead of asserting that it has no diagnostics, as the fixture's
  // Configure does, because one of the calls below is meant to fail.
  auto configure = [&](const Value& token) {
    grpc::ClientContext ctx;
    tfplugin5::Configure::Request req;
    *req.mutable_config() = Mp(Value::Object({{"token", token}}), *provider_type_);
    tfplugin5::Configure::Response resp;
    EXPECT_TRUE(stub_->Configure(&ctx, req, &resp).ok());
    return resp;
  };
  // Sends the same request each time, so the different outcomes before and after the last
  // configure come from the provider's configuration alone.
  auto create = [&] {
    grpc::ClientContext ctx;
    tfplugin5::ApplyResourceChange::Request req;
    req.set_type_name("ex_thing");
    *req.mutable_prior_state() = Mp(Value(), *type_);
    *req.mutable_planned_state() =
        Mp(Value::Object(
               {{"name", Value::String("n")}, {"id", Value::Unknown()}, {"out", Value::Unknown()}}),
           *type_);
    *req.mutable_config() = Mp(Value::Object({{"name", Value::String("n")}}), *type_);
    tfplugin5::ApplyResourceChange::Response resp;
    EXPECT_TRUE(stub_->ApplyResourceChange(&ctx, req, &resp).ok());
    return resp;
  };
  // No error is expected here; the read and create below show that the configuration was put off
  // rather than completed.
  EXPECT_EQ(configure(Value::Unknown()).diagnostics_size(), 0);

  // Holds no unknown values, so the state returned by the read can be compared with it as a whole.
  Value stored = Value::Object(
      {{"name", Value::String("n")}, {"id", Value::String("obj-1")}, {"out", Value::String("x")}});
  grpc::ClientContext ctx;
  tfplugin5::ReadResource::Request req;
  req.set_type_name("ex_thing");
  *req.mutable_current_state() = Mp(stored, *type_);
  tfplugin5::ReadResource::Response read;
  ASSERT_TRUE(stub_->ReadResource(&ctx, req, &read).ok());
  ASSERT_EQ(read.diagnostics_size(), 1);
  EXPECT_EQ(read.diagnostics(0).severity(), Diagnostic::WARNING);
  EXPECT_EQ(read.diagnostics(0).summary(), "Provider setting not known yet");
  EXPECT_EQ(read.diagnostics(0).detail(),
            "The provider setting token is only known after apply, so this object was not read "
            "from the API: the plan uses its stored state.");
  EXPECT_EQ(Decode(read.new_state()), stored);
  // The read hook would find no meta to work with, so the stored state must come back without it
  // being called.
  EXPECT_EQ(calls_->read.load(), 0);

  // Unlike a refresh, a create has no stored state to fall back on, so this is an error rather
  // than a warning.
  tfplugin5::ApplyResourceChange::Response refused = create();
  ASSERT_EQ(refused.diagnostics_size(), 1);
  EXPECT_EQ(refused.diagnostics(0).severity(), Diagnostic::ERROR);
  EXPECT_EQ(refused.diagnostics(0).summary(), "Provider setting not known");
  EXPECT_EQ(calls_->create.load(), 0);

  // Configured again with the value known (as at apply): the hook's checks run as usual.
  tfplugin5::Configure::Response bad = configure(Value::String("bad"));
  ASSERT_EQ(bad.diagnostics_size(), 1);
  EXPECT_EQ(bad.diagnostics(0).summary(), "token rejected by the test hook");
  // A rejected configure must not block a later one: "bad" fails, then "known" succeeds on the
  // same server.
  EXPECT_EQ(configure(Value::String("known")).diagnostics_size(), 0);
  tfplugin5::ApplyResourceChange::Response created = create();
  ASSERT_EQ(created.diagnostics_size(), 0);
  EXPECT_EQ(Decode(created.new_state()).At("out").AsString(), "known");
}

// One thread configures while seven others send 20 plans each, 140 in total. Plans must succeed
// whether they run before or after the configure, as the order is not fixed.
TEST_F(GrpcProviderTest, ConcurrentPlansAndConfigure) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while threads run; everything
    // else is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, i] {
      if (i == 0) {
        Configure("t");
        return;
      }
      for (int j = 0; j < 20; ++j) {
        grpc::ClientContext ctx;
        tfplugin5::PlanResourceChange::Request req;
        req.set_type_name("ex_thing");
        *req.mutable_prior_state() = Mp(Value(), *type_);
        // The name changes with each round, n0 to n19, so a plan that returned another round's
        // data would be noticed.
        Value cfg = Value::Object({{"name", Value::String("n" + std::to_string(j))}});
        *req.mutable_proposed_new_state() = Mp(cfg, *type_);
        *req.mutable_config() = Mp(cfg, *type_);
        tfplugin5::PlanResourceChange::Response resp;
        // The order of the conditions matters: the state is decoded only after the call succeeded
        // without diagnostics, as an errored response may have nothing to decode.
        if (!stub_->PlanResourceChange(&ctx, req, &resp).ok() || resp.diagnostics_size() != 0 ||
            Decode(resp.planned_state()).At("name").AsString() != "n" + std::to_string(j)) {
          ++failures;
        }
      }
    });
  }
  // Joining first makes the failure count final and keeps the captured locals alive for as long as
  // the threads use them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(GrpcProviderTest, ShutdownNotifiesAndStopAnswers) {
  {
    grpc::ClientContext ctx;
    tfplugin5::Stop::Response resp;
    ASSERT_TRUE(stub_->Stop(&ctx, {}, &resp).ok());
    EXPECT_EQ(resp.error(), "");
  }
  // Stop must answer without raising the shutdown signal; that is left to the controller's
  // Shutdown below.
  EXPECT_FALSE(shutdown_.notified());
  grpc::ClientContext ctx;
  plugin::Empty resp;
  ASSERT_TRUE(controller_stub_->Shutdown(&ctx, {}, &resp).ok());
  // A bounded wait, so a signal that is not raised fails the test instead of hanging it.
  EXPECT_TRUE(shutdown_.WaitFor(1000));
}

// In the health protocol an empty service name asks about the server as a whole. An unregistered
// name must fail the RPC itself, so the serving status is checked only for the names that succeed.
TEST_F(GrpcProviderTest, HealthReportsPluginServing) {
  struct Case {
    std::string service;
    bool ok;
  };
  for (const Case& c : {Case{"", true}, Case{"plugin", true}, Case{"other", false}}) {
    SCOPED_TRACE(c.service);
    grpc::ClientContext ctx;
    grpc::health::v1::HealthCheckRequest req;
    req.set_service(c.service);
    grpc::health::v1::HealthCheckResponse resp;
    grpc::Status st = health_stub_->Check(&ctx, req, &resp);
    EXPECT_EQ(st.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING);
    }
  }
}

// The steps share one server and depend on their order: the early read must come before Configure,
// and the successful one after it.
TEST_F(GrpcProviderTest, DataSourcesAreExportedValidatedAndRead) {
  // Includes the added "id", which the declared schema lacks; without it the returned state could
  // not be decoded and compared in full.
  HostTypePtr ds_type =
      ObjectTypeOfBlock(*DataSourceSchemaWithId(TestProvider(calls_).data_sources["ex_lookup"]));
  {
    grpc::ClientContext ctx;
    tfplugin5::GetProviderSchema::Response resp;
    ASSERT_TRUE(stub_->GetSchema(&ctx, {}, &resp).ok());
    ASSERT_EQ(resp.data_source_schemas().count("ex_lookup"), 1u);
    // Turns each attribute's flags into letters, R, O and C, so "name" gives "R" and "out" gives
    // "C". The sorted map makes the comparison independent of the order in which attributes are
    // sent.
    std::map<std::string, std::string> flags;
    for (const auto& a : resp.data_source_schemas().at("ex_lookup").block().attributes()) {
      flags[a.name()] = std::string(a.required() ? "R" : "") + (a.optional() ? "O" : "") +
                        (a.computed() ? "C" : "");
    }
    EXPECT_EQ(flags,
              (std::map<std::string, std::string>{{"id", "C"}, {"name", "R"}, {"out", "C"}}));
  }
  // Returns the diagnostics by value, so they outlive the local response.
  auto validate = [&](const std::string& type, const Value& config) {
    grpc::ClientContext ctx;
    tfplugin5::ValidateDataSourceConfig::Request req;
    req.set_type_name(type);
    *req.mutable_config() = Mp(config, *ds_type);
    tfplugin5::ValidateDataSourceConfig::Response resp;
    EXPECT_TRUE(stub_->ValidateDataSourceConfig(&ctx, req, &resp).ok());
    return resp.diagnostics();
  };
  EXPECT_EQ(validate("ex_lookup", Value::Object({{"name", Value::String("a")}})).size(), 0);
  // Breaks two rules at once: the required "name" is missing and the computed "out" is set. The
  // checks below also fix the order of the two diagnostics.
  auto unset = validate("ex_lookup", Value::Object({{"out", Value::String("x")}}));
  ASSERT_EQ(unset.size(), 2);
  EXPECT_EQ(unset[0].summary(), "Missing required argument");
  EXPECT_EQ(unset[1].summary(), "Value for unconfigurable attribute");
  auto unknown = validate("ex_nope", Value::Object({}));
  ASSERT_EQ(unknown.size(), 1);
  EXPECT_NE(unknown[0].detail().find("data source type \"ex_nope\""), std::string::npos);

  auto read = [&](const std::string& type) {
    grpc::ClientContext ctx;
    tfplugin5::ReadDataSource::Request req;
    req.set_type_name(type);
    *req.mutable_config() = Mp(Value::Object({{"name", Value::String("a")}}), *ds_type);
    tfplugin5::ReadDataSource::Response resp;
    EXPECT_TRUE(stub_->ReadDataSource(&ctx, req, &resp).ok());
    return resp;
  };
  auto early = read("ex_lookup");
  ASSERT_EQ(early.diagnostics_size(), 1);
  EXPECT_EQ(early.diagnostics(0).summary(), "Provider not configured");
  // The refusal must come before the hook, just as for resources.
  EXPECT_EQ(calls_->read, 0);
  Configure("tok");
  auto got = read("ex_lookup");
  ASSERT_EQ(got.diagnostics_size(), 0);
  auto state = DecodeMsgpack(got.state().msgpack(), *ds_type);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, Value::Object({{"id", Value::String("found-a")},
                                   {"name", Value::String("a")},
                                   {"out", Value::String("tok")}}));
  EXPECT_FALSE(got.has_deferred());
  // The provider is configured by now, so the single diagnostic is due to the unknown type name.
  EXPECT_EQ(read("ex_nope").diagnostics_size(), 1);
}

// Two kinds of absence: opening an ephemeral resource fails with a gRPC status, while asking for
// functions succeeds with an empty list.
TEST_F(GrpcProviderTest, UnofferedFeaturesAnswerUnimplemented) {
  grpc::ClientContext ctx;
  tfplugin5::OpenEphemeralResource::Response resp;
  EXPECT_EQ(stub_->OpenEphemeralResource(&ctx, {}, &resp).error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
  grpc::ClientContext ctx2;
  tfplugin5::GetFunctions::Response fresp;
  EXPECT_TRUE(stub_->GetFunctions(&ctx2, {}, &fresp).ok());
  EXPECT_EQ(fresp.functions_size(), 0);
}

}  // namespace
}  // namespace tfsdk
