/* The tray-icon module: a shared library, "libbrvgui.so" beside the
 * executable, that BRVServ loads at run time in the tray mode (/runit) to show
 * the tray icon with its menu. The executable links no toolkit; everything
 * that needs one lives in the module. This header is the whole contract
 * between the two; it is plain C so that either side can be built alone.
 *
 * The module exports one function, BRV_TRAY_MODULE_ENTRY, which returns a
 * table of its operations. The host (the tray window of BRVServ) hands the
 * module a table of callbacks. Everything runs on the process's main thread:
 * the host calls the module only there, and the module calls the host back
 * only there (from inside Run).
 *
 * The module links the program's layers from the same shared library as the
 * executable (libbrvcore.so), so one process has one copy of them: the
 * settings, the service module and the help layer that the executable
 * started are the module's too. What the executable itself does (its tray
 * window, its loop) the module reaches only through these tables. While the
 * module is open, the host shows its message boxes through the module's
 * MessageBox.
 *
 * A run of the tray mode, as the host does it:
 *
 *   const BrvTrayModule *M = brv_tray_module();
 *   if (M->Version != BRV_TRAY_INTERFACE_VERSION) ... no icon
 *   if (!M->Open(&Host)) ... no icon (no system tray): the host runs its own loop
 *   (from Open to Close the host's message boxes go to M->MessageBox)
 *   M->AddIcon("Brisvane", Items, 3);   // Items: "&Reset", "Re&check", "E&xit"
 *   M->Run();                            // the toolkit's loop, until Quit
 *     ... Host.Mouse(WM_RBUTTONDOWN) -> the host calls M->PopupMenu()
 *     ... Host.MenuItem(2) (Exit)    -> the host ends its monitor, then:
 *   M->RemoveIcon();
 *   M->Quit();                           // Run returns
 *   M->Close();
 *
 * Driving the host's loop: the host has descriptors (its window socket and
 * the wake-up of calls that other threads hand to the main thread). While Run
 * runs, the module watches each of Host.Descriptors() for readability (a
 * QSocketNotifier per descriptor, say) and calls Host.Dispatch() whenever one
 * is readable. When the host's set changes it calls DescriptorsChanged(); the
 * module then asks Host.Descriptors() again and replaces its watches. Nothing
 * needs a timer.
 */
#ifndef BRV_SERVICE_TRAYMODULE_H
#define BRV_SERVICE_TRAYMODULE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this contract; the host refuses a module of another one. */
#define BRV_TRAY_INTERFACE_VERSION 4

/* The name of the module's one exported function. */
#define BRV_TRAY_MODULE_ENTRY "brv_tray_module"

/* The file name of the module, looked for in the folder of the executable. */
#define BRV_TRAY_MODULE_FILE "libbrvgui.so"

/* Mouse messages on the icon, as the host's window procedure takes them. */
#define BRV_TRAY_LBUTTONDOWN 0x0201
#define BRV_TRAY_LBUTTONUP 0x0202
#define BRV_TRAY_LBUTTONDBLCLK 0x0203
#define BRV_TRAY_RBUTTONDOWN 0x0204
#define BRV_TRAY_RBUTTONUP 0x0205

/* What the host gives the module. Context is passed back unchanged. */
typedef struct BrvTrayHost {
  unsigned Version; /* BRV_TRAY_INTERFACE_VERSION */
  void *Context;
  /* A mouse action on the icon, as one of BRV_TRAY_*: a right click
     (BRV_TRAY_RBUTTONDOWN, the toolkit's "context" activation), a left click
     (BRV_TRAY_LBUTTONDOWN) or a double click (BRV_TRAY_LBUTTONDBLCLK). The
     module opens no menu by itself: the host asks for it with PopupMenu. */
  void (*Mouse)(void *Context, unsigned Message);
  /* A menu item was chosen: its position in the list given to AddIcon. */
  void (*MenuItem)(void *Context, int Item);
  /* The descriptors to watch: up to Max of them into Fds; returns how many
     there are (call again with a bigger array when that is more than Max). */
  int (*Descriptors)(void *Context, int *Fds, int Max);
  /* Call when a watched descriptor is readable; it serves what waits and
     never blocks. */
  void (*Dispatch)(void *Context);
} BrvTrayHost;

/* What the module offers. */
typedef struct BrvTrayModule {
  unsigned Version; /* BRV_TRAY_INTERFACE_VERSION */
  /* Starts the toolkit and keeps Host (the pointer stays valid until Close).
     Returns 1 when a system tray exists and an icon can be shown, 0 when not
     (then the host calls Close and does without the module). */
  int (*Open)(const BrvTrayHost *Host);
  /* Shows the icon with the program's icon image and Tip as its tool tip, and
     prepares the menu of ItemCount items in this order. Item texts mark their
     mnemonic with "&". Returns 1 when the icon is shown, 0 when not. */
  int (*AddIcon)(const char *Tip, const char *const *Items, int ItemCount);
  /* Opens the menu at the mouse cursor; returns at once (the choice comes
     later through Host->MenuItem). Nothing without an icon. */
  void (*PopupMenu)(void);
  /* Removes the icon (and closes its menu). Nothing without an icon. */
  void (*RemoveIcon)(void);
  /* The host's set of descriptors has changed. */
  void (*DescriptorsChanged)(void);
  /* Runs the toolkit's loop until Quit, watching the host's descriptors. */
  void (*Run)(void);
  /* Makes Run return once the handler in progress is done. Called from
     inside Run (from a host callback); a Quit before Run makes Run return
     at once. */
  void (*Quit)(void);
  /* Ends the toolkit; after it the host calls nothing more of the module. */
  void (*Close)(void);
  /* Shows a message box: Text in a window captioned Caption with the
     buttons, icon and default button of Flags (the host's MB_* values);
     returns the button chosen (ID*). Any thread; the box shows on the
     toolkit's thread. Between Open and Close; before Open or after Close
     the box prints its text as the host's own boxes do. */
  int (*MessageBox)(const char *Text, const char *Caption, unsigned Flags);
  /* The configuration mode, called instead of Open once the executable has
     run the program's start-up (router definitions, version information,
     the settings, the help layer): starts the toolkit, makes the service
     module, shows the configuration window and returns the exit code when
     it closes (1 when there is no display to show it on). AllowTestFromFile
     is the switch /allowtestfromfile. */
  int (*Config)(int AllowTestFromFile);
} BrvTrayModule;

/* The exported function: the module's table, valid for the life of the
   process. */
typedef const BrvTrayModule *(*BrvTrayModuleEntry)(void);

#ifdef __cplusplus
}
#endif

#endif /* BRV_SERVICE_TRAYMODULE_H */
