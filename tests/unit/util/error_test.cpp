/*
 * Pins down how errors are wrapped and searched, how a status or result carries success or
 * failure, and what happens when the wrong half is asked for. Wrapped errors form a chain from the
 * outermost to the first cause, and searching follows it in that direction. Small helper functions
 * run the early-return macro on both a status and a result. The misuse tests choose their
 * expectations by whether assertions are compiled in.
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
  // Only the first %v takes the cause's text; a second one stays in the message literally, and a
  // format without a verb drops the text but still keeps the cause.
  std::vector<Case> cases = {
      {"failed to create compute workload: %v", "failed to create compute workload: refused"},
      {"%v", "refused"},
      {"before %v after", "before refused after"},
      {"no verb at all", "no verb at all"},
      {"only the first %v is replaced: %v", "only the first refused is replaced: %v"},
  };
  // The cause gets a kind and a status that differ from the wrapper's, so a mix-up between the two
  // would show.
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
  // No kind is given, and the wrapper then counts as kUnknown, as the lookup by that kind below
  // relies on.
  Error outer = Wrap("outer: %v", middle);
  EXPECT_EQ(outer.message(), "outer: middle: inner");
  ASSERT_NE(outer.Find(kLayerKind), nullptr);
  // Two steps down the chain, the innermost error is found with its own text, not the combined
  // one.
  EXPECT_EQ(outer.Find(kLayerKind)->message(), "inner");
  ASSERT_NE(outer.Find(ErrorKind::kTransport), nullptr);
  EXPECT_EQ(outer.Find(ErrorKind::kTransport)->message(), "middle: inner");
  // Compares addresses: the search starts with the error itself and returns a pointer to it, not
  // to a copy.
  EXPECT_EQ(outer.Find(ErrorKind::kUnknown), &outer);
  EXPECT_EQ(outer.Find(ErrorKind::kNotFound), nullptr);
  // Causes know nothing of their wrappers, so searching from the inner error does not reach the
  // middle one.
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
  // The same address from both errors: copying an error shares the detail object instead of
  // duplicating it.
  EXPECT_EQ(copy.detail<Body>(), err.detail<Body>());
  // Asking for a type other than the stored one gives null, the same answer as for an error
  // without detail.
  EXPECT_EQ(err.detail<int>(), nullptr);
  EXPECT_EQ(Error("plain").detail<Body>(), nullptr);
}

Status FailWhen(bool fail) {
  if (fail) return Error("failed", ErrorKind::kValidation);
  return Status::Ok();
}

Result<int> Twice(Result<int> in) {
  // Passes the error on unchanged if there is one; after this line the value can be read, so 21
  // becomes 42.
  UTIL_RETURN_IF_ERROR(in);
  return *in * 2;
}

Result<int> AfterCheck(bool fail) {
  // The same macro on a Status, whose error has to turn into a Result of int on the way out.
  UTIL_RETURN_IF_ERROR(FailWhen(fail));
  return 1;
}

TEST(ResultTest, CarriesAValueOrAnError) {
  Result<int> doubled = Twice(21);
  ASSERT_TRUE(doubled.ok());
  EXPECT_EQ(*doubled, 42);
  EXPECT_TRUE(doubled.status().ok());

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
  // Dereferencing the moved result lets the string be moved out; afterwards its content should not
  // be relied on.
  std::string out = *std::move(moved);
  EXPECT_EQ(out, "text");
}

// Misuse of a Status or a Result. Built with assertions (a debug build, _GLIBCXX_ASSERTIONS or
// UTIL_ASSERTIONS) each aborts naming the misuse; without, the misuse yields the internal error.
// CI runs the unit tests both ways.
class GuardTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary anew for each death test instead of continuing in a
  // forked copy.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Compiles because a Status converts to a Result, so the mistake can only be noticed at run time.
Result<int> ReturnsASuccess() { return Status::Ok(); }

TEST_F(GuardTest, AResultFromAnOkStatusIsAnInternalError) {
  // Outside a template both branches are still compiled, so each has to stay valid in either
  // build.
  if constexpr (kAssertions) {
    EXPECT_DEATH((void)ReturnsASuccess(),
                 "assertion failed: util::Result: built from an OK Status");
  } else {
    Result<int> r = ReturnsASuccess();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::kInternal);
    EXPECT_EQ(r.error().message(),
              "internal error: a result was made from a success that carries no value");
  }
}

TEST_F(GuardTest, TheErrorOfASuccessIsAnInternalError) {
  Result<int> value = 7;
  Status ok = Status::Ok();
  if constexpr (kAssertions) {
    // The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH((void)value.error(), "error\\(\\) was asked of a Result that holds a value");
    EXPECT_DEATH((void)ok.error(), "error\\(\\) was asked of an OK Status");
  } else {
    EXPECT_EQ(value.error().kind(), ErrorKind::kInternal);
    EXPECT_EQ(value.error().message(), "internal error: error() was asked of a success");
    EXPECT_EQ(ok.error().kind(), ErrorKind::kInternal);
  }
  EXPECT_EQ(*value, 7);  // the value is untouched
}

TEST_F(GuardTest, TheValueOfAnErrorAborts) {
  Result<std::string> failed = Error("refused");
  // value() checks in every build; `*` and `->` only with assertions.
  EXPECT_DEATH((void)failed.value(), "a value was asked of a Result that holds an error: refused");
  if constexpr (kAssertions) {
    EXPECT_DEATH((void)*failed, "holds an error: refused");
    EXPECT_DEATH((void)failed->size(), "holds an error: refused");
  }
}

}  // namespace
}  // namespace util
