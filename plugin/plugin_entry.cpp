// The library's exports: its one plug-in object and the factory that hands
// it to the host.

#include <dlfcn.h>

#include "dfu_ui_plugin.h"

namespace {

// Constructed when the library is loaded, destroyed when it is unloaded.
CDfuUIPlugin g_plugin;

// The module handle of this library: its load address, as a module handle
// is where the platform of the design came from.
void* OwnModule()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&GetUIPluginHandle), &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

} // namespace

extern "C" CUIPlugin* GetUIPluginHandle(QWidget* pParent)
{
    g_plugin.Init(OwnModule(), pParent);
    return &g_plugin;
}
