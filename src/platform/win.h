// The platform layer's one way in to <windows.h>. Windows' A/W macros that
// collide with the names of this package are undone here.
#pragma once

#include <windows.h>

#undef RegDeleteValue
#undef RegDeleteTree
#undef GetFileAttributes
#undef CreateFile
#undef DeleteFile
#undef MoveFile
#undef CopyFile
#undef FindFirstFile
#undef GetTempPath
#undef GetLongPathName
#undef GetVolumeInformation
#undef GetDiskFreeSpaceEx
#undef GetDriveType
#undef MessageBox
#undef ShellExecute
