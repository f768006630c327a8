// Every API record family.
#ifndef VASTREL_INTERNAL_MODELS_MODELS_H_
#define VASTREL_INTERNAL_MODELS_MODELS_H_

#include <string>
#include <vector>

#include "vastrel/internal/models/common.h"
#include "vastrel/internal/models/instance.h"
#include "vastrel/internal/models/network_policy.h"
#include "vastrel/internal/models/record.h"
#include "vastrel/internal/models/status.h"
#include "vastrel/internal/models/workload.h"

namespace vastrel::models {

// The JSON keys of every credential field of the records the API exchanges: what a request dump
// must never show.
std::vector<std::string> CredentialKeys();

}  // namespace vastrel::models

#endif  // VASTREL_INTERNAL_MODELS_MODELS_H_
