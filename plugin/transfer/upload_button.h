#pragma once
// The main window's "Upload" button (advanced mode): its refusals and
// questions, then the upload-and-compare dialog for the one selected device.
// The dialog itself is shown by the front end (the Qt window, a test), which
// hands RegisterUploadCommand the way to run it modally.

#include <functional>
#include <memory>

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::transfer {

class CUploadCompareModel;

// Shows the model as a modal dialog; returns when the dialog is closed.
using UPLOADDIALOGRUNNER = std::function<void(const std::shared_ptr<CUploadCompareModel>&)>;

// The button's steps up to the dialog: null after a refusal (box or log
// line), else the dialog's model for the selected device (dwResult set to
// RESULT_OK).
std::shared_ptr<CUploadCompareModel> PrepareUploadDialog(core::CDfuUIWnd& wnd);

// Hooks the button: PrepareUploadDialog, then fnRunDialog, then the
// dialog's close (a transfer still running is stopped).
void RegisterUploadCommand(core::CDfuUIWnd& wnd, UPLOADDIALOGRUNNER fnRunDialog);

} // namespace velmora::transfer
