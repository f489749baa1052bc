// The one header through which the library reaches the operating system.
//
// The pipe and standard-stream code is written once against the Win32 API.
// On Windows this header is <windows.h>; elsewhere it declares the same
// names, types, constants and signatures, implemented by the POSIX backend
// (see OrvanePlatform/posix/Win32Api.h for its contract).
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "OrvanePlatform/posix/Win32Api.h"
#endif
