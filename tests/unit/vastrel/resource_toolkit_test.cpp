/*
 * Exercises the shared helpers for creating, reading and failing operations on a resource, using a
 * made-up Thing in place of a real API model. Each test passes a ResourceData and a response or
 * error to a helper, then checks the returned status together with what happened to the ID and
 * attributes. The ID carries the outcome: creation sets it, a 404 clears it and other failures
 * leave it alone. Nothing here talks to a server, as responses and errors are built by hand.
 */
#include "vastrel/resource_toolkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rest/oauth2.h"
#include "vastrel/errors.h"

namespace vastrel {
namespace {

using tfsdk::Value;
using tfsdk::ValueType;

// The two names land in different messages: noun in "failed to read compute thing", record in "the
// response carries no thing".
const ResourceNames kNames = {.noun = "compute thing", .record = "thing"};
const Config kConfig{};

// Builds a resource whose prior state holds just an ID, with no planned values. Passing an empty
// ID represents a resource that has not been created yet.
tfsdk::ResourceData Data(std::string id = "t-1") {
  auto schema = std::make_shared<const tfsdk::SchemaMap>(tfsdk::SchemaMap{
      {"name", {.type = ValueType::kString, .optional = true}},
      {"size", {.type = ValueType::kInt, .optional = true}},
      {"tags", stringListSchema(/*required=*/false)},
  });
  return tfsdk::ResourceData(schema, Value::Object({{"id", Value::String(std::move(id))}}),
                             Value::Null());
}

// Puts the status in the text and also in a field. The helpers' results can then be checked
// through http_status() without parsing the message.
util::Error Answer(int status) {
  return util::Error("[GET /things][" + std::to_string(status) + "] getThing")
      .set_http_status(status);
}

struct Thing {
  std::string ID;
};
// Gives the helper templates the least they need: a payload whose record may be absent.
struct ThingOK {
  struct {
    std::optional<Thing> Record;
  } Payload;
};
// Returns a reference into the response, so the response must outlive its use.
const std::optional<Thing>& PickThing(const ThingOK& ok) { return ok.Payload.Record; }

TEST(ResourceToolkitTest, NotFoundClearsTheIDAndOtherFailuresAreWrapped) {
  tfsdk::ResourceData gone = Data();
  // A 404 counts as success because the record is already gone; the emptied ID is what tells the
  // host so.
  EXPECT_TRUE(goneOrFailed(gone, kConfig, kNames, "read", Answer(404)).ok());
  EXPECT_EQ(gone.Id(), "");

  tfsdk::ResourceData kept = Data();
  util::Status failed = goneOrFailed(kept, kConfig, kNames, "update", Answer(500));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "failed to update compute thing: [GET /things][500] getThing");
  // Wrapping adds context to the message but keeps the API error as the cause, so callers can
  // still find the status.
  EXPECT_EQ(failed.error().cause()->http_status(), 500);
  EXPECT_EQ(kept.Id(), "t-1");

  // A refused token request reads as the credential error it stands for.
  util::Error refused("GET \"https://h/things\": token", util::ErrorKind::kTransport);
  // Nests the 401 one level down, inside a transport error that has no status of its own.
  // operationFailed has to look at the cause to turn it into the credential message.
  refused.set_cause(
      util::Error("oauth2: cannot fetch token", rest::kOAuth2Retrieve).set_http_status(401));
  util::Error mapped = operationFailed(kNames, "delete", refused);
  EXPECT_EQ(mapped.message(), "failed to delete compute thing: invalid Vastrel client secret");
  EXPECT_EQ(mapped.cause()->kind(), kCredential);
}

TEST(ResourceToolkitTest, CreatedAndReadRecords) {
  // Begins without an ID, so the checks below can tell whether a failed creation wrote one.
  tfsdk::ResourceData d = Data("");
  util::Status no_id =
      recordCreated(d, kConfig, kNames, util::Result<ThingOK>(ThingOK{}), PickThing);
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(no_id.error().message(),
            "failed to create compute thing: the response carries no thing ID");
  // A record that is present but has an empty ID is refused just like a missing record. Accepting
  // it would store an empty ID, which reads as a resource that does not exist.
  ThingOK empty_id;
  empty_id.Payload.Record = Thing{};
  EXPECT_FALSE(recordCreated(d, kConfig, kNames, util::Result<ThingOK>(empty_id), PickThing).ok());
  EXPECT_EQ(d.Id(), "");
  ThingOK created;
  created.Payload.Record = Thing{.ID = "t-9"};
  ASSERT_TRUE(recordCreated(d, kConfig, kNames, util::Result<ThingOK>(created), PickThing).ok());
  EXPECT_EQ(d.Id(), "t-9");

  // Counts the calls, to prove that neither a missing record nor a 404 reaches the flattening
  // step.
  int flattened = 0;
  auto flatten = [&](tfsdk::ResourceData& out, const Thing& thing) {
    ++flattened;
    return setAttribute(out, "name", Value::String(thing.ID));
  };
  // A successful answer without a record is an error, unlike the 404 below, which is a normal
  // outcome.
  util::Status missing =
      readRecord(d, kConfig, kNames, util::Result<ThingOK>(ThingOK{}), PickThing, flatten);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "failed to read compute thing: the response carries no thing");
  EXPECT_TRUE(
      readRecord(d, kConfig, kNames, util::Result<ThingOK>(Answer(404)), PickThing, flatten).ok());
  EXPECT_EQ(d.Id(), "");
  EXPECT_EQ(flattened, 0);
  ASSERT_TRUE(
      readRecord(d, kConfig, kNames, util::Result<ThingOK>(created), PickThing, flatten).ok());
  EXPECT_EQ(flattened, 1);
  EXPECT_EQ(d.Get("name"), Value::String("t-9"));
}

TEST(ResourceToolkitTest, WritesStopAtTheFirstFailureAndKeepWhatCameBefore) {
  tfsdk::ResourceData d = Data();
  bool built_after_failure = false;
  // Each entry pairs an attribute with a function that builds its value, and the functions run one
  // by one. Here name is stored, size fails because a string does not fit an integer attribute,
  // and the function for tags is never called. Earlier writes are not rolled back.
  util::Status st = writeAttributes(d, {
                                           {"name", [] { return Value::String("web"); }},
                                           {"size", [] { return Value::String("not a number"); }},
                                           {"tags",
                                            [&] {
                                              built_after_failure = true;
                                              return Value::List({});
                                            }},
                                       });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("Error setting size: ", 0), 0u) << st.error().message();
  EXPECT_FALSE(built_after_failure);
  EXPECT_EQ(d.Get("name"), Value::String("web"));
  // Writing a name the schema lacks returns a failed status.
  EXPECT_FALSE(setAttribute(d, "no_such", Value::String("x")).ok());
}

}  // namespace
}  // namespace vastrel
