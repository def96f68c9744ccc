/*
 * The SIGINT handler only sets an atomic flag and restores the default action. The constructor
 * clears the flag and saves the previous handler, which the destructor reinstalls.
 */
#include "interrupt_catcher.h"

#include <atomic>
#include <csignal>

namespace velmora::cli {

namespace {

std::atomic<bool> s_bInterrupted{false};

void OnInterrupt(int)
{
    s_bInterrupted.store(true);
    // A second Ctrl+C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

} // namespace

CInterruptCatcher::CInterruptCatcher()
{
    s_bInterrupted.store(false);
    m_pfnPrevious = std::signal(SIGINT, &OnInterrupt);
}

// SIG_ERR means no handler was saved, so the default is set instead.
CInterruptCatcher::~CInterruptCatcher() { std::signal(SIGINT, m_pfnPrevious == SIG_ERR ? SIG_DFL : m_pfnPrevious); }

bool CInterruptCatcher::Caught() const { return s_bInterrupted.load(); }

} // namespace velmora::cli
