// The whole dialog framework in one include, with the core it builds on
// (CString, CFile, the exceptions).
#pragma once

#include "framework/controls.h"
#include "framework/core/cfile.h"
#include "framework/core/cstring.h"
#include "framework/core/exception.h"
#include "framework/filedialog.h"
#include "framework/resources.h"
#include "framework/shell.h"
#include "framework/winapp.h"
#include "framework/wnd.h"
