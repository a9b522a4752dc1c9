// The one call wrapper of the C functions: exceptions become the failure value with the internal
// error text, and work done on a core thread hands its error back to the calling thread only.
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>

#include "common/call.hpp"

namespace glue_glue_test {

namespace {

std::string last_error() {
  char* text = glue_get_last_error();
  std::string out = text ? text : "(none)";
  glue_free_string(text);
  return out;
}

TEST(GlueCall, ExceptionsBecomeTheFailureValue) {
  glue::clear_last_error();
  EXPECT_EQ(glue::call("glue_thing", int32_t{-1}, []() -> int32_t { throw std::runtime_error("disk on fire"); }), -1);
  EXPECT_EQ(last_error(), "glue_thing failed: internal error: disk on fire");
  EXPECT_EQ(glue::call("glue_other", (char*)nullptr, []() -> char* { throw 42; }), nullptr);
  EXPECT_EQ(last_error(), "glue_other failed: internal error: unknown exception");
  bool ran = false;
  glue::call_void("glue_void", [&] {
    ran = true;
    throw std::logic_error("bad");
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(last_error(), "glue_void failed: internal error: bad");
  // A success leaves the error alone; clearing empties it.
  EXPECT_EQ(glue::call("glue_ok", 0, [] { return 5; }), 5);
  EXPECT_EQ(last_error(), "glue_void failed: internal error: bad");
  glue_clear_last_error();
  EXPECT_EQ(last_error(), "(none)");
}

TEST(GlueCall, ArgumentTexts) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {{nullptr, "agent_id is null"}, {"\xff", "Invalid UTF-8 agent_id"}, {"\xe2\x82", "Invalid UTF-8 agent_id"}, {"a\xc3\xa9", ""}};
  for (const auto& c : cases) {
    auto got = glue::required_text(c.text, "agent_id");
    EXPECT_EQ(got ? std::string() : got.error(), c.want);
    EXPECT_EQ(glue::optional_text(c.text).has_value(), *c.want == 0);
  }
}

TEST(GlueCall, CoreThreadWorkHandsItsErrorBack) {
  glue::clear_last_error();
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  auto r = glue::on_core_thread("glue_work", [&]() -> kivo::HvExpected<int> {
    worker = std::this_thread::get_id();
    return kivo::hv_message("Query error: locked");
  });
  ASSERT_FALSE(r);
  EXPECT_NE(worker, caller);
  // Nothing was written on the way: the caller decides what becomes its last error.
  EXPECT_EQ(last_error(), "(none)");
  glue::fail(false, r.error().to_string());
  EXPECT_EQ(last_error(), "Query error: locked");

  // Another thread's error stays its own.
  std::string other;
  std::thread([&] {
    glue::clear_last_error();
    auto v = glue::on_core_thread("glue_work", []() -> kivo::HvExpected<int> { return 7; });
    other = v ? std::to_string(*v) + " " + last_error() : "failed";
  }).join();
  EXPECT_EQ(other, "7 (none)");
  EXPECT_EQ(last_error(), "Query error: locked");

  // An exception on the core thread is thrown again on the caller, where the wrapper reports it.
  const bool ok = glue::call("glue_throwing_work", false, [] {
    auto v = glue::on_core_thread("glue_throwing_work", []() -> kivo::HvExpected<int> { throw std::runtime_error("boom"); });
    return v.has_value();
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(last_error(), "glue_throwing_work failed: internal error: boom");
}

TEST(GlueCall, CoreThreadWaitsAreBounded) {
  const auto before = glue::core_wait_limit();
  glue::set_core_wait_limit(std::chrono::milliseconds(50));
  std::latch release(1);
  auto r = glue::on_core_thread("glue_stuck", [&]() -> kivo::HvExpected<int> {
    release.wait();
    return 1;
  });
  glue::set_core_wait_limit(before);
  release.count_down();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Runtime error: glue_stuck timed out after 50 ms");
}

}  // namespace

}  // namespace glue_glue_test
