// The stand-in engine's deliberate crash: a null write a few calls deep
// inside the engine library, for tests of the host's crash handling.
#ifndef ORVELLA_STANDIN_ENGINE_DELIBERATE_CRASH_H_
#define ORVELLA_STANDIN_ENGINE_DELIBERATE_CRASH_H_

namespace standin {

// Never returns: calls CrashStepOne, which calls CrashStepTwo, which writes
// through a null pointer (an access violation, 0xC0000005 on Windows). Each
// of the three is a frame of its own in the crash's stack (never inlined,
// cloned or turned into a tail call), so that a crash dump shows them.
void CrashInEngine();

}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_DELIBERATE_CRASH_H_
