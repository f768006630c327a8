/*
 * Submits operations through a Runtime and checks the request it builds, the way it picks a
 * consumer for the answer, and the errors it returns. An operation's writer fills in path, query,
 * body and timeout; the runtime turns these into one HTTP request, and the operation's reader then
 * gets the response with a consumer chosen by media type. Most tests use a fake transport that
 * records requests and returns a preset answer or failure, so they can also show that nothing was
 * sent. The last two repeat the main rules over curl against a local HTTPS server.
 */
#include "rest/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rest/http_client.h"
#include "tests/support/fake_transport.h"
#include "tests/support/https_test_server.h"

namespace rest {
namespace {

using std::chrono::milliseconds;
using testsupport::FakeTransport;

// A body that is a fixed text in every form.
class TextBody final : public BodySource {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  // The JSON form ends in a newline and the text form does not, so a body shows which encoder ran,
  // and the JSON Content-Length is one more than the text's length.
  util::Result<std::string> EncodeJSON() const override { return text_ + "\n"; }
  util::Result<std::string> EncodeText() const override { return text_; }

 private:
  std::string text_;
};

// Remembers which form the consumer handed over.
class RecordingTarget final : public ConsumerTarget {
 public:
  util::Status ReadJSON(std::string_view body) override {
    form = "json";
    seen = std::string(body);
    return util::Status::Ok();
  }
  util::Status ReadText(std::string_view body) override {
    form = "text";
    seen = std::string(body);
    return util::Status::Ok();
  }
  std::string form;
  std::string seen;
};

// Leaves the reader, client, context, schemes and media types at their defaults, so each test sets
// just the part it is about. A null writer means the operation adds no parameters.
Operation MakeOp(std::string method, std::string pattern, RequestWriter writer = nullptr) {
  Operation op;
  op.id = "Op";
  op.method = std::move(method);
  op.path_pattern = std::move(pattern);
  op.writer = std::move(writer);
  return op;
}

// The runtime is often used as a temporary for a single submit. The shared transport outlives it,
// so requests from several submits add up in the same fake.
Runtime MakeRuntime(std::shared_ptr<HttpTransport> t, std::string base = "/",
                    std::vector<std::string> schemes = {"https"}) {
  return Runtime("api.example:8443", std::move(base), std::move(schemes), std::move(t));
}

TEST(RuntimeRequestTest, PathPlaceholdersAndQuery) {
  struct Case {
    const char* name;
    const char* base;
    const char* pattern;
    RequestWriter writer;
    const char* want_url;
  };
  auto path = [](std::vector<std::pair<std::string, std::string>> values) {
    // The values are captured by copy because the writer runs later, inside Submit, when the
    // helper's argument is gone.
    return [values](ClientRequest& r) -> util::Status {
      for (const auto& [k, v] : values) UTIL_RETURN_IF_ERROR(r.SetPathParam(k, v));
      return util::Status::Ok();
    };
  };
  // Values are escaped as single path segments: "a/b c" becomes "a%2Fb%20c", and ".." becomes
  // "%2E%2E" so that it is not resolved as a parent directory. A value of "{b}" is escaped to
  // "%7Bb%7D" and therefore not filled again with the value for b. Dots in the pattern itself are
  // resolved: "/api" with "//v1/./z/../things/" gives "/api/v1/things/". Query names are sorted,
  // so page_request.after comes first although it is set second, and a space there is a plus sign,
  // not "%20".
  const Case cases[] = {
      {"plain", "/", "/v1/stacks/{stack_id}/things/{id}", path({{"stack_id", "s1"}, {"id", "t"}}),
       "https://api.example:8443/v1/stacks/s1/things/t"},
      {"slash stays one segment", "/", "/v1/stacks/{stack_id}", path({{"stack_id", "a/b c"}}),
       "https://api.example:8443/v1/stacks/a%2Fb%20c"},
      {"dot segment cannot climb", "/", "/v1/stacks/{stack_id}/x", path({{"stack_id", ".."}}),
       "https://api.example:8443/v1/stacks/%2E%2E/x"},
      {"unset placeholder stays", "/", "/v1/{a}/{b}", path({{"a", "1"}}),
       "https://api.example:8443/v1/1/{b}"},
      {"empty value leaves empty segment", "/", "/v1/stacks/{stack_id}/x", path({{"stack_id", ""}}),
       "https://api.example:8443/v1/stacks//x"},
      {"dotted placeholder, every occurrence", "/", "/v1/{p.id}/{p.stack_id}/{p.id}",
       path({{"p.id", "i"}, {"p.stack_id", "s"}}), "https://api.example:8443/v1/i/s/i"},
      {"value that looks like a placeholder", "/", "/v1/{a}/{b}", path({{"a", "{b}"}, {"b", "x"}}),
       "https://api.example:8443/v1/%7Bb%7D/x"},
      {"base path, normalisation, trailing slash kept", "/api", "//v1/./z/../things/", nullptr,
       "https://api.example:8443/api/v1/things/"},
      {"query ascending with form escaping", "/", "/v1",
       [](ClientRequest& r) -> util::Status {
         UTIL_RETURN_IF_ERROR(r.SetQueryParam("page_request.first", {"50"}));
         return r.SetQueryParam("page_request.after", {"c/1 &x"});
       },
       "https://api.example:8443/v1?page_request.after=c%2F1+%26x&page_request.first=50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row keeps the request count at one and the URL at index 0.
    auto fake = std::make_shared<FakeTransport>();
    Runtime rt = MakeRuntime(fake, c.base);
    ASSERT_TRUE(rt.Submit(MakeOp("GET", c.pattern, c.writer)).ok());
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].url, c.want_url);
  }
}

TEST(RuntimeRequestTest, HeadersAndBodyByMethod) {
  struct Case {
    const char* method;
    bool with_body;
    std::optional<std::string> content_type;
    std::optional<std::string> content_length;
    std::optional<std::string> body;
  };
  // DELETE, POST, PUT and PATCH without a body still name a content type but send no length, while
  // GET has neither. With a body the length is 8: seven characters of JSON and the newline the
  // encoder adds.
  const Case cases[] = {
      {"GET", false, std::nullopt, std::nullopt, std::nullopt},
      {"DELETE", false, "application/json", std::nullopt, std::nullopt},
      {"POST", false, "application/json", std::nullopt, std::nullopt},
      {"PUT", false, "application/json", std::nullopt, std::nullopt},
      {"PATCH", false, "application/json", std::nullopt, std::nullopt},
      {"POST", true, "application/json", "8", "{\"a\":1}\n"},
      {"PATCH", true, "application/json", "8", "{\"a\":1}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.with_body ? " with body" : " without body"));
    auto fake = std::make_shared<FakeTransport>();
    Runtime rt = MakeRuntime(fake);
    RequestWriter writer;
    if (c.with_body) {
      writer = [](ClientRequest& r) {
        return r.SetBodyParam(std::make_shared<TextBody>("{\"a\":1}"));
      };
    }
    ASSERT_TRUE(rt.Submit(MakeOp(c.method, "/x", writer)).ok());
    ASSERT_EQ(fake->requests.size(), 1u);
    const HttpRequest& req = fake->requests[0];
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(FindHeader(req.headers, "Accept"), "application/json");
    // Optionals are compared, so a header that is absent is told apart from one that is present
    // but empty.
    EXPECT_EQ(FindHeader(req.headers, "Content-Type"), c.content_type);
    EXPECT_EQ(FindHeader(req.headers, "Content-Length"), c.content_length);
    EXPECT_EQ(req.body, c.body);
  }
}

TEST(RuntimeRequestTest, BodyMediaTypeAndScheme) {
  auto fake = std::make_shared<FakeTransport>();
  Operation op = MakeOp("POST", "/x", [](ClientRequest& r) {
    return r.SetBodyParam(std::make_shared<TextBody>("hi"));
  });
  // The empty entry is skipped and the first usable type wins, which also selects the text
  // encoder: the body has no trailing newline.
  op.body_media_types = {"", "text/plain"};
  ASSERT_TRUE(MakeRuntime(fake).Submit(op).ok());
  EXPECT_EQ(FindHeader(fake->requests[0].headers, "Content-Type"), "text/plain");
  EXPECT_EQ(fake->requests[0].body, "hi");

  op.body_media_types = {"application/xml"};  // no XML form: the producer's error ends it
  util::Status st = MakeRuntime(fake).Submit(op);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "xml body not supported");

  // Unlike XML, for which a producer exists and reports the error itself, YAML has no producer
  // registered, so the lookup fails.
  op.body_media_types = {"application/yaml"};
  st = MakeRuntime(fake).Submit(op);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "no producer: \"application/yaml\"");
  // Still the one request from the text submit: both failures came before sending.
  EXPECT_EQ(fake->requests.size(), 1u);

