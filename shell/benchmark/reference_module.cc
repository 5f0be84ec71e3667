// One of the ten modules the start-up reference program imports: a DLL
// built with the toolchain and link options of the host's own modules that
// does nothing, so that loading it costs only what the loader and the
// run-time start of such a module cost. The build compiles this file once
// per module with ORVELLA_REFERENCE_ENTRY_POINT naming its export.
extern "C" __declspec(dllexport) void ORVELLA_REFERENCE_ENTRY_POINT(
    void* /*registrar*/) {}
