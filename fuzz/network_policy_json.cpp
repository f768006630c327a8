/*
 * Runs the shared record round-trip check on network policy JSON.
 */
#include "fuzz/record_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RecordRoundTrip<vastrel::models::V1NetworkPolicy>(data, size);
  return 0;
}