  struct SchemeCase {
    std::vector<std::string> runtime;
    std::vector<std::string> op;
    const char* want_prefix;
  };
  // The runtime's own list wins over the operation's, and https is preferred when that list has
  // both. The operation's list counts only if the runtime's is empty, and with both empty the
  // scheme is http.
  const SchemeCase schemes[] = {
      {{"https"}, {"http"}, "https://"},
      {{"http", "https"}, {}, "https://"},
      {{"http"}, {"https"}, "http://"},
      {{}, {"https"}, "https://"},
      {{}, {}, "http://"},
  };
  for (const SchemeCase& c : schemes) {
    auto t = std::make_shared<FakeTransport>();
    Operation get = MakeOp("GET", "/x");
    get.schemes = c.op;
    ASSERT_TRUE(MakeRuntime(t, "/", c.runtime).Submit(get).ok());
    EXPECT_EQ(t->requests[0].url.rfind(c.want_prefix, 0), 0u) << t->requests[0].url;
  }
}

TEST(RuntimeRequestTest, TimeLimit) {
  struct Case {
    const char* name;
    std::optional<milliseconds> set_timeout;
    std::optional<Context> context;
    milliseconds want;
  };
  // A context, when set, decides the limit alone: the background context has no deadline, so the
  // request carries 0, meaning none, although the writer asked for 5000 ms. Without a context a
  // writer's 0 does not mean unlimited; it leaves the default of 30000 ms.
  const Case cases[] = {
      {"runtime default", std::nullopt, std::nullopt, milliseconds(30000)},
      {"writer's timeout", milliseconds(5000), std::nullopt, milliseconds(5000)},
      {"zero keeps the default", milliseconds(0), std::nullopt, milliseconds(30000)},
      {"background context: no own deadline", milliseconds(5000), Context::Background(),
       milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeTransport>();
    Operation op = MakeOp("GET", "/x", [&](ClientRequest& r) {
      return c.set_timeout ? r.SetTimeout(*c.set_timeout) : util::Status::Ok();
    });
    op.context = c.context;
    ASSERT_TRUE(MakeRuntime(fake).Submit(op).ok());
    EXPECT_EQ(fake->requests[0].timeout, c.want);
  }

  auto fake = std::make_shared<FakeTransport>();
  Operation op = MakeOp("GET", "/x");
  op.context = Context::WithTimeout(milliseconds(60000));
  ASSERT_TRUE(MakeRuntime(fake).Submit(op).ok());
  // The request carries the time left until the context's deadline, which is slightly under 60000
  // ms by the time it is built. The lower bound allows one second for that.
  EXPECT_GT(fake->requests[0].timeout, milliseconds(59000));
  EXPECT_LE(fake->requests[0].timeout, milliseconds(60000));

  Context cancelled = Context::Background();
  // Cancelled before it is stored in the operation, so the submit starts with a context that is
  // already done.
  cancelled.Cancel();
  op.context = cancelled;
  util::Status st = MakeRuntime(fake).Submit(op);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "context canceled");
  EXPECT_EQ(fake->requests.size(), 1u);  // never sent
}

