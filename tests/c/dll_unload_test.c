/*
 * A host that loads OrvaneIO.dll at run time and unloads it again (a plug-in
 * host, .NET's NativeLibrary.Free): a worker thread makes one failing call,
 * the host unloads the library, then the worker returns. The worker and the
 * process must both finish. Every wait is bounded; a worker that does not
 * end in time fails the program, which then ends itself without the loader
 * (TerminateProcess), as an ordinary exit would wait for the stuck thread.
 */
#include <windows.h>

#include <stdio.h>

typedef int(__cdecl* create_file_fn)(const char* path, void** input);
typedef const char*(__cdecl* last_message_fn)(void);

enum { kWaitMs = 20000 };

static create_file_fn create_file;
static last_message_fn last_message;
static HANDLE called;   /* the worker has made its call */
static HANDLE unloaded; /* the host has unloaded the library */
static int status;
static char message[256];

static DWORD WINAPI Worker(LPVOID unused) {
    void* input = NULL;
    (void)unused;
    status = create_file("no-such-folder\\no-such-file", &input);
    snprintf(message, sizeof message, "%s", last_message());
    SetEvent(called);
    WaitForSingleObject(unloaded, kWaitMs);
    return 0;
}

static void Fail(const char* what) {
    fprintf(stderr, "FAILED: %s (error %lu)\n", what, (unsigned long)GetLastError());
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
}

int main(void) {
    HMODULE library = LoadLibraryW(L"OrvaneIO.dll");
    HANDLE worker;
    if (!library)
        Fail("LoadLibrary(OrvaneIO.dll)");
    /* Unused, the library unloads like any other. */
    FreeLibrary(library);
    if (GetModuleHandleW(L"OrvaneIO.dll"))
        Fail("the library stayed loaded though nothing used it");

    library = LoadLibraryW(L"OrvaneIO.dll");
    if (!library)
        Fail("LoadLibrary(OrvaneIO.dll), again");
    create_file = (create_file_fn)(void (*)(void))GetProcAddress(library, "orvane_input_create_file");
    last_message = (last_message_fn)(void (*)(void))GetProcAddress(library, "orvane_last_error_message");
    if (!create_file || !last_message)
        Fail("GetProcAddress");
    called = CreateEventW(NULL, TRUE, FALSE, NULL);
    unloaded = CreateEventW(NULL, TRUE, FALSE, NULL);
    worker = CreateThread(NULL, 0, Worker, NULL, 0, NULL);
    if (!called || !unloaded || !worker)
        Fail("CreateEvent/CreateThread");
    if (WaitForSingleObject(called, kWaitMs) != WAIT_OBJECT_0)
        Fail("the worker's call did not return");
    if (status == 0 || message[0] == '\0')
        Fail("the call on a missing file did not fail with a message");
    printf("the call failed: %d, %s\n", status, message);
    fflush(stdout);

    /* The thread's state is the library's to clean up at its end: the
       library stays for that, refusing the unload. */
    FreeLibrary(library);
    SetEvent(unloaded);
    if (WaitForSingleObject(worker, kWaitMs) != WAIT_OBJECT_0)
        Fail("the worker did not finish after the library was unloaded");
    CloseHandle(worker);
    if (!GetModuleHandleW(L"OrvaneIO.dll"))
        Fail("the library was unloaded though a thread had used it");
    printf("the worker finished\n");
    fflush(stdout);
    return 0;
}
