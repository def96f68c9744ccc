#pragma once
// CControlChannel: a named pipe through which the command under test (or a
// script around it) changes the emulated bus while it runs - the way a
// technician plugs and pulls cables. Its path is given to the command in
// VELMORA_USBSIM_CONTROL. One command a line:
//
//   plug KEYS      plugs a new printer (the --printer keys) into the next port
//   unplug N       pulls printer N (numbered from 1 in the order of plugging)
//   replug N       plugs printer N in again, freshly powered
//
// The lines are handed to a callback on the channel's own thread.

#include <functional>
#include <string>
#include <thread>

namespace velmora::usbsim {

class CControlChannel {
public:
    explicit CControlChannel(std::function<void(const std::string& strLine)> fnLine);
    ~CControlChannel();
    CControlChannel(const CControlChannel&) = delete;
    CControlChannel& operator=(const CControlChannel&) = delete;

    // False when the pipe could not be made (strError says why).
    bool Open(std::string& strError);
    const std::string& Path() const { return m_strPath; }

private:
    void Run();

    std::function<void(const std::string&)> m_fnLine;
    std::string m_strFolder;
    std::string m_strPath;
    int m_nFifo = -1;
    int m_arrWake[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace velmora::usbsim
