/*
 * Checks how a status record and its list of details are read, written, printed and validated.
 * Details are of different kinds, and the reader picks the C++ type from the text in "@type",
 * which TypeOf builds for both inputs and expected results. Some tests read a whole status through
 * ReadJSON, while others call the detail reader or the methods of a single kind. The failure cases
 * also require that a failed read leaves the target as it was.
 */
#include "vastrel/internal/models/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vastrel::models {
namespace {

// The kind is used exactly as given, so TypeOf("badrequest") yields a type text that differs from
// the real one in letter case alone.
std::string TypeOf(std::string_view kind) {
  return std::string(kDetailTypeURLPrefix) + "vastrel.rpc." + std::string(kind);
}

TEST(StatusReader, DetailsMissingNullOrEmpty) {
  // Covers a member that is absent, one that is null and one that is an empty list; a caller sees
  // no difference between them.
  for (const char* details : {"", R"(,"details":null)", R"(,"details":[])"}) {
    SCOPED_TRACE(details);
    VastrelapiStatus s;
    // The unknown member "other" at the end must be skipped without an error.
    const std::string body =
        std::string(R"({"code":5,"error":"e","message":"m")") + details + R"(,"other":[1]})";
    ASSERT_TRUE(ReadJSON(body, &s).ok());
    EXPECT_EQ(s.Code, 5);
    EXPECT_EQ(s.Error, "e");
    EXPECT_EQ(s.Message, "m");
    EXPECT_TRUE(s.Details().empty());
  }
}

TEST(StatusReader, DispatchesOnAtType) {
  // "@type" comes first in one element and last in the next, so the reader cannot rely on having
  // seen it before the other members.
  const std::string body = R"({"code":3,"details":[)"
                           R"({"@type":")" +
                           TypeOf("BadRequest") +
                           R"(","fieldViolations":[{"field":"name","description":"empty"}],"x":1},)"
                           R"({"retryDelay":"5s","@type":")" +
                           TypeOf("RetryInfo") +
                           R"("},)"
                           R"({"@type":"apiStatusDetail","retryDelay":"ignored"}]})";
  VastrelapiStatus s;
  util::Status read = ReadJSON(body, &s);
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(s.Details().size(), 3u);

  // The cast gives null if the reader built another kind, so it checks the choice of type and
  // gives access to the fields. The pointer is borrowed from s.
  auto* bad = dynamic_cast<VastrelRPCBadRequest*>(s.Details()[0].get());
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->AtType(), TypeOf("BadRequest"));
  ASSERT_EQ(bad->FieldViolations->size(), 1u);
  EXPECT_EQ((*bad->FieldViolations)[0]->Field, "name");
  EXPECT_EQ((*bad->FieldViolations)[0]->Description, "empty");

  auto* retry = dynamic_cast<VastrelRPCRetryInfo*>(s.Details()[1].get());
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->RetryDelay, "5s");
  EXPECT_EQ(retry->AtType(), TypeOf("RetryInfo"));

  EXPECT_NE(dynamic_cast<apiStatusDetail*>(s.Details()[2].get()), nullptr);
  // This type text is accepted without the URL prefix. The element's retryDelay is not kept, which
  // is why it prints as &{} below.
  EXPECT_EQ(s.Details()[2]->AtType(), "apiStatusDetail");

  // The printed form leaves out "@type" and shows Description before Field, although the input had
  // them the other way round.
  EXPECT_EQ(Print(s),
            "&{Code:3 detailsField:[&{FieldViolations:[&{Description:empty Field:name}]} "
            "&{RetryDelay:5s} &{}] Error: Message:}");
  EXPECT_TRUE(Validate(s).ok());
}

