// The DLL's own handle, for the path the registration writes.
#pragma once

#include <windows.h>

namespace vorlane_wic {

extern HMODULE g_module;

}  // namespace vorlane_wic
