// The fake model API for the C scenarios of party and inference streams: started once per process,
// with a switch that holds every answer until it is released (for cancels mid-stream).
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "party_fakes.h"
#include "testing/fake_model_api.hpp"

namespace {

struct Fake {
  testing_support::FakeModelApi api;
  std::string base_url;
  std::mutex mu;
  std::condition_variable released;
  bool hold = false;
  size_t requests = 0;
  std::string text = "ok";
};

Fake* fake = nullptr;

}  // namespace

extern "C" {

const char* party_fake_api_start(const char* reply_text, size_t pieces) {
  if (!fake) {
    fake = new Fake();
    fake->base_url = fake->api.base_url();
  }
  fake->text = reply_text;
  fake->api.set_default_text(reply_text, pieces);
  fake->api.set_reply([](const std::string&) {
    std::unique_lock lock(fake->mu);
    ++fake->requests;
    fake->released.notify_all();
    fake->released.wait(lock, [] { return !fake->hold; });
    return fake->text;
  });
  return fake->base_url.c_str();
}

void party_fake_api_hold(int hold) {
  {
    std::lock_guard lock(fake->mu);
    fake->hold = hold != 0;
  }
  fake->released.notify_all();
}

void party_fake_api_wait_requests(size_t n) {
  std::unique_lock lock(fake->mu);
  fake->released.wait(lock, [n] { return fake->requests >= n; });
}

size_t party_fake_api_requests(void) {
  std::lock_guard lock(fake->mu);
  return fake->requests;
}

}  // extern "C"
