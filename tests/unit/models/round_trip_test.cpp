/*
 * Reads long JSON texts into model records, writes them out again and compares the result with the
 * source byte for byte, so each literal is both the input and the expected output. ReadOrFail does
 * the reading for the round trips, and Spaced changes the layout of a text without changing its
 * meaning. The round trips also look at a few fields and run Validate on the records. The last
 * test cuts and alters the same literals to see how the reader deals with broken input.
 */
#include <gtest/gtest.h>

#include <string>

#include "vastrel/internal/models/models.h"

namespace vastrel::models {
namespace {

// Every field of each family set, in the writer's canonical form.
constexpr std::string_view kFullWorkload =
    R"({"id":"w-1","metadata":{"annotations":{"a":"1"},"createdAt":"2024-05-01T12:00:00.000Z",)"
    R"("deleteRequestedAt":"2024-05-02T00:00:00.500+01:00","labels":{"app":"web",)"
    R"("tier":"\u003cfront\u003e"},"updatedAt":"2024-05-01T12:30:00.123-04:00","version":"3"},)"
    R"("name":"web","slug":"web-slug","spec":{"containers":{"api":{"command":["sh","-c",)"
    R"("echo \"hi\" \u0026\u0026 sleep 1"],"env":{"A":{"value":"1"},"S":{"secretValue":"s3"}},)"
    R"("image":"nginx:1","livenessProbe":{"failureThreshold":3,"httpGet":{"httpHeaders":)"
    R"({"X-H":"v"},"path":"/healthz","port":8080,"scheme":"HTTP"},"initialDelaySeconds":5,)"
    R"("periodSeconds":10,"successThreshold":1,"timeoutSeconds":2},"ports":{"http":{"port":80,)"
    R"("protocol":"TCP"}},"readinessProbe":{"tcpSocket":{"port":80}},"resources":{"limits":)"
    R"({"cpu":"2"},"requests":{"cpu":"1","memory":"2Gi"}},"volumeMounts":[{"mountPath":"/data",)"
    R"("slug":"vol"}]}},"imagePullCredentials":[{"dockerRegistry":{"email":"e@x","password":"p",)"
    R"("server":"r.example","username":"u"}}],"networkInterfaces":[{"network":"default"}],)"
    R"("virtualMachines":{"vm":{"image":"img","ports":{"ssh":{"port":22,"protocol":"TCP"}},)"
    R"("resources":{"requests":{"cpu":"1"}},"userData":"I2Nsb3VkLWNvbmZpZw==","volumeMounts":[]}},)"
    R"("volumeClaimTemplates":[{"id":"vc","metadata":{},"name":"vol","phase":"BOUND",)"
    R"("slug":"vol","spec":{"resources":{"requests":{"storage":"10Gi"}}},"stackId":"st"}]},)"
    R"("stackId":"st","status":"ACTIVE","targets":{"ams":{"spec":{"deploymentScope":"cityCode",)"
    R"("deployments":{"maxReplicas":5,"minReplicas":1,"scaleSettings":{"metrics":[)"
    R"({"averageUtilization":80,"averageValue":"500m","metric":"cpu"}]},"selectors":[{"key":)"
    R"("cityCode","operator":"in","values":["AMS","FRA"]}]}}}}})";

