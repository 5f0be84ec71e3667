// The process-wide counters behind StandinGetCallCounts.
#ifndef ORVELLA_STANDIN_ENGINE_CALL_COUNTS_H_
#define ORVELLA_STANDIN_ENGINE_CALL_COUNTS_H_

#include <cstdint>

#include "standin/engine/standin_control.h"

namespace standin {

// Adds one to |field|. Any thread.
void Count(uint64_t StandinCallCounts::*field);

// A copy of the counters; any thread.
StandinCallCounts CallCountsSnapshot();
void ResetCallCounts();

}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_CALL_COUNTS_H_
