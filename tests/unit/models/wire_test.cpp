#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vastrel/internal/models/models.h"

namespace vastrel::models {
namespace {

util::Time At(std::string_view text) {
  auto t = util::ParseRFC3339(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : util::Time{};
}

struct WriteCase {
  std::string name;
  std::function<std::string()> write;
  std::string want;
};

TEST(WriteJSON, RecordValueGivesExactText) {
  const std::vector<WriteCase> cases = {
      {"empty metadata", [] { return WriteJSON(V1Metadata{}); }, "{}"},
      {"empty present map is left out",
       [] { return WriteJSON(V1Metadata{.Labels = V1StringMapEntry{}}); }, "{}"},
      {"map members under their keys, in key order",
       [] {
         return WriteJSON(V1Metadata{.Labels = V1StringMapEntry{{"b", "2"}, {"a", "1"}}});
       },
       R"({"labels":{"a":"1","b":"2"}})"},
      {"absent list is null", [] { return WriteJSON(V1MatchExpression{.Key = "k"}); },
       R"({"key":"k","values":null})"},
      {"empty list is []",
       [] { return WriteJSON(V1MatchExpression{.Values = std::vector<std::string>{}}); },
       R"({"values":[]})"},
      {"page info with false and empty texts", [] { return WriteJSON(PaginationPageInfo{}); },
       "{}"},
      {"page info members in table order",
       [] {
         return WriteJSON(PaginationPageInfo{
             .EndCursor = "e", .HasNextPage = true, .StartCursor = "s", .TotalCount = "7"});
       },
       R"({"endCursor":"e","hasNextPage":true,"startCursor":"s","totalCount":"7"})"},
      {"date-time with .000 and Z",
       [] { return WriteJSON(V1Metadata{.CreatedAt = At("2024-05-01T12:00:00Z")}); },
       R"({"createdAt":"2024-05-01T12:00:00.000Z"})"},
      {"date-time keeps its own offset; fraction truncated to milliseconds",
       [] { return WriteJSON(V1Metadata{.UpdatedAt = At("2024-05-01T12:00:00.123999+02:00")}); },
       R"({"updatedAt":"2024-05-01T12:00:00.123+02:00"})"},
      {"escapes <, >, &, quotes, backslashes and control characters",
       [] { return WriteJSON(V1NetworkInterface{.Network = "<a&b>\"\\\n\t\x01"}); },
       R"({"network":"\u003ca\u0026b\u003e\"\\\n\t\u0001"})"},
      {"U+2028 escaped, other UTF-8 kept, an invalid byte becomes U+FFFD",
       [] { return WriteJSON(V1NetworkInterface{.Network = "\xe2\x80\xa8\xc3\xa9\xff"}); },
       "{\"network\":\"\\u2028\xc3\xa9\xef\xbf\xbd\"}"},
      {"containers without virtual machines; spec lists null",
       [] {
         V1WorkloadSpec spec;
         spec.Containers = V1ContainerSpecMapEntry{{"web", V1ContainerSpec{.Image = "nginx"}}};
         return WriteJSON(spec);
       },
       R"({"containers":{"web":{"command":null,"image":"nginx","volumeMounts":null}},)"
       R"("imagePullCredentials":null,"networkInterfaces":null,"volumeClaimTemplates":null})"},
      {"zero replicas left out", [] { return WriteJSON(V1DeploymentSpec{.MaxReplicas = 3}); },
       R"({"maxReplicas":3,"selectors":null})"},
      {"probe with only a TCP socket",
       [] { return WriteJSON(V1Probe{.TCPSocket = V1TCPSocketAction{.Port = 8080}}); },
       R"({"tcpSocket":{"port":8080}})"},
      {"negative integer", [] { return WriteJSON(V1InstancePort{.Port = -2147483647 - 1}); },
       R"({"port":-2147483648})"},
      {"instance date-times held by value are always written",
       [] { return WriteJSON(Workloadv1Instance{}); },
       R"({"containerStatuses":null,"virtualMachineStatuses":null,)"
       R"("createdAt":"0001-01-01T00:00:00.000Z","deletedAt":"0001-01-01T00:00:00.000Z",)"
       R"("networkInterfaces":null,"startedAt":"0001-01-01T00:00:00.000Z"})"},
      {"location at 0,0 has no latitude or longitude",
       [] { return WriteJSON(Workloadv1Location{.Name = "ams"}); }, R"({"name":"ams"})"},
      {"floats in shortest form",
       [] {
         return WriteJSON(Workloadv1Location{.Latitude = 52.37, .Longitude = -1e-7}) +
                WriteJSON(Workloadv1Location{.Latitude = 1e21, .Longitude = 123456789});
       },
       R"({"latitude":52.37,"longitude":-1e-7}{"latitude":1e+21,"longitude":123456789})"},
      {"absent list element is null",
       [] {
         return WriteJSON(V1ScaleSettings{
             .Metrics = std::vector<std::optional<V1MetricSpec>>{std::nullopt, V1MetricSpec{}}});
       },
       R"({"metrics":[null,{}]})"},
      {"policy with ingress only",
       [] {
         V1NetworkPolicySpec spec;
         spec.Ingress = std::vector<std::optional<V1Ingress>>{V1Ingress{.Action = "ALLOW"}};
         spec.PolicyTypes = std::vector<std::string>{"INGRESS"};
         return WriteJSON(spec);
       },
       R"({"egress":null,"ingress":[{"action":"ALLOW"}],"instanceSelectors":null,)"
       R"("networkSelectors":null,"policyTypes":["INGRESS"]})"},
      {"ICMP-only protocols", [] { return WriteJSON(V1Protocols{.Icmp = V1ProtocolIcmp{}}); },
       R"({"icmp":{}})"},
      {"TCP without ports", [] { return WriteJSON(V1ProtocolTCP{}); },
       R"({"destinationPorts":null,"sourcePorts":null})"},
      {"host rule with only an address block",
       [] {
         return WriteJSON(V1HostRule{
             .IPBlock = std::vector<std::optional<V1IPBlock>>{V1IPBlock{.Cidr = "10.0.0.0/8"}}});
       },
       R"({"instanceSelectors":null,"ipBlock":[{"cidr":"10.0.0.0/8","except":null}],)"
       R"("networkSelectors":null})"},
      {"request body ends in one newline",
       [] { return EncodeBody(V1CreateWorkloadRequest{.Workload = V1Workload{.Name = "w"}}); },
       "{\"workload\":{\"name\":\"w\"}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(), c.want);
  }
}

template <class R>
struct ReadCase {
  std::string name;
  std::string text;
  std::function<void(const R&)> check;  // null when the read must fail
  std::string error = {};               // a part of the error text, when it must fail
};

template <class R>
void RunReadCases(const std::vector<ReadCase<R>>& cases, const R& start = R{}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    R record = start;
    util::Status s = ReadJSON(c.text, &record);
    if (c.check) {
      ASSERT_TRUE(s.ok()) << s.error().message();
      c.check(record);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.error().message().find(c.error), std::string::npos) << s.error().message();
      EXPECT_EQ(WriteJSON(record), WriteJSON(start)) << "a failed read changed the record";
    }
  }
}

TEST(ReadJSON, PageInfoAndUnknownMembers) {
  RunReadCases<PaginationPageInfo>({
      {"empty object", "{}",
       [](const PaginationPageInfo& p) {
         EXPECT_FALSE(p.HasNextPage);
         EXPECT_FALSE(p.HasPreviousPage);
         EXPECT_EQ(p.EndCursor, "");
       }},
      {"unknown members of every kind are ignored",
       R"({"x":{"y":[1,{"z":null}],"w":"\"}"},"endCursor":"c","hasNextPage":true,"q":-1.5e3})",
       [](const PaginationPageInfo& p) {
         EXPECT_EQ(p.EndCursor, "c");
         EXPECT_TRUE(p.HasNextPage);
       }},
      {"later duplicate wins", R"({"endCursor":"a","endCursor":"b"})",
       [](const PaginationPageInfo& p) { EXPECT_EQ(p.EndCursor, "b"); }},
      {"bytes that are not UTF-8 read as U+FFFD, in keys too",
       "{\"endCursor\":\"a\xff\xc3\",\"\xe9\":1}",
       [](const PaginationPageInfo& p) { EXPECT_EQ(p.EndCursor, "a\xef\xbf\xbd\xef\xbf\xbd"); }},
      {"string escapes", R"({"endCursor":"a\u003c\u00e9\ud83d\ude00\ud800x\/\n"})",
       [](const PaginationPageInfo& p) {
         EXPECT_EQ(p.EndCursor, "a<\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx/\n");
       }},
      {"bool from a number", R"({"hasNextPage":1})", nullptr,
       "cannot unmarshal number 1 into field PaginationPageInfo.hasNextPage of type bool"},
      {"text from a number", R"({"totalCount":12})", nullptr, "number 12"},
      {"truncated", R"({"endCursor":)", nullptr, "unexpected end of JSON input"},
      {"trailing garbage", R"({} x)", nullptr, "after top-level value"},
      {"bad literal", R"({"hasNextPage":tru})", nullptr, "invalid character"},
      {"raw control character in a string", "{\"endCursor\":\"a\x01\"}", nullptr,
       "in string literal"},
      {"bad escape", R"({"endCursor":"\q"})", nullptr, "escape"},
      {"missing comma", R"({"endCursor":"a" "startCursor":"b"})", nullptr, "invalid character"},
      {"an array where the record belongs", "[1,2]", nullptr,
       "cannot unmarshal array into value of type PaginationPageInfo"},
      {"a leading zero is not a number", R"({"q":01})", nullptr, "invalid character"},
  });
}

