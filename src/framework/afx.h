// The whole dialog framework in one include.
#pragma once

#include "framework/cfile.h"
#include "framework/controls.h"
#include "framework/cstring.h"
#include "framework/filedialog.h"
#include "framework/resources.h"
#include "framework/shell.h"
#include "framework/winapp.h"
#include "framework/wnd.h"
