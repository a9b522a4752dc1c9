// The inference client's set-up, the local engine and model listing against scripted answers.
#include "Services/Glue/Core/LocalEngine.h"
#include "Services/Glue/Core/Roster.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::answer;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;
using Args = std::vector<std::optional<std::string>>;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class LocalEngine : public FacadeTest {};

// Only the addresses of these two functions are compared below, so their results play no part in
// what the tests expect.
char* noCredential(const char*) { return nullptr; }
bool refuseCredential(const char*, const char*) { return false; }

// Builds the answer for a call that returns a bool. Leaving error out scripts a failure that
// brings no text, which is how the fallback wording is reached.
glue_fake::Answer flag(bool value, std::optional<std::string> error = {}) {
  glue_fake::Answer a;
  a.flag = value;
  a.error = std::move(error);
  return a;
}

TEST_F(LocalEngine, InitializeHandsTheCallbacksOverOnce) {
  EXPECT_TRUE(initializeInference(&noCredential, &refuseCredential));
  EXPECT_EQ(glue_fake::credential_callbacks().first, &noCredential);
  // The second set-up passes null for both callbacks and is answered false. The recorded pair must
  // still hold the first call's functions, so a failed repeat may not replace them.
  glue_fake::script("glue_inference_init", flag(false));
  EXPECT_FALSE(initializeInference(nullptr, nullptr));
  EXPECT_EQ(glue_fake::credential_callbacks().second, &refuseCredential);
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(LocalEngine, FlagCallsAreSilentAndShutdownPrintsEitherWay) {
  // The error text is scripted on purpose: the empty line check further down shows that a failed
  // connect does not print it.
  glue_fake::script("glue_inference_connect_ambrel", flag(false, "Failed to connect to Ambrel: x"));
  EXPECT_FALSE(connectAmbrel());
  EXPECT_TRUE(connectAmbrelOnly());
  glue_fake::script("glue_inference_is_ambrel_available", flag(false));
  EXPECT_FALSE(isAmbrelAvailable());
  EXPECT_TRUE(hasCredential("anthropic"));
  EXPECT_EQ(glue_fake::calls_of("glue_inference_has_credential")[0].args, Args{"anthropic"});
  EXPECT_EQ(take_lines(), Lines{});

  EXPECT_TRUE(shutdownAmbrel());
  // A shutdown that succeeds still prints its one line, unlike the calls above.
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Ambrel shutdown requested"});
  // Starts with no error left by earlier calls of the test's own thread, so the first failure can
  // show only the text scripted for it.
  on_fresh_thread([] {
    glue_fake::script("glue_inference_shutdown", flag(false, "Inference client not initialized"));
    EXPECT_FALSE(shutdownAmbrel());
    // An older failure of the thread is not shown as this call's.
    glue_fake::script("glue_inference_shutdown", flag(false));
    EXPECT_FALSE(shutdownAmbrel());
  });
  // The second failure brought no text, so it reads "unknown error" and does not repeat the first
  // one's message.
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] glue_inference_shutdown failed: Inference client not initialized",
                                 "[GlueService] glue_inference_shutdown failed: unknown error"}));
}

TEST_F(LocalEngine, ListModelsResults) {
  struct Case {
    std::optional<std::string> json;
    std::optional<std::string> error;
    ListModelsResult want;
  };
  // JSON that is present is decoded, and an empty list is a success. With no JSON the error text
  // is returned, or "Unknown error" if there is none. The lone byte 0xff can never occur in UTF-8,
  // so it is turned down with its own message.
  const Case cases[] = {
      {R"(["local"])", {}, std::vector<std::string>{"local"}},
      {"[]", {}, std::vector<std::string>{}},
      {std::nullopt, "Ambrel not connected", std::unexpected("Ambrel not connected")},
      {std::nullopt, {}, std::unexpected("Unknown error")},
      {"\xff", {}, std::unexpected("Invalid UTF-8 response")},
  };
  for (const Case& c : cases) {
    // Each row gets a thread without a past error; otherwise the row with neither JSON nor error
    // could pick up "Ambrel not connected" from the row before it.
    on_fresh_thread([&] {
      glue_fake::script("glue_inference_list_models", answer(c.json, 0, c.error));
      EXPECT_EQ(listModels("ambrel", "messages"), c.want) << c.json.value_or("NULL");
    });
  }
  // Valid JSON of the wrong shape, an object where a list is wanted. Only the start of the message
  // is compared, since the rest is the decoder's detail.
  glue_fake::script("glue_inference_list_models", answer(R"({"a":1})"));
  auto bad = listModels("p", "f");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to decode response: ")) << bad.error();
  // Index 0 is the first row of the table, so the arguments are that row's and not "p" and "f".
  EXPECT_EQ(glue_fake::calls_of("glue_inference_list_models")[0].args, (Args{"ambrel", "messages"}));
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(LocalEngine, ResolveModelId) {
  glue_fake::script("glue_resolve_backend_api_model_id", answer("claude-x"));
  // The result is an optional inside an expected; value_or(std::nullopt) flattens the two so that
  // one comparison covers both. The single scripted answer serves this call, and the next call
  // finds none and gives no id.
  EXPECT_EQ(resolveBackendAPIModelID("mv", "anthropic").value_or(std::nullopt), "claude-x");
  EXPECT_EQ(resolveBackendAPIModelID("mv", "none").value_or(std::nullopt), std::nullopt);
  EXPECT_EQ(glue_fake::calls_of("glue_resolve_backend_api_model_id")[1].args, (Args{"mv", "none"}));
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
