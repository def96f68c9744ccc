#pragma once
// The SPC driver's device objects are named "\\.\vezar" followed by the
// naming form ("0", or "-" on some driver builds) and the interface
// instance digit "0" to "7". CSpcPath holds one such name whose two
// characters several threads read and change, so each is an atomic.

#include <atomic>
#include <string>

namespace velmora::spc {

inline constexpr char kSpcPathPrefix[] = "\\\\.\\vezar";
inline constexpr char kSpcFormZero = '0';
inline constexpr char kSpcFormDash = '-';

// "\\.\vezar" + cForm + the digit of nInstance (0 to 7).
std::string MakeSpcPath(char cForm, int nInstance);

class CSpcPath {
public:
    std::string Get() const { return MakeSpcPath(m_cForm.load(), m_nInstance.load()); }
    char GetForm() const { return m_cForm.load(); }
    int GetInstance() const { return m_nInstance.load(); }
    void SetForm(char cForm) { m_cForm.store(cForm); }
    void SetInstance(int nInstance) { m_nInstance.store(nInstance); }
    void Set(char cForm, int nInstance)
    {
        m_cForm.store(cForm);
        m_nInstance.store(nInstance);
    }
    // Back to "\\.\vezar00".
    void Reset() { Set(kSpcFormZero, 0); }

private:
    std::atomic<char> m_cForm{kSpcFormZero};
    std::atomic<int> m_nInstance{0};
};

} // namespace velmora::spc