// Member order matters, since the comparison is by bytes. The second result holds just what is
// written for an instance with nothing set: null lists and zero times, while unset strings and
// objects are left out.
constexpr std::string_view kFullInstancePage =
    R"({"pageInfo":{"endCursor":"c2","hasNextPage":true,"hasPreviousPage":true,)"
    R"("startCursor":"c1","totalCount":"120"},"results":[{"containerStatuses":[{"containerId":)"
    R"("cid","finishedAt":"0001-01-01T00:00:00.000Z","name":"api","phase":"RUNNING",)"
    R"("ready":true,"restartCount":2,"running":{"startedAt":"2024-05-01T12:00:01.000Z"},)"
    R"("startedAt":"2024-05-01T12:00:01.000Z","terminated":{"exitCode":137,)"
    R"("finishedAt":"2024-05-01T11:59:00.000Z","message":"oom","reason":"OOMKilled",)"
    R"("startedAt":"2024-05-01T11:00:00.000Z"},"waiting":{"message":"pulling",)"
    R"("reason":"ContainerCreating"}}],"containers":{"api":{"command":null,"image":"nginx",)"
    R"("volumeMounts":null}},"virtualMachineStatuses":[{"message":"ok","name":"vm",)"
    R"("phase":"RUNNING","reason":"Booted"}],"virtualMachines":{"vm":{"image":"img",)"
    R"("volumeMounts":null}},"createdAt":"2024-05-01T12:00:00.000Z",)"
    R"("deletedAt":"0001-01-01T00:00:00.000Z","externalIpAddress":"203.0.113.5","id":"i-1",)"
    R"("ipAddress":"10.0.0.5","location":{"city":"Amsterdam","cityCode":"AMS",)"
    R"("continent":"Europe","continentCode":"EU","country":"Netherlands","countryCode":"NL",)"
    R"("latitude":52.37,"longitude":4.89,"name":"ams-1","region":"Western Europe",)"
    R"("regionCode":"weu","subdivision":"North Holland","subdivisionCode":"NH"},)"
    R"("message":"running","metadata":{"labels":{"app":"web"}},"name":"web-ams-0",)"
    R"("networkInterfaces":[{"gateway":"10.0.0.1","ipAddress":"10.0.0.5",)"
    R"("ipAddressAliases":["10.0.0.6"],"network":"default"}],"phase":"RUNNING",)"
    R"("reason":"Started","resources":{"requests":{"cpu":"1"}},"stackId":"st",)"
    R"("startedAt":"2024-05-01T12:00:01.000Z"},{"containerStatuses":null,)"
    R"("virtualMachineStatuses":null,"createdAt":"0001-01-01T00:00:00.000Z",)"
    R"("deletedAt":"0001-01-01T00:00:00.000Z","networkInterfaces":null,)"
    R"("startedAt":"0001-01-01T00:00:00.000Z"}]})";

// Null, empty and filled lists must stay apart: under "tcp" the source ports are null, under
// "tcpUdp" they are [], and both have to come back as they were. The empty objects under
// "protocols" must also survive, because their presence alone carries the meaning.
constexpr std::string_view kFullPolicy =
    R"({"description":"d","id":"np-1","metadata":{"annotations":{"x":"y"},"labels":)"
    R"({"team":"a"},"version":"1"},"name":"allow-web","slug":"allow-web","spec":{"egress":[)"
    R"({"action":"BLOCK","description":"no egress","protocols":{"ah":{},"esp":{},"gre":{},)"
    R"("icmp":{}},"to":{"instanceSelectors":null,"ipBlock":[{"cidr":"0.0.0.0/0","except":)"
    R"(["10.0.0.0/8"]}],"networkSelectors":null}}],"ingress":[{"action":"ALLOW",)"
    R"("description":"web","from":{"instanceSelectors":[{"key":"app","operator":"in",)"
    R"("values":["lb"]}],"ipBlock":null,"networkSelectors":[{"key":"name","operator":"in",)"
    R"("values":[]}]},"protocols":{"tcp":{"destinationPorts":["80","443"],"sourcePorts":null},)"
    R"("tcpUdp":{"destinationPorts":["53"],"sourcePorts":[]},"udp":{"destinationPorts":null,)"
    R"("sourcePorts":["1000-2000"]}}}],"instanceSelectors":[{"key":"app","operator":"in",)"
    R"("values":["web"]}],"networkSelectors":[],"policyTypes":["INGRESS","EGRESS"],)"
    R"("priority":100},"stackId":"st"})";

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one. After a failed read the test is marked as failed but goes on with whatever record
// holds.
template <class R>
R ReadOrFail(std::string_view text) {
  R record;
  util::Status s = ReadJSON(text, &record);
  EXPECT_TRUE(s.ok()) << s.error().message();
  return record;
}

// Reformats compact JSON with blanks and newlines outside strings.
std::string Spaced(std::string_view text) {
  // Expects complete JSON. For example, {"a":1} gets a line break and two blanks after the brace
  // and again after the colon, while text inside quotes is copied untouched.
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out += c;
    if (in_string) {
      // Copies the escaped character together with its backslash. c still holds the backslash, so
      // an escaped quote, as in \"hi\", does not end the string in the next check.
      if (c == '\\') out += text[++i];
      if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == '{' || c == '[' || c == ':') {
      out += "\n  ";
    }
  }
  return out;
}