TEST(RuntimeResponseTest, ConsumerByMediaType) {
  struct Case {
    std::optional<std::string> content_type;
    std::string want_form;   // empty: the reader must not run
    std::string want_error;  // empty: success
  };
  // A missing or empty type is read as JSON, and matching ignores case and parameters. The byte
  // and XML rows do have a consumer, which fails because the target has no such form. The last
  // three rows fail earlier, on an unknown or malformed type.
  const Case cases[] = {
      {std::nullopt, "json", ""},
      {"", "json", ""},
      {"Application/JSON; charset=utf-8", "json", ""},
      {"text/plain", "text", ""},
      {"application/octet-stream", "", "byte body not supported"},
      {"application/xml", "", "xml body not supported"},
      {"text/html; charset=utf-8", "", "no consumer: \"text/html; charset=utf-8\""},
      {"application/", "", "parse content type: mime: expected token after slash"},
      {"json", "", "parse content type: mime: expected slash after first token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("(none)"));
    auto fake = std::make_shared<FakeTransport>();
    // An error status is used on purpose: the runtime still hands a 500 to the reader, whose job
    // it is to judge the status.
    fake->response.status = 500;
    fake->response.body = "<body>";
    if (c.content_type) fake->response.headers = {{"Content-Type", *c.content_type}};
    RecordingTarget target;
    int reader_calls = 0;
    Operation op = MakeOp("GET", "/x");
    op.reader = [&](const HttpResponse& resp, const Consumer& consume) {
      ++reader_calls;
      EXPECT_EQ(resp.status, 500);
      return consume(resp.body, target);
    };
    util::Status st = MakeRuntime(fake).Submit(op);
    if (c.want_error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().message();
      EXPECT_EQ(target.form, c.want_form);
      EXPECT_EQ(target.seen, "<body>");
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.want_error);
      // Errors that begin with "parse" or "no" come from choosing the consumer, before the reader
      // is called. The other two come from the consumer the reader invokes, so there the reader
      // has run once.
      bool media_type_failure =
          c.want_error.rfind("parse", 0) == 0 || c.want_error.rfind("no", 0) == 0;
      EXPECT_EQ(reader_calls, media_type_failure ? 0 : 1);
    }
  }
}

