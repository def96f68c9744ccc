/*
 * Creates a private temporary folder holding a named pipe, and reads that pipe on a thread of its
 * own, handing each complete non-empty line to the callback. A second pipe, m_arrWake, exists only
 * to wake that thread. The destructor writes one byte to it, joins the thread, and only then
 * closes the descriptors and removes the pipe and folder. The callback therefore runs on the
 * reader thread.
 */
#include "control_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmora::usbsim {

CControlChannel::CControlChannel(std::function<void(const std::string&)> fnLine) : m_fnLine(std::move(fnLine)) {}

CControlChannel::~CControlChannel()
{
    if (m_thread.joinable()) {
        const char c = 'q';
        // Retried on EINTR so the wake byte reaches the thread. Without it, join would block for
        // good.
        while (::write(m_arrWake[1], &c, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    for (const int nFd : {m_nFifo, m_arrWake[0], m_arrWake[1]})
        if (nFd >= 0)
            ::close(nFd);
    if (!m_strPath.empty())
        ::unlink(m_strPath.c_str());
    if (!m_strFolder.empty())
        ::rmdir(m_strFolder.c_str());
}

bool CControlChannel::Open(std::string& strError)
{
    const char* pszTmp = std::getenv("TMPDIR");
    // With TMPDIR unset this gives "/tmp/velmora-usbsim.XXXXXX". mkdtemp rewrites the six X's in
    // place, which is why the template is copied into a writable buffer.
    std::string strTemplate = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/velmora-usbsim.XXXXXX";
    std::vector<char> vecTemplate(strTemplate.begin(), strTemplate.end());
    vecTemplate.push_back('\0');
    if (::mkdtemp(vecTemplate.data()) == nullptr) {
        strError = std::string("cannot make a folder for the control pipe: ") + std::strerror(errno);
        return false;
    }
    m_strFolder = vecTemplate.data();
    const std::string strPath = m_strFolder + "/control";
    if (::mkfifo(strPath.c_str(), 0600) != 0) {
        strError = std::string("cannot make the control pipe: ") + std::strerror(errno);
        return false;
    }
    m_strPath = strPath;
    // Opened for reading and writing, so it never reports end of file when a
    // writer goes, and opening does not wait for the first writer.
    m_nFifo = ::open(m_strPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // When this fails, the folder and pipe already made stay recorded in the members, so the
    // destructor still removes them.
    if (m_nFifo < 0 || ::pipe2(m_arrWake, O_CLOEXEC) != 0) {
        strError = std::string("cannot open the control pipe: ") + std::strerror(errno);
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CControlChannel::Run()
{
    std::string strPending;
    for (;;) {
        pollfd arrPoll[2] = {{m_nFifo, POLLIN, 0}, {m_arrWake[0], POLLIN, 0}};
        if (::poll(arrPoll, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is checked before reading, so shutdown wins even while control data is
        // waiting.
        if (arrPoll[1].revents != 0)
            return;
        char buf[512];
        const ssize_t n = ::read(m_nFifo, buf, sizeof buf);
        // The descriptor is non-blocking, so a read that finds nothing goes back to poll instead
        // of stalling.
        if (n <= 0)
            continue;
        strPending.append(buf, static_cast<std::size_t>(n));
        // Bytes after the last line feed stay in strPending until more arrive, so a line written
        // in pieces is handed on whole. E.g. "plug a\nunp" hands on "plug a" and keeps "unp".
        // Empty lines are dropped.
        for (std::size_t nEnd; (nEnd = strPending.find('\n')) != std::string::npos;) {
            std::string strLine = strPending.substr(0, nEnd);
            strPending.erase(0, nEnd + 1);
            if (!strLine.empty())
                m_fnLine(strLine);
        }
    }
}

} // namespace velmora::usbsim
