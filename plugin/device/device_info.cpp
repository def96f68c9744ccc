/*
 * Holds the bodies of the locked and atomic accessors. The progress values are atomics, and the
 * sink is called only when a stored value actually changed. The worker handle and the image
 * pointer are guarded by m_mtx, while dwThreadId and dwImageSize are also kept as atomics so they
 * can be read without that lock.
 */
#include "device_info.h"

namespace velmora::device {

void CProgressBar::SetRange(int nMin, int nMax)
{
    // Both exchanges always run, so min and max are both stored, and a change to either one or to
    // both gives one Notify.
    const bool bChanged = m_nMin.exchange(nMin) != nMin;
    if ((m_nMax.exchange(nMax) != nMax) || bChanged)
        Notify();
}

void CProgressBar::SetPos(int nPos)
{
    if (m_nPos.exchange(nPos) != nPos)
        Notify();
}

void CProgressBar::SetChangeSink(std::function<void()> fnChanged) { m_sink.Set(std::move(fnChanged)); }

void CProgressBar::Notify() { m_sink.Notify(); }

std::shared_ptr<core::CWorkerHandle> DEVICEINFO::GetThread() const
{
    std::lock_guard lock(m_mtx);
    return m_hThread;
}

void DEVICEINFO::SetThread(std::shared_ptr<core::CWorkerHandle> hThread)
{
    std::lock_guard lock(m_mtx);
    // A null handle stores thread id 0.
    dwThreadId.store(hThread ? hThread->GetThreadId() : 0);
    m_hThread = std::move(hThread);
}

bool DEVICEINFO::ClaimThread(std::shared_ptr<core::CWorkerHandle> hThread)
{
    std::lock_guard lock(m_mtx);
    if (m_hThread)
        return false;
    dwThreadId.store(hThread ? hThread->GetThreadId() : 0);
    m_hThread = std::move(hThread);
    return true;
}

IMAGEBUFFER DEVICEINFO::GetImage() const
{
    std::lock_guard lock(m_mtx);
    return m_pImage;
}

void DEVICEINFO::SetImage(IMAGEBUFFER pImage, std::uint32_t dwSize)
{
    std::lock_guard lock(m_mtx);
    m_pImage = std::move(pImage);
    dwImageSize.store(dwSize);
}

void DEVICEINFO::ReleaseImage()
{
    std::lock_guard lock(m_mtx);
    // dwImageSize is left as it is.
    m_pImage.reset();
}

} // namespace velmora::device
