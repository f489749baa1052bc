#pragma once
#ifdef SMOKE_DLL_BUILD
#define SMOKE_DLL_API __declspec(dllexport)
#else
#define SMOKE_DLL_API __declspec(dllimport)
#endif

// Sums 1..n on a std::thread inside the DLL (needs the posix thread model and
// the runtime linked statically into the DLL).
extern "C" SMOKE_DLL_API long long SmokeDllSumOnThread(int n);

// Logs one LOG(ERROR) line through the glog linked into the DLL.
extern "C" SMOKE_DLL_API void SmokeDllLogError();
