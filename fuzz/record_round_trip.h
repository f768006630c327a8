// The check shared by the JSON record targets: reading never crashes, and a record that reads
// writes a text that reads back and writes again as the same JSON value (compared as parsed JSON,
// since invalid UTF-8 is first written as a \ufffd escape and then as the character itself).
#ifndef FUZZ_RECORD_ROUND_TRIP_H_
#define FUZZ_RECORD_ROUND_TRIP_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "vastrel/internal/models/models.h"

namespace fuzz {

template <class R>
void RecordRoundTrip(const uint8_t* data, size_t size) {
  namespace models = vastrel::models;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  R first{};
  if (!models::ReadJSON(text, &first).ok()) return;
  (void)models::Validate(first);
  (void)models::Print(first);
  std::string written = models::WriteJSON(first);
  R second{};
  util::Status again = models::ReadJSON(written, &second);
  if (!again.ok()) {
    fprintf(stderr, "written text does not read back: %s\n%s\n", again.error().message().c_str(),
            written.c_str());
    abort();
  }
  std::string rewritten = models::WriteJSON(second);
  auto a = nlohmann::json::parse(written, nullptr, false);
  auto b = nlohmann::json::parse(rewritten, nullptr, false);
  if (a.is_discarded() || b.is_discarded() || a != b) {
    fprintf(stderr, "round trip changed the text:\n%s\n%s\n", written.c_str(), rewritten.c_str());
    abort();
  }
}

}  // namespace fuzz

#endif  // FUZZ_RECORD_ROUND_TRIP_H_
