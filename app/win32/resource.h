// The identifiers of vorlane.exe's resources and controls, shared by the
// resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDR_MAINFRAME 128

#define IDC_IMAGE_PATH 1000
#define IDC_BROWSE 1001
#define IDC_COMPRESS 1002
#define IDC_UNCOMPRESS 1003
#define IDC_STATUS 1004

// The About item of the system menu; the system keeps the low four bits of a
// command for itself.
#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
