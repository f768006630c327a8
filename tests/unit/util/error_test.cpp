/*
 * Checks how errors are wrapped, searched and copied, and how Status and Result carry them through
 * calls. Wrapping builds a chain in which the new error has its own text and kind and keeps the
 * old one as its cause; Find walks that chain. The small functions before the last test show the
 * early-return macro passing errors on unchanged.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace util {
namespace {

// A kind named by a layer above util, from its own block.
constexpr ErrorKind kLayerKind{150};

TEST(WrapTest, ReplacesTheVerbAndKeepsTheCause) {
  struct Case {
    const char* format;
    std::string text;
  };
  // Not printf formatting: the first "%v" is replaced by the cause's message and a second one
  // stays as it is. The cause is kept even when the format has no verb and so does not mention it.
  std::vector<Case> cases = {
      {"failed to create compute workload: %v", "failed to create compute workload: refused"},
      {"%v", "refused"},
      {"before %v after", "before refused after"},
      {"no verb at all", "no verb at all"},
      {"only the first %v is replaced: %v", "only the first refused is replaced: %v"},
  };
  Error cause = Error("refused", ErrorKind::kTransport).set_http_status(503);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Error wrapped = Wrap(c.format, cause, ErrorKind::kInvalidArgument);
    EXPECT_EQ(wrapped.message(), c.text);
    EXPECT_EQ(wrapped.kind(), ErrorKind::kInvalidArgument);
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->message(), "refused");
    // The status stays on the cause: the wrapper has none of its own.
    EXPECT_EQ(wrapped.cause()->http_status(), 503);
    EXPECT_FALSE(wrapped.http_status().has_value());
  }
}

TEST(FindTest, WalksTheCauseChainFromTheErrorItself) {
  Error inner("inner", kLayerKind);
  Error middle = Wrap("middle: %v", inner, ErrorKind::kTransport);
  // Given no kind, the wrapper does not inherit one from its cause; it is kUnknown, as the search
  // below shows.
  Error outer = Wrap("outer: %v", middle);
  EXPECT_EQ(outer.message(), "outer: middle: inner");
  ASSERT_NE(outer.Find(kLayerKind), nullptr);
  EXPECT_EQ(outer.Find(kLayerKind)->message(), "inner");
  ASSERT_NE(outer.Find(ErrorKind::kTransport), nullptr);
  EXPECT_EQ(outer.Find(ErrorKind::kTransport)->message(), "middle: inner");
  // The search starts at the error itself and returns a pointer to that very object, not to a
  // copy.
  EXPECT_EQ(outer.Find(ErrorKind::kUnknown), &outer);
  EXPECT_EQ(outer.Find(ErrorKind::kNotFound), nullptr);
  // The chain leads only from wrapper to cause, so the inner error knows nothing of what wraps it.
  EXPECT_EQ(inner.Find(ErrorKind::kTransport), nullptr);
}

TEST(ErrorTest, DetailIsTypedAndSharedByCopies) {
  struct Body {
    int code;
  };
  Error err = Error("answer").set_detail(Body{7});
  Error copy = err;
  ASSERT_NE(copy.detail<Body>(), nullptr);
  EXPECT_EQ(copy.detail<Body>()->code, 7);
  // Same address: copying an error shares the detail instead of cloning it.
  EXPECT_EQ(copy.detail<Body>(), err.detail<Body>());
  // Asking for another type gives null, as does an error without a detail.
  EXPECT_EQ(err.detail<int>(), nullptr);
  EXPECT_EQ(Error("plain").detail<Body>(), nullptr);
}

Status FailWhen(bool fail) {
  if (fail) return Error("failed", ErrorKind::kValidation);
  return Status::Ok();
}

Result<int> Twice(Result<int> in) {
  // On an error the macro returns from Twice(), so the dereference below runs only when there is a
  // value.
  UTIL_RETURN_IF_ERROR(in);
  return *in * 2;
}

Result<int> AfterCheck(bool fail) {
  // The macro takes a Status here and a Result in Twice(), and turns either one's error into the
  // Result that is returned.
  UTIL_RETURN_IF_ERROR(FailWhen(fail));
  return 1;
}

TEST(ResultTest, CarriesAValueOrAnError) {
  Result<int> doubled = Twice(21);
  ASSERT_TRUE(doubled.ok());
  EXPECT_EQ(*doubled, 42);
  EXPECT_TRUE(doubled.status().ok());

  // The Error converts to a Result<int> on its own; its message and kind must come out the other
  // end as they went in.
  Result<int> failed = Twice(Error("bad input", ErrorKind::kInvalidArgument));
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(static_cast<bool>(failed));
  EXPECT_EQ(failed.error().message(), "bad input");
  EXPECT_EQ(failed.status().error().kind(), ErrorKind::kInvalidArgument);

  EXPECT_TRUE(AfterCheck(false).ok());
  Result<int> checked = AfterCheck(true);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().kind(), ErrorKind::kValidation);

  Result<std::string> moved = std::string("text");
  std::string out = *std::move(moved);
  EXPECT_EQ(out, "text");
}

}  // namespace
}  // namespace util