TEST(RoundTrip, FullWorkload) {
  const auto w = ReadOrFail<V1Workload>(kFullWorkload);
  EXPECT_EQ(WriteJSON(w), kFullWorkload);
  // Blanks and line breaks in the input must leave no trace in the output.
  EXPECT_EQ(WriteJSON(ReadOrFail<V1Workload>(Spaced(kFullWorkload))), kFullWorkload);

  ASSERT_TRUE(w.Spec && w.Spec->Containers);
  const V1ContainerSpec& api = w.Spec->Containers->at("api");
  EXPECT_EQ((*api.Command)[2], R"(echo "hi" && sleep 1)");
  EXPECT_EQ(api.LivenessProbe->HTTPGet->Port, 8080);
  // The time keeps its own offset, -04:00 or -14400 seconds. If it were turned into UTC on
  // reading, the text could not be written back unchanged.
  EXPECT_EQ(w.Metadata->UpdatedAt->offset_seconds, -4 * 3600);
  EXPECT_EQ(w.Targets->at("ams").Spec->Deployments->MinReplicas, 1);
  EXPECT_TRUE(Validate(w).ok());

  V1UpdateWorkloadRequest request{.Workload = w};
  // The request body ends in a newline, which WriteJSON does not add.
  EXPECT_EQ(EncodeBody(request), "{\"workload\":" + std::string(kFullWorkload) + "}\n");
}

TEST(RoundTrip, FullInstancePage) {
  const auto page = ReadOrFail<V1GetWorkloadInstancesResponse>(kFullInstancePage);
  EXPECT_EQ(WriteJSON(page), kFullInstancePage);
  ASSERT_EQ(page.Results->size(), 2u);
  // Both the list and its elements are optional, hence the two dereferences; the size check above
  // guards the index.
  const Workloadv1Instance& i = *(*page.Results)[0];
  EXPECT_EQ(i.Location->Latitude, 52.37);
  EXPECT_EQ((*i.ContainerStatuses)[0]->Terminated->ExitCode, 137);
  // The text 0001-01-01T00:00:00.000Z reads as the zero time, which stands for a time that is not
  // set.
  EXPECT_TRUE(util::IsZeroTime(i.DeletedAt));
  EXPECT_TRUE(page.PageInfo->HasNextPage);
  EXPECT_TRUE(Validate(page).ok());
}

TEST(RoundTrip, FullPolicy) {
  const auto p = ReadOrFail<V1NetworkPolicy>(kFullPolicy);
  EXPECT_EQ(WriteJSON(p), kFullPolicy);
  // An empty object counts as present, so "icmp":{} selects the protocol.
  EXPECT_TRUE(p.Spec->Egress->at(0)->Protocols->Icmp.has_value());
  // Null reads as an absent list, while the [] checked on the next line reads as a list that is
  // present and empty.
  EXPECT_FALSE(p.Spec->Ingress->at(0)->From->IPBlock.has_value());
  EXPECT_TRUE(p.Spec->NetworkSelectors->empty());
  EXPECT_TRUE(Validate(p).ok());

  V1GetNetworkPoliciesResponse list;
  // The same policy inside a list must come out unchanged, so nesting does not affect how it is
  // written.
  const std::string listed = R"({"results":[)" + std::string(kFullPolicy) + "]}";
  ASSERT_TRUE(ReadJSON(listed, &list).ok());
  EXPECT_EQ(WriteJSON(list), listed);
}

TEST(MalformedInput, PrefixesAndByteChangesNeverCrash) {
  // Every proper prefix of an object is incomplete, so every one must fail; a failed read
  // leaves the record empty.
  for (size_t n = 1; n < kFullWorkload.size(); ++n) {
    // A new record for each prefix, so the check for "{}" cannot be affected by an earlier round.
    V1Workload w;
    util::Status s = ReadJSON(kFullWorkload.substr(0, n), &w);
    ASSERT_FALSE(s.ok()) << "prefix of " << n << " bytes";
    // Text that breaks off must give another error than input with nothing in it. That is why the
    // loop starts at one byte.
    ASSERT_FALSE(IsEndOfInput(s.error()));
    ASSERT_EQ(WriteJSON(w), "{}");
  }
  // Replacing any byte with one that breaks the grammar or the kinds either fails or reads a
  // record that writes out again; it never crashes.
  size_t failed = 0;
  for (size_t i = 0; i < kFullInstancePage.size(); ++i) {
    // Seven replacements are tried at each position. Some change nothing or land inside a string,
    // so a successful read is allowed here.
    for (char c : {'"', '{', ']', '1', '\\', ',', '\0'}) {
      // Copying the text afresh keeps the damage to one byte per try.
      std::string text(kFullInstancePage);
      text[i] = c;
      V1GetWorkloadInstancesResponse page;
      util::Status s = ReadJSON(text, &page);
      if (!s.ok()) {
        ++failed;
      } else {
        V1GetWorkloadInstancesResponse again;
        // Asks only that the written text can be read again, not that it equals the altered input.
        ASSERT_TRUE(ReadJSON(WriteJSON(page), &again).ok());
      }
    }
  }
  // Guards against a reader that accepts almost anything: of the seven tries per position, more
  // than one on average has to fail.
  EXPECT_GT(failed, kFullInstancePage.size());
}

}  // namespace
}  // namespace vastrel::models