TEST(StatusReader, EveryNamedKindReadsBack) {
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"BadRequest", R"("fieldViolations":[{"description":"d","field":"f"}])"},
      {"Help", R"("links":[{"description":"d","url":"https://x"}])"},
      {"LocalizedMessage", R"("locale":"en","message":"m")"},
      {"PreconditionFailure", R"("violations":[{"description":"d","subject":"s","type":"t"}])"},
      {"QuotaFailure", R"("violations":[{"description":"d","subject":"s"}])"},
      {"RequestInfo", R"("requestId":"r","servingData":"s")"},
      {"ResourceInfo", R"("description":"d","owner":"o","resourceName":"n","resourceType":"t")"},
      {"RetryInfo", R"("retryDelay":"1s")"},
  };
  for (const auto& [kind, members] : kinds) {
    SCOPED_TRACE(kind);
    // The members are spelled in the writer's order with "@type" last, so the output of
    // MarshalJSON can be compared directly with the input.
    const std::string element = "{" + members + R"(,"@type":")" + TypeOf(kind) + "\"}";
    auto detail = unmarshalAPIStatusDetail(element);
    ASSERT_TRUE(detail.ok()) << detail.error().message();
    EXPECT_EQ((*detail)->AtType(), TypeOf(kind));
    EXPECT_EQ((*detail)->MarshalJSON(), element);
  }
}

TEST(StatusReader, Failures) {
  struct Case {
    std::string name;
    std::string details;
    std::string error;
    int32_t code;  // ValidationError code, or 0 for a JSON reader error
  };
  // An unknown "@type" gives 422, while a missing or empty one counts as a required value that is
  // absent and gives 602. Wrong JSON kinds are reader errors and have no validation code. The last
  // case has a valid detail first, to show that one bad element fails the whole read.
  const std::vector<Case> cases = {
      {"another prefix", R"([{"@type":"other.example/vastrel.rpc.BadRequest"}])",
       R"(invalid @type value: "other.example/vastrel.rpc.BadRequest")", 422},
      {"another letter case", "[{\"@type\":\"" + TypeOf("badrequest") + "\"}]",
       "invalid @type value: \"" + TypeOf("badrequest") + "\"", 422},
      {"unknown text with a quote", R"([{"@type":"a\"b"}])", R"(invalid @type value: "a\"b")", 422},
      {"missing @type", R"([{"retryDelay":"1s"}])", "@type in body is required", 602},
      {"empty @type", R"([{"@type":""}])", "@type in body is required", 602},
      {"@type not a string", R"([{"@type":7}])",
       "json: cannot unmarshal number 7 into field APIStatusDetail.@type of type string", 0},
      {"element not an object", R"([[1]])",
       "json: cannot unmarshal array into value of type APIStatusDetail", 0},
      {"details not an array", R"({"a":1})",
       "json: cannot unmarshal object into value of type []APIStatusDetail", 0},
      {"a kind's member of the wrong type",
       "[{\"@type\":\"" + TypeOf("RetryInfo") + "\",\"retryDelay\":5}]",
       "json: cannot unmarshal number 5 into field VastrelRPCRetryInfoAllOf1.retryDelay of type "
       "string",
       0},
      {"a good detail before a bad one",
       "[{\"@type\":\"" + TypeOf("RetryInfo") + "\"},{\"@type\":\"nope\"}]",
       R"(invalid @type value: "nope")", 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VastrelapiStatus s;
    // These values must survive. The input has a valid code and message ahead of the bad details,
    // so a reader that stored members as it went would leave 1 and "m" here.
    s.Code = 9;
    s.Message = "before";
    util::Status read = ReadJSON(R"({"code":1,"message":"m","details":)" + c.details + "}", &s);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), c.error);
    const ValidationError* v = AsValidationError(read.error());
    // A JSON reader error is not a ValidationError, so the null pointer is mapped to the 0 used in
    // the table.
    EXPECT_EQ(v == nullptr ? 0 : v->code, c.code);
    EXPECT_EQ(s.Code, 9);
    EXPECT_EQ(s.Message, "before");
  }
  VastrelapiStatus s;
  EXPECT_FALSE(ReadJSON(R"({"code":"1"})", &s).ok());
  // Blank input is reported as end of input, which callers can tell apart from malformed text.
  EXPECT_TRUE(IsEndOfInput(ReadJSON(" ", &s).error()));
}

