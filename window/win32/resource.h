// The numbers of the Win32 window's resources and controls; the test driver
// finds the controls by them too.
#pragma once

#define IDI_BYTEQUILL 1
#define IDR_KEYS 2

// The main window's controls, in the order they are made.
#define IDC_BUTTON1 101    // "Load file"
#define IDC_BUTTON2 102    // "Write file"
#define IDC_LABEL3 103     // "New DS:"
#define IDC_COMBOBOX1 104  // the data size
#define IDC_LABEL4 105     // "Format:"
#define IDC_COMBOBOX2 106  // the format written
#define IDC_LABEL5 107     // "Span:"
#define IDC_COMBOBOX3 108  // the span written
#define IDC_STATUS 109     // the status bar

// The keys of the main window.
#define IDM_OPEN 201
#define IDM_SAVE 202
#define IDM_DETAILS 203

// The progress window: its text and bar; Cancel is IDCANCEL.
#define IDC_PROGRESS_TEXT 301
#define IDC_PROGRESS_BAR 302

// The details view: the file's name, the map, the tabs of the report and
// of the bytes; on the second, "Go to address", what it said, and the hex
// view. Close is IDCANCEL.
#define IDC_DETAILS_MAP 401
#define IDC_DETAILS_TEXT 402
#define IDC_DETAILS_FILE 403
#define IDC_DETAILS_TABS 404
#define IDC_DETAILS_GOTO_LABEL 405
#define IDC_DETAILS_GOTO 406
#define IDC_DETAILS_SAID 407
#define IDC_DETAILS_HEX 408

// What the map tells about its layout, in its own pixels: the number of
// bands, and a band's (wParam) left edge and width; the same for breaks.
#define BQM_MAP_BANDS (WM_USER + 1)
#define BQM_MAP_BAND_LEFT (WM_USER + 2)
#define BQM_MAP_BAND_WIDTH (WM_USER + 3)
#define BQM_MAP_BREAKS (WM_USER + 4)
#define BQM_MAP_BREAK_LEFT (WM_USER + 5)
#define BQM_MAP_BREAK_WIDTH (WM_USER + 6)

// The write question's choices, the first one proposed, in order; Cancel
// is IDCANCEL.
#define IDC_WRITE_CHOICE 501
#define IDC_WRITE_CHOICE_LAST 509
