#pragma once
// COstradaApp: the host's start-up - single instance, frame, plug-in.

#include <memory>

#include "platform/qt/single_instance.h"

class CUIPlugin;
class QWidget;

namespace tessaly {

class CMainFrame;

inline constexpr const char* kAppTitle = "Tessaly";
inline constexpr const char* kMutexName = "OstradaMutex";
#if defined(_WIN32)
inline constexpr const char* kPluginFile = "Velmora.dll";
#else
inline constexpr const char* kPluginFile = "Velmora.so";
#endif

class COstradaApp {
public:
    COstradaApp();
    ~COstradaApp();

    // False: the process ends (another instance runs, or no lock).
    bool InitInstance();
    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }

private:
    void LoadPlugin();

    velmora::platform::CSingleInstance m_instance;
    std::unique_ptr<CMainFrame> m_pMainFrame;
};

// The plug-in object of the library named kPluginFile in the current
// folder; null when there is none, it does not load or lacks the factory.
CUIPlugin* FindPluginInCurrentFolder(QWidget* pParent);

} // namespace tessaly
