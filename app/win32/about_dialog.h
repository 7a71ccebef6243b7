// CAboutDialog: the About box, from the template IDD_ABOUTBOX (vorlane.rc),
// with the program's icon, name and version. OK, Enter and Esc close it.
#pragma once

#include "window.h"

class CAboutDialog : public win::CModalDialog {};