TEST(ReadJSON, NullRules) {
  V1Metadata start;
  start.Version = "v1";
  start.Labels = V1StringMapEntry{{"a", "1"}};
  start.CreatedAt = At("2024-01-01T00:00:00Z");
  RunReadCases<V1Metadata>(
      {
          {"null keeps a text and clears a map and an optional date-time",
           R"({"version":null,"labels":null,"createdAt":null})",
           [](const V1Metadata& m) {
             EXPECT_EQ(m.Version, "v1");
             EXPECT_FALSE(m.Labels.has_value());
             EXPECT_FALSE(m.CreatedAt.has_value());
           }},
          {"map entries read into the existing map; a null value is the empty text",
           R"({"labels":{"b":null,"c":"3"}})",
           [](const V1Metadata& m) {
             EXPECT_EQ(*m.Labels, (V1StringMapEntry{{"a", "1"}, {"b", ""}, {"c", "3"}}));
           }},
      },
      start);
  RunReadCases<V1ContainerSpec>({
      {"null clears a record and a list",
       R"({"command":null,"livenessProbe":null,"volumeMounts":[null,{"slug":"s"}]})",
       [](const V1ContainerSpec& c) {
         EXPECT_FALSE(c.Command.has_value());
         EXPECT_FALSE(c.LivenessProbe.has_value());
         ASSERT_EQ(c.VolumeMounts->size(), 2u);
         EXPECT_FALSE((*c.VolumeMounts)[0].has_value());
         EXPECT_EQ((*c.VolumeMounts)[1]->Slug, "s");
       }},
      {"a map value of record kind from null is the empty record", R"({"ports":{"http":null}})",
       [](const V1ContainerSpec& c) { EXPECT_EQ(c.Ports->at("http").Port, 0); }},
  });
}

