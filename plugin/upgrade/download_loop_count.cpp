#include "download_loop_count.h"

#include <cstdio>

#include "../core/dfu_ui_wnd.h"

namespace velmora::upgrade {

void CountDownloadResult(core::CDfuUIWnd& wnd, bool bGood)
{
    // Two starters may count at once; the label must end on the latest counts.
    std::lock_guard lock(wnd.WindowLock());
    (bGood ? wnd.nGoodCount : wnd.nBadCount).fetch_add(1);
    if (!wnd.bLoopRunning.load())
        return;
    char szText[64];
    std::snprintf(szText, sizeof szText, "Good: %d, Bad: %d", wnd.nGoodCount.load(), wnd.nBadCount.load());
    wnd.Form().SetText(core::IDC_GOOD_BAD, szText);
}

} // namespace velmora::upgrade
