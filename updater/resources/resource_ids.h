// Numeric ids of the updater's resources and dialog controls. Included by the resource scripts and
// by the code that loads or drives them, so both sides use one number for each.
#pragma once

// String table
#define IDS_REBOOT_WARNING 1
#define IDS_RESTART_REQUIRED 2
#define IDS_REBOOT_QUESTION 3
#define IDS_REBOOT 4
#define IDS_FIND 5
#define IDS_PATCH_ERROR 6
#define IDS_PATCH_WARNING 7
#define IDS_PROCESSING 8
#define IDS_BAD_PASSWORD 9
#define IDS_INVALID_PASSWORD 10
#define IDS_BAD_DISK 11
#define IDS_INVALID_DISK 12
#define IDS_SEARCHING 13
#define IDS_UPDATE_ABORTED 14
#define IDS_TERMINATED 15
#define IDS_OWN_FOLDER_NOT_PASSABLE 16
#define IDS_SYSTEM_FOLDER_NOT_PASSABLE 17

#define IDI_UPDATER 110

// The engine library: custom resource type and name
#define ENGINE_RESOURCE_TYPE 20530
#define ENGINE_RESOURCE_NAME 19274

// StatusBox
#define IDC_TITLE_LINE1 1046
#define IDC_TITLE_LINE2 1047
#define IDC_STATUS_LINE 1048
#define IDC_FILE_BAR 1049
#define IDC_OVERALL_BAR 1053

// ConfirmDialog
#define IDC_CONFIRM_YES 6
#define IDC_CHANGE_OPTIONS 1044
#define IDC_CONFIRM_MESSAGE 1045

// ConfigurationDialog
#define IDC_OPT_BACKUP 1013
#define IDC_OPT_ERRORFILE 1014
#define IDC_OPT_IGNOREMISSING 1015
#define IDC_OPT_PATHSEARCH 1017
#define IDC_OPT_SUBDIRSEARCH 1019
#define IDC_OPT_TIMEZONE 1051
#define IDC_OPT_UNDO 1020
#define IDC_DRIVE_EDIT 1038
#define IDC_OPT_CONFIRM 1043

// Prompt dialogs
#define IDC_PASSWORD_EDIT 1034
#define IDC_DISK_PROMPT 1035
#define IDC_FOUND_WHAT 1037
#define IDC_FOUND_WHERE 1036
#define IDC_CONFIRMATION_NO 7