TEST(ReadJSON, StrictNumbers) {
  RunReadCases<V1InstancePort>({
      {"lowest int32", R"({"port":-2147483648})",
       [](const V1InstancePort& p) { EXPECT_EQ(p.Port, -2147483647 - 1); }},
      {"null keeps the number", R"({"port":null})",
       [](const V1InstancePort& p) { EXPECT_EQ(p.Port, 0); }},
      {"a fraction", R"({"port":1.5})", nullptr,
       "cannot unmarshal number 1.5 into field V1InstancePort.port of type int32"},
      {"an exponent", R"({"port":1e2})", nullptr, "number 1e2"},
      {"above the 32-bit range", R"({"port":2147483648})", nullptr, "number 2147483648"},
      {"below the 32-bit range", R"({"port":-2147483649})", nullptr, "number -2147483649"},
      {"a string", R"({"port":"80"})", nullptr, "cannot unmarshal string into field"},
      {"an object", R"({"protocol":{}})", nullptr, "cannot unmarshal object"},
      {"a bare minus", R"({"port":-})", nullptr, "invalid character \"}\" in numeric literal"},
      {"no digit after the point", R"({"port":1.})", nullptr,
       "invalid character \"}\" after decimal point"},
      {"no digit in the exponent", R"({"port":1e+})", nullptr,
       "invalid character \"}\" in exponent"},
  });
  RunReadCases<Workloadv1Location>({
      {"floats from integers and exponents", R"({"latitude":52,"longitude":-1.25e-2})",
       [](const Workloadv1Location& l) {
         EXPECT_EQ(l.Latitude, 52);
         EXPECT_EQ(l.Longitude, -0.0125);
       }},
      {"out of the float range", R"({"latitude":1e400})", nullptr, "of type float64"},
  });
}

