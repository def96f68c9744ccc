#pragma once
// CDfuUIPlugin: the downloader's plug-in object. The library holds exactly
// one (see plugin_entry.cpp); it owns the main window once created.

#include <QPointer>

#include "ui_plugin.h"

namespace velmora::ui { class CDfuMainWindow; }

class CDfuUIPlugin final : public CUIPlugin {
public:
    CDfuUIPlugin();
    ~CDfuUIPlugin() override; // deletes the window if it still exists

    int GetPluginType() override;
    QString GetPluginName() override;
    // Creates the window once (hidden, top level) and returns it ever after.
    QWidget* CreatePluginWnd() override;
    // The window's device combo (control 8000); null before CreatePluginWnd.
    QComboBox* GetDeviceListingBox() override;
    CUIPlugin* DestroyPluginWnd(QWidget* pWnd) override;
    void NotifyPluginWnd(std::uint32_t dwArgument) override;
    QWidget* GetPluginWnd() override;
    int RegisterDeviceEvents() override;

private:
    // Cleared by Qt when the host deletes the window with its frame.
    QPointer<velmora::ui::CDfuMainWindow> m_pWnd;
};
