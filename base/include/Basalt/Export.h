#pragma once

// Marks what Basalt exports. Basalt is not a binary of its own: its objects
// are compiled into the library that uses it (libOrvaneIO.so, OrvaneIO.dll)
// and export from there. BASALT_BUILDING marks the sources of that binary,
// BASALT_STATIC code linked with a static build of it (the test suites).
// Symbols are hidden by default, so only what carries BASALT_API is visible.
#if defined(_WIN32)
#if defined(BASALT_STATIC)
#define BASALT_API
#elif defined(BASALT_BUILDING)
#define BASALT_API __declspec(dllexport)
#else
#define BASALT_API __declspec(dllimport)
#endif
#else
#define BASALT_API __attribute__((visibility("default")))
#endif