TEST(ReadJSON, DateTimes) {
  const util::Time want = util::TimeFromUnix(1714564800, 123000000);  // 2024-05-01T12:00:00.123Z
  RunReadCases<ContainerStatusTerminated>({
      {"six fractional digits", R"({"startedAt":"2024-05-01T12:00:00.123000Z"})",
       [&](const ContainerStatusTerminated& t) { EXPECT_EQ(t.StartedAt, want); }},
      {"three", R"({"startedAt":"2024-05-01T12:00:00.123Z"})",
       [&](const ContainerStatusTerminated& t) { EXPECT_EQ(t.StartedAt, want); }},
      {"nine", R"({"startedAt":"2024-05-01T14:00:00.123000000+02:00"})",
       [&](const ContainerStatusTerminated& t) {
         EXPECT_TRUE(util::SameInstant(t.StartedAt, want));
         EXPECT_EQ(t.StartedAt.offset_seconds, 7200);
       }},
      {"none", R"({"startedAt":"2024-05-01T12:00:00Z"})",
       [](const ContainerStatusTerminated& t) {
         EXPECT_EQ(t.StartedAt, util::TimeFromUnix(1714564800));
       }},
      {"empty text is the Unix epoch; missing is year 1", R"({"startedAt":""})",
       [](const ContainerStatusTerminated& t) {
         EXPECT_EQ(t.StartedAt, util::TimeFromUnix(0));
         EXPECT_TRUE(util::IsZeroTime(t.FinishedAt));
       }},
      {"null for a date-time held by value", R"({"finishedAt":null})", nullptr,
       "cannot unmarshal null into field ContainerStatusTerminated.finishedAt"},
      {"a number", R"({"finishedAt":0})", nullptr, "cannot unmarshal number 0"},
      {"a text in no layout", R"({"finishedAt":"yesterday"})", nullptr, "parsing time"},
  });
}

TEST(ReadJSON, ResponsesAndAbsentBlocks) {
  V1GetWorkloadInstancesResponse page;
  ASSERT_TRUE(ReadJSON(R"({"results":[]})", &page).ok());
  EXPECT_FALSE(page.PageInfo.has_value());
  ASSERT_TRUE(page.Results.has_value());
  EXPECT_TRUE(page.Results->empty());

  V1GetWorkloadsResponse workloads;
  ASSERT_TRUE(ReadJSON("{}", &workloads).ok());
  EXPECT_FALSE(workloads.PageInfo.has_value());
  EXPECT_FALSE(workloads.Results.has_value());

  V1ContainerStatus status;
  ASSERT_TRUE(ReadJSON(R"({"name":"web","phase":"RUNNING"})", &status).ok());
  EXPECT_FALSE(status.Running || status.Terminated || status.Waiting);

  Workloadv1Instance instance;
  EXPECT_FALSE(ReadJSON(R"({"results":[{"name":"a"},{"deletedAt":null}]})", &page).ok());
  EXPECT_TRUE(page.Results->empty()) << "a failed page read left a partial page";
  ASSERT_TRUE(ReadJSON(R"({"name":"i"})", &instance).ok());
  EXPECT_EQ(WriteJSON(instance),
            R"({"containerStatuses":null,"virtualMachineStatuses":null,)"
            R"("createdAt":"0001-01-01T00:00:00.000Z","deletedAt":"0001-01-01T00:00:00.000Z",)"
            R"("name":"i","networkInterfaces":null,"startedAt":"0001-01-01T00:00:00.000Z"})");
}

TEST(ReadJSON, EmptyInputIsEndOfInput) {
  for (const char* text : {"", "  \n\t "}) {
    V1Workload w{.Name = "keep"};
    util::Status s = ReadJSON(text, &w);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(IsEndOfInput(s.error()));
    EXPECT_EQ(w.Name, "keep");
  }
  V1Workload w;
  util::Status s = ReadJSON("{", &w);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(IsEndOfInput(s.error()));
}

