#pragma once
// The filter setup dialog: opened modeless over the main window while the dialog that asked for
// it is hidden, waited for in a private event loop, one dialog per filter class (a second filter
// of the class rebinds the open one). The edit-and-cancel rule is JFilterBase's.
#include "tavrin/filter/filter.h"
#include "tavrin/view/export.h"

class QWidget;
class JOneModelessBase;

// The title of the queue's add dialog; a setup asked for from a dialog of this title is the setup
// of a filter being added.
inline constexpr const char* kAddFilterEventTitle = "Add Image Filter Event";

// 1 while the filter being set up is being added to the queue.
TAVRIN_UI_API int JNewFilterEvent();
// Remembers and hides the asking dialog and the queue window; answers the parent of the setup
// dialog (the main window).
TAVRIN_UI_API QWidget* JPrepFilterDlg(HWND hostDlg);
// Waits (processing events) while *holder is non-null; then gives back the menu and the queue
// window (those that still exist).
TAVRIN_UI_API int JDoFilterDlg(JOneModelessBase** holder, JFilterBase* filter);
// A setup dialog's window gets no minimize or maximize entry (nothing happens when it has none).
TAVRIN_UI_API void JGreySizeAndMaximize(QWidget* dlg);
// Installs the setup dialog and the about box into the filter framework.
TAVRIN_UI_API void JInstallFilterDialogs();
// The open setup dialog of the filter's class, or null.
TAVRIN_UI_API JOneModelessBase* JOpenSetupDialog(JFilterBase* filter);

// Undo and redo for the main window and the setup dialog alike. While a setup dialog is open they
// keep to the entries filed since it opened (earlier ones may change the queue its filter is in);
// otherwise to the whole list. After a step the open setup dialogs read their items again.
TAVRIN_UI_API int JCanUndo();
TAVRIN_UI_API int JCanRedo();
// 1 when an entry was undone (redone).
TAVRIN_UI_API int JUndo();
TAVRIN_UI_API int JRedo();
