// Every API record family.
#ifndef VASTREL_INTERNAL_MODELS_MODELS_H_
#define VASTREL_INTERNAL_MODELS_MODELS_H_

#include "vastrel/internal/models/common.h"
#include "vastrel/internal/models/instance.h"
#include "vastrel/internal/models/network_policy.h"
#include "vastrel/internal/models/record.h"
#include "vastrel/internal/models/status.h"
#include "vastrel/internal/models/workload.h"

#endif  // VASTREL_INTERNAL_MODELS_MODELS_H_