TEST(ReadJSON, DeepNestingFailsWithoutCrashing) {
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  std::string deep_object;
  for (int i = 0; i < 100000; ++i) deep_object += R"({"a":)";
  deep_object += "1" + std::string(100000, '}');
  for (const std::string& deep : {deep_array, deep_object}) {
    V1Workload w;
    util::Status top = ReadJSON(deep, &w);
    EXPECT_FALSE(top.ok());
    util::Status member = ReadJSON(R"({"unknown":)" + deep + "}", &w);
    ASSERT_FALSE(member.ok());
    EXPECT_NE(member.error().message().find("exceeded max depth"), std::string::npos);
    VastrelapiStatus status;
    EXPECT_FALSE(ReadJSON(R"({"details":)" + deep + "}", &status).ok());
  }
  // Nesting below the bound is fine.
  V1Workload w;
  EXPECT_TRUE(
      ReadJSON(R"({"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}", &w).ok());
}

TEST(MapTypes, JSONFormOnTheirOwn) {
  V1TargetMapEntry targets{{"b", V1Target{}}, {"a&", V1Target{.Spec = V1TargetSpec{}}}};
  EXPECT_EQ(WriteJSON(targets), R"({"a\u0026":{"spec":{}},"b":{}})");
  V1StringMapEntry labels{{"keep", "1"}};
  ASSERT_TRUE(ReadJSON(R"({"x":"2"})", &labels).ok());
  EXPECT_EQ(labels, (V1StringMapEntry{{"keep", "1"}, {"x", "2"}}));
  EXPECT_FALSE(ReadJSON(R"({"y":3})", &labels).ok());
  EXPECT_EQ(labels.size(), 2u);
}

TEST(Bytes, MarshalAndUnmarshalBinary) {
  auto none = MarshalBinary<V1Workload>(nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");

  V1Workload w{.ID = "id1", .Name = "a"};
  auto bytes = MarshalBinary(&w);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, R"({"id":"id1","name":"a"})");

  // A successful read replaces the whole receiver, fields missing from the text included.
  ASSERT_TRUE(UnmarshalBinary(R"({"name":"b"})", &w).ok());
  EXPECT_EQ(w.ID, "");
  EXPECT_EQ(w.Name, "b");
  // A failed one leaves it as it was.
  EXPECT_FALSE(UnmarshalBinary(R"({"name":"c","status":5})", &w).ok());
  EXPECT_EQ(w.Name, "b");
}

TEST(Print, MemberFormOnOneLine) {
  EXPECT_EQ(Print(V1InstancePort{.Port = 80, .Protocol = "TCP"}), "&{Port:80 Protocol:TCP}");
  V1ContainerSpec c;
  c.Command = std::vector<std::string>{"sh", "-c"};
  c.Env = V1EnvironmentVariableMapEntry{{"A", {.Value = "1"}}};
  c.Resources = V1ResourceRequirements{};
  EXPECT_EQ(Print(c),
            "&{Command:[sh -c] Env:map[A:&{SecretValue: Value:1}] Image: LivenessProbe:<nil> "
            "Ports:map[] ReadinessProbe:<nil> Resources:&{Limits:map[] Requests:map[]} "
            "VolumeMounts:[]}");
  // Credentials never reach a printed text; the wire form still carries them.
  V1EnvironmentVariable secret{.SecretValue = "hunter2", .Value = "v"};
  EXPECT_EQ(Print(secret), "&{SecretValue:<redacted> Value:v}");
  EXPECT_EQ(WriteJSON(secret), R"({"secretValue":"hunter2","value":"v"})");
  EXPECT_EQ(Print(V1DockerRegistryCredentials{.Password = "pw", .Username = "u"}),
            "&{Email: Password:<redacted> Server: Username:u}");
  EXPECT_EQ(Print(V1DockerRegistryCredentials{}), "&{Email: Password: Server: Username:}");
  EXPECT_EQ(Print(V1Metadata{.CreatedAt = At("2024-05-01T12:00:00+02:00")}),
            "&{Annotations:map[] CreatedAt:2024-05-01T12:00:00.000+02:00 DeleteRequestedAt:<nil> "
            "Labels:map[] UpdatedAt:<nil> Version:}");
}

TEST(EnumLists, DecodedAtStartInListOrder) {
  EXPECT_EQ(v1WorkloadStatusEnum,
            (EnumList{"ACTIVE", "SUSPENDED", "BILLING_SUSPENDED", "INACTIVE"}));
  EXPECT_EQ(volumeClaimVolumeClaimPhaseEnum.size(), 4u);
  EXPECT_EQ(workloadv1InstanceInstancePhaseEnum.back(), "SCHEDULING");
  EXPECT_EQ(v1ContainerStatusContainerPhaseEnum.back(), "STOPPED");
  EXPECT_EQ(virtualMachineStatusPhaseEnum.front(), "UNKNOWN");
  EXPECT_EQ(networkPolicySpecPolicyTypeEnum,
            (EnumList{"RECORD_TYPE_NOT_SPECIFICED", "INGRESS", "EGRESS"}));
  EXPECT_EQ(v1ActionEnum, (EnumList{"UNDEFINED", "BLOCK", "ALLOW"}));
}

// The request dumps mask exactly the credential fields the records declare, found through every
// nesting (workload -> container -> env; workload -> image pull credential -> registry).
TEST(CredentialKeysTest, ComeFromTheRecordDeclarations) {
  EXPECT_EQ(CredentialKeys(), (std::vector<std::string>{"secretValue", "email", "password"}));
  V1DockerRegistryCredentials creds{.Email = "me@example.com", .Password = "pw", .Username = "u"};
  EXPECT_EQ(Print(creds), "&{Email:<redacted> Password:<redacted> Server: Username:u}");
}

}  // namespace
}  // namespace vastrel::models