TEST(RuntimeResponseTest, FailuresPassThroughUnchanged) {
  auto fake = std::make_shared<FakeTransport>();
  fake->failure = util::Error("connection refused", util::ErrorKind::kTransport);
  util::Status st = MakeRuntime(fake).Submit(MakeOp("GET", "/v1/{id}"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), util::ErrorKind::kTransport);
  // The outer message adds the method and URL, while the original error stays reachable as the
  // cause. The placeholder is visible because no writer filled it.
  EXPECT_EQ(st.error().message(), "GET \"https://api.example:8443/v1/{id}\": connection refused");
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().cause()->message(), "connection refused");

  // The writer's first error ends the submit before anything is sent.
  auto quiet = std::make_shared<FakeTransport>();
  st = MakeRuntime(quiet).Submit(MakeOp(
      "GET", "/x", [](ClientRequest&) { return util::Status(util::Error("bad parameter")); }));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "bad parameter");
  EXPECT_TRUE(quiet->requests.empty());

  // The reader's error is the submit's.
  Operation op = MakeOp("GET", "/x");
  op.reader = [](const HttpResponse&, const Consumer&) {
    return util::Status(util::Error("decode failed", util::ErrorKind::kParse));
  };
  // The same fake is used again, now with its default answer, so this submit gets past sending and
  // the error can only be the reader's.
  st = MakeRuntime(quiet).Submit(op);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "decode failed");
}

TEST(RuntimeResponseTest, OperationClientReplacesRuntimeClient) {
  auto runtime_transport = std::make_shared<FakeTransport>();
  auto own = std::make_shared<FakeTransport>();
  Operation op = MakeOp("GET", "/x");
  op.client = std::make_shared<HttpClient>(own, milliseconds(0));
  // The operation's client takes the place of the runtime's transport for this submit, so just one
  // of the two fakes may see the request.
  ASSERT_TRUE(MakeRuntime(runtime_transport).Submit(op).ok());
  EXPECT_TRUE(runtime_transport->requests.empty());
  EXPECT_EQ(own->requests.size(), 1u);
}

