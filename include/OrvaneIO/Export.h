#pragma once

// One macro marks everything libOrvaneIO exports. Symbols are hidden by
// default, so only what carries ORVANEIO_API is part of the binary interface.
#if defined(_WIN32)
#  if defined(ORVANEIO_BUILDING)
#    define ORVANEIO_API __declspec(dllexport)
#  else
#    define ORVANEIO_API __declspec(dllimport)
#  endif
#else
#  define ORVANEIO_API __attribute__((visibility("default")))
#endif
