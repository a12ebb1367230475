/* The auto-update library "WinSparkle.so": an update checker with the
   operations a host calls through its exported names. It reads an appcast
   feed from a local file (a "file:" URL), compares the newest item with the
   host's version and tells the user: in the host's wxWidgets windows when
   the host runs a wxWidgets application, else on standard error. Settings
   live under the host's registry path (see UpdateChecker.h). Texts are
   UTF-8; the parent window is a wxWindow* of the host. */
#ifndef KV_PLATFORM_UPDATE_WINSPARKLE_H
#define KV_PLATFORM_UPDATE_WINSPARKLE_H

#include <stdbool.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIN_SPARKLE_API __attribute__((visibility("default")))

/* Asked before an installer starts: 0 refuses (the host cannot close now). */
typedef int (*win_sparkle_can_shutdown_callback_t)(void);
/* Called after the installer started: the host should close. */
typedef void (*win_sparkle_shutdown_request_callback_t)(void);

enum { WIN_SPARKLE_UP_TO_DATE = 0, WIN_SPARKLE_UPDATE_AVAILABLE = 1, WIN_SPARKLE_CHECK_FAILED = 2 };
enum { WIN_SPARKLE_CHOICE_LATER = 0, WIN_SPARKLE_CHOICE_INSTALL = 1, WIN_SPARKLE_CHOICE_SKIP = 2 };

/* What a check found, as a UI hook gets it; valid during the call. */
typedef struct win_sparkle_report {
    int outcome; /* WIN_SPARKLE_UP_TO_DATE, ... */
    const char* app_name;
    const char* current_version;
    const char* new_version;   /* the feed's short version; "" unless an update is available */
    const char* release_notes; /* the item's description */
    const char* error;         /* "" unless the check failed */
} win_sparkle_report;
/* Presents a report in place of the library's own dialog (on the host's GUI
   thread when it has one) and returns the user's WIN_SPARKLE_CHOICE_... */
typedef int (*win_sparkle_ui_hook_t)(const win_sparkle_report* report);

/* Applies the settings; runs a check in the background when automatic
   checks are on, due, and not disabled at start. */
WIN_SPARKLE_API void win_sparkle_init(void);
/* Waits for a background check and closes the library's open dialog. */
WIN_SPARKLE_API void win_sparkle_cleanup(void);
WIN_SPARKLE_API void win_sparkle_set_appcast_url(const char* url);
WIN_SPARKLE_API void win_sparkle_set_app_details(const char* company_name, const char* app_name,
                                                 const char* app_version);
WIN_SPARKLE_API void win_sparkle_set_app_build_version(const char* build);
WIN_SPARKLE_API void win_sparkle_set_registry_path(const char* path);
WIN_SPARKLE_API void win_sparkle_set_automatic_check_for_updates(int state);
WIN_SPARKLE_API int win_sparkle_get_automatic_check_for_updates(void);
/* Seconds; at least 3600. */
WIN_SPARKLE_API void win_sparkle_set_update_check_interval(int interval);
WIN_SPARKLE_API int win_sparkle_get_update_check_interval(void);
/* -1 when no check has read the feed yet. */
WIN_SPARKLE_API time_t win_sparkle_get_last_check_time(void);
WIN_SPARKLE_API void win_sparkle_set_can_shutdown_callback(win_sparkle_can_shutdown_callback_t callback);
WIN_SPARKLE_API void
win_sparkle_set_shutdown_request_callback(win_sparkle_shutdown_request_callback_t callback);
/* Checks now and shows what was found, also when nothing was. */
WIN_SPARKLE_API void win_sparkle_check_update_with_ui(void);
/* Checks in the background and shows only an available update (a skipped
   version does not count). */
WIN_SPARKLE_API void win_sparkle_check_update_without_ui(void);
WIN_SPARKLE_API void win_sparkle_set_dialog_modal(bool modal);
WIN_SPARKLE_API void win_sparkle_set_parent_window(void* window);
WIN_SPARKLE_API void win_sparkle_set_ui_hook(win_sparkle_ui_hook_t hook);
WIN_SPARKLE_API void win_sparkle_disable_auto_check_at_start(void);

#ifdef __cplusplus
}
#endif

#endif
