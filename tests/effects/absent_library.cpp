// A library the needs_absent effect imports, built where no loader looks for
// it (absent/ below the effects), so that the effect cannot load. The build
// names its one function (ABSENT_FUNCTION).
#if defined(_WIN32)
#define ABSENT_EXPORT extern "C" __declspec(dllexport)
#else
#define ABSENT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ABSENT_EXPORT int ABSENT_FUNCTION() { return 1; }
