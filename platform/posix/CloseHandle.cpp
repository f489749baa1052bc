// CloseHandle: the one way an object leaves the handle table.
#include "ErrorCodes.h"
#include "HandleTable.h"

using namespace Orvane::Platform;

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<KernelObject> object = HandleTable::Instance().Remove(hObject);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    object->OnHandleClosed();
    return TRUE;
}
