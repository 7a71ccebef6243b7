// What InputFile keeps of its file on Windows: the handle's information, for
// its identity (volume serial number and file ID) and modification time.
#pragma once

#include <windows.h>

namespace iif {

struct FileFacts {
  BY_HANDLE_FILE_INFORMATION info{};
  bool identified = false;  // info holds the file's; false for pipes and devices
};

}  // namespace iif
