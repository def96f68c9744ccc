#pragma once
// The good and bad downloads of the repeated download loop. Every download
// the starter waits for is counted; the label shows the counts only while
// the loop runs.

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

// bGood: the download ended with RESULT_OK. Increments nGoodCount or
// nBadCount; while bLoopRunning, writes "Good: %d, Bad: %d" into label 10257.
void CountDownloadResult(core::CDfuUIWnd& wnd, bool bGood);

} // namespace velmora::upgrade