TEST(KindReader, RejectsAnotherKindAndKeepsItsFields) {
  VastrelRPCRetryInfo retry;
  retry.RetryDelay = "keep";
  // The delay is valid in itself, but the type belongs to another kind, so nothing from the text
  // may be stored.
  util::Status s =
      retry.UnmarshalJSON("{\"retryDelay\":\"2s\",\"@type\":\"" + TypeOf("BadRequest") + "\"}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "invalid @type value: \"" + TypeOf("BadRequest") + "\"");
  EXPECT_EQ(retry.RetryDelay, "keep");

  // A kind that reads itself treats a missing "@type" as an invalid empty value, unlike the detail
  // reader, which reports it as required.
  s = retry.UnmarshalJSON(R"({"retryDelay":"2s"})");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), R"(invalid @type value: "")");

  ASSERT_TRUE(
      retry.UnmarshalBinary("{\"retryDelay\":\"2s\",\"@type\":\"" + TypeOf("RetryInfo") + "\"}")
          .ok());
  EXPECT_EQ(retry.RetryDelay, "2s");

  VastrelRPCLocalizedMessage localized;
  const std::string text =
      "{\"locale\":\"en\",\"message\":\"m\",\"@type\":\"" + TypeOf("LocalizedMessage") + "\"}";
  ASSERT_TRUE(ReadJSON(text, &localized).ok());
  EXPECT_EQ(localized.Locale, "en");
  EXPECT_EQ(WriteJSON(localized), text);

  // Setting the type has no effect, so an object cannot claim a kind other than its own.
  retry.SetAtType("anything");
  EXPECT_EQ(retry.AtType(), TypeOf("RetryInfo"));
  apiStatusDetail base;
  base.SetAtType("anything");
  EXPECT_EQ(base.AtType(), "apiStatusDetail");
}

TEST(Writers, KindsAndStatus) {
  // An unset list is written as null, while the unset delay on the next line is left out; "@type"
  // is written in both.
  EXPECT_EQ(VastrelRPCBadRequest().MarshalJSON(),
            R"({"fieldViolations":null,"@type":")" + TypeOf("BadRequest") + "\"}");
  EXPECT_EQ(VastrelRPCRetryInfo().MarshalJSON(), "{\"@type\":\"" + TypeOf("RetryInfo") + "\"}");

  VastrelapiStatus empty;
  EXPECT_EQ(WriteJSON(empty), "{}");
  EXPECT_EQ(Print(empty), "&{Code:0 detailsField:[] Error: Message:}");

  VastrelapiStatus s;
  s.Message = "m<";
  auto retry = std::make_shared<VastrelRPCRetryInfo>();
  retry->RetryDelay = "5s";
  s.SetDetails({retry});
  // Code and Error have zero values and are left out, and the < in the message is escaped.
  const std::string want = R"({"message":"m\u003c","details":[{"retryDelay":"5s","@type":")" +
                           TypeOf("RetryInfo") + "\"}]}";
  EXPECT_EQ(WriteJSON(s), want);

  s.Code = 404;
  s.Error = "not found";
  const std::string full = WriteJSON(s);
  VastrelapiStatus back;
  ASSERT_TRUE(back.UnmarshalBinary(full).ok());
  EXPECT_EQ(WriteJSON(back), full);
  // The binary form is the same JSON text, so both pairs of methods can be mixed.
  EXPECT_EQ(*back.MarshalBinary(), full);
  // Printing shows the < as it is; the escape belongs to the JSON form.
  EXPECT_EQ(Print(back), "&{Code:404 detailsField:[&{RetryDelay:5s}] Error:not found Message:m<}");
}

}  // namespace
}  // namespace vastrel::models
