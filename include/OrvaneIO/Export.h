#pragma once

// One macro marks everything libOrvaneIO exports. Symbols are hidden by
// default, so only what carries ORVANEIO_API is part of the binary interface.
// ORVANEIO_STATIC marks code linked with the static build (the test suites).
#if defined(_WIN32)
#if defined(ORVANEIO_STATIC)
#define ORVANEIO_API
#elif defined(ORVANEIO_BUILDING)
#define ORVANEIO_API __declspec(dllexport)
#else
#define ORVANEIO_API __declspec(dllimport)
#endif
#else
#define ORVANEIO_API __attribute__((visibility("default")))
#endif