// The same rules on the wire: the curl transport against a local HTTPS server.
TEST(RuntimeWireTest, RequestsArriveAsBuilt) {
  testsupport::HttpsTestServer server([](const testsupport::RecordedRequest&) {
    return testsupport::TestResponse{
        .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = "{\"k\":1}"};
  });
  // The transport is held by one client for all three submits, which is what allows the connection
  // to be reused.
  auto transport =
      std::make_shared<CurlTransport>(CurlTransportOptions{.extra_ca_file = server.ca_file()});
  Runtime rt(server.host(), "/", {"https"},
             std::make_shared<HttpClient>(transport, milliseconds(60000)));

  Operation post =
      MakeOp("POST", "/v1/stacks/{stack_id}/things", [](ClientRequest& r) -> util::Status {
        UTIL_RETURN_IF_ERROR(r.SetPathParam("stack_id", "a/b"));
        UTIL_RETURN_IF_ERROR(r.SetQueryParam("z", {"1"}));
        UTIL_RETURN_IF_ERROR(r.SetQueryParam("a", {"x y"}));
        return r.SetBodyParam(std::make_shared<TextBody>("{\"q\":\"<&>\"}"));
      });
  RecordingTarget target;
  post.reader = [&](const HttpResponse& resp, const Consumer& consume) {
    return consume(resp.body, target);
  };
  ASSERT_TRUE(rt.Submit(post).ok());
  EXPECT_EQ(target.seen, "{\"k\":1}");
  // Neither this operation nor the next has a reader, and a submit without one still succeeds.
  ASSERT_TRUE(rt.Submit(MakeOp("DELETE", "/v1/things/1")).ok());
  ASSERT_TRUE(rt.Submit(MakeOp("GET", "/v1/things/1")).ok());

  std::vector<testsupport::RecordedRequest> got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "POST");
  // The escaped slash must reach the server as "%2F"; if it were decoded on the way, the path
  // would have an extra segment.
  EXPECT_EQ(got[0].path, "/v1/stacks/a%2Fb/things");
  EXPECT_EQ(got[0].query, "a=x+y&z=1");
  EXPECT_EQ(got[0].Header("Accept"), "application/json");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  // The JSON text is 11 characters and the newline makes 12. The characters <, & and > pass
  // through unescaped, since the body is sent as the encoder produced it.
  EXPECT_EQ(got[0].Header("Content-Length"), "12");
  EXPECT_EQ(got[0].body, "{\"q\":\"<&>\"}\n");

  EXPECT_EQ(got[1].method, "DELETE");
  EXPECT_EQ(got[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(got[1].body, "");

  EXPECT_EQ(got[2].method, "GET");
  EXPECT_EQ(got[2].Header("Content-Type"), std::nullopt);
  EXPECT_EQ(got[2].Header("Accept"), "application/json");
  // Writes and the read share one kept-alive connection.
  EXPECT_EQ(server.connection_count(), 1);
}

// A 3xx answer is neither followed nor read as a record: the error names the status and where
// the redirect pointed.
TEST(RuntimeWireTest, RedirectsAreReportedNotFollowed) {
  struct Case {
    int status;
    testsupport::HeaderList headers;
    std::string where;
  };
  // The location is reported as the server sent it, so "/login" is not resolved against the host.
  // Without the header the message says so instead of quoting an empty target.
  const std::vector<Case> cases = {
      {301,
       {{"Location", "https://elsewhere.example/v1/things"}},
       "a redirect to \"https://elsewhere.example/v1/things\""},
      {307, {{"Location", "/login"}}, "a redirect to \"/login\""},
      {302, {}, "a redirect without a Location header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    testsupport::HttpsTestServer server([&](const testsupport::RecordedRequest&) {
      return testsupport::TestResponse{.status = c.status, .headers = c.headers, .body = "{}"};
    });
    Runtime rt(server.host(), "/", {"https"},
               std::make_shared<HttpClient>(std::make_shared<CurlTransport>(CurlTransportOptions{
                                                .extra_ca_file = server.ca_file()}),
                                            milliseconds(60000)));
    // The reader would report success, so if a redirect were passed to it, both this flag and the
    // failed-status check would show it.
    bool read = false;
    Operation op = MakeOp("POST", "/v1/things");
    op.id = "CreateThing";
    op.reader = [&](const HttpResponse&, const Consumer&) {
      read = true;
      return util::Status::Ok();
    };
    util::Status st = rt.Submit(op);
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(read);
    EXPECT_EQ(st.error().http_status(), c.status);
    // Only the three statuses in the table are covered; a new row with another status needs its
    // reason phrase added here, or it would be expected to read "Temporary Redirect".
    std::string status_line = std::to_string(c.status) + " " +
                              (c.status == 301   ? "Moved Permanently"
                               : c.status == 302 ? "Found"
                                                 : "Temporary Redirect");
    // The message holds the method, the full URL, the operation's id and the status line, so a log
    // entry alone tells which call was redirected and where to.
    EXPECT_EQ(st.error().message(), "POST \"" + server.base_url() +
                                        "/v1/things\": CreateThing: the server answered " +
                                        status_line + ", " + c.where + ", which is not followed");
    // One request in total: the POST was not repeated at the new location, not even for "/login",
    // which lies on this same server.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace rest
