#pragma once
// Ctrl+C while a verb runs a procedure: the first is the technician asking
// the run to stop at its next safe point (the loop's stop button, the
// window's close answered Yes); a second ends the program at once.

namespace velmora::cli {

class CInterruptCatcher {
public:
    CInterruptCatcher();  // catches SIGINT from now on
    ~CInterruptCatcher(); // gives SIGINT back as it was
    CInterruptCatcher(const CInterruptCatcher&) = delete;
    CInterruptCatcher& operator=(const CInterruptCatcher&) = delete;

    bool Caught() const;

private:
    void (*m_pfnPrevious)(int);
};

} // namespace velmora::cli
