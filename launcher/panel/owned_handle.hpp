// A kernel handle the panel owns: closed when its owner goes, whichever way it goes.

#pragma once

#include <windows.h>

#include <memory>

namespace vorn::panel {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The handle, or none for both of the Win32 "no handle" values.
inline OwnedHandle own(HANDLE handle) {
    return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace vorn::panel
