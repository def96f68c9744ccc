#pragma once
// Form 10053 on the screen: one widget per control of the form model at its
// place in dialog units, the gradient background, the activity lamp above
// the device list, the message log and the hidden System Trace pane. It
// renders the model and reports input: a click becomes the control's
// command, a check mark or an edit's text is written into the model first.

#include <QWidget>

#include <functional>
#include <map>

#include "plugin/core/form_model.h"

class QComboBox;

namespace velmora::device { class CDeviceListModel; }

namespace velmora::ui {

class CDeviceListView;
class CMessageLogView;
class CSystemTracePane;

class CFormView final : public QWidget {
    Q_OBJECT
public:
    CFormView(core::CFormModel& form, device::CDeviceListModel& devices, QWidget* pParent);

    // A control's command (button, check box, list click); set by the window.
    void SetCommandSink(std::function<void(int)> fnCommand) { m_fnCommand = std::move(fnCommand); }
    // The user's changes of the device list rows and of the current-device
    // combo, for the device logic; set by the window.
    void SetDeviceSinks(std::function<void(int, unsigned, unsigned)> fnRowState, std::function<void(int)> fnComboSel);

    // Re-reads the form model / the device list model (GUI thread).
    void ApplyForm();
    void ApplyDevices();

    QWidget* Control(int nId) const;
    CDeviceListView* DeviceList() const { return m_pDeviceList; }
    QComboBox* DeviceCombo() const { return m_pCombo; }
    CMessageLogView* MessageLog() const { return m_pLog; }
    CSystemTracePane* SystemTrace() const { return m_pTrace; }
    // The lamp square in form pixels: (right-25, top-30)-(right, top-5) of the list.
    QRect LampRect() const;

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QWidget* CreateControl(const core::CONTROLSTATE& state);
    void PlaceLogAndTrace();

    core::CFormModel& m_form;
    device::CDeviceListModel& m_devices;
    std::function<void(int)> m_fnCommand;
    std::function<void(int)> m_fnComboSel;
    struct CONTROL {
        QWidget* pWidget = nullptr;
        core::EControlKind eKind = core::EControlKind::Static;
    };
    std::map<int, CONTROL> m_mapControls;
    CDeviceListView* m_pDeviceList = nullptr;
    QComboBox* m_pCombo = nullptr;
    CMessageLogView* m_pLog = nullptr;
    CSystemTracePane* m_pTrace = nullptr;
    std::uint32_t m_dwLampColour = 0;
};

} // namespace velmora::ui
