// Resource numbers shared by the resource script and the Windows front end.
// Dialog control ids are the ones the dialog procedures address.
#pragma once

// The module's version, also in its version resource.
#define QOXSFX_VERSION 1, 1, 0, 0
#define QOXSFX_VERSION_TEXT "1.1.0.0"

#define IDI_APP 100
#define IDB_BANNER 101
// The installer's seal (archive/seal.h): an RCDATA record that qoxpack fills.
#define IDR_SEAL 200
#define SEAL_RECORD_SIZE 32

// Start dialog ("STARTDLG").
#define IDC_DESTINATION 101
#define IDC_BROWSE 102
#define IDC_TEXT 103
#define IDC_PROGRESS 104
#define IDC_PICTURE 105
#define IDC_PERCENT 106

// License dialog ("LICENSEDLG").
#define IDC_LICENSE_TEXT 101
#define IDC_LICENSE_PICTURE 102

// Password dialog ("GETPASSWORD1").
#define IDC_PASSWORD 101
#define IDC_PASSWORD_FILE 102

// Next-volume dialog ("ASKNEXTVOL").
#define IDC_VOLUME_NAME 101
#define IDC_VOLUME_BROWSE 102

// Rename dialog ("RENAMEDLG").
#define IDC_RENAME_OLD 101
#define IDC_RENAME_NEW 102

// Replace dialog ("REPLACEFILEDLG").
#define IDC_REPLACE_NAME 101
#define IDC_REPLACE_OLD_ICON 102
#define IDC_REPLACE_NEW_ICON 103
#define IDC_REPLACE_OLD_SIZE 104
#define IDC_REPLACE_NEW_SIZE 105
#define IDC_REPLACE_OLD_TIME 106
#define IDC_REPLACE_NEW_TIME 107
#define IDC_REPLACE_YES 108
#define IDC_REPLACE_NO 109
#define IDC_REPLACE_RENAME 110
#define IDC_REPLACE_YES_ALL 111
#define IDC_REPLACE_NO_ALL 112
#define IDC_REPLACE_CANCEL 113
