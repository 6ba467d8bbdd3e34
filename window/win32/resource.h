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

// The details view: the map, the report; Close is IDCANCEL.
#define IDC_DETAILS_MAP 401
#define IDC_DETAILS_TEXT 402

// The span question's own buttons; Cancel is IDCANCEL.
#define IDC_ONLY_THE_DATA 501
#define IDC_FROM_ADDRESS_ZERO 502
