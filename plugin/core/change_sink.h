#pragma once
// The one listener a model tells of its changes (a view that redraws). It is
// called outside every lock of the model, from whichever thread changed it,
// so that it may read the model back.

#include <functional>
#include <mutex>
#include <utility>

namespace velmora::core {

class CChangeSink {
public:
    void Set(std::function<void()> fnChanged)
    {
        std::lock_guard lock(m_mtx);
        m_fnChanged = std::move(fnChanged);
    }
    void Notify() const
    {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mtx);
            fn = m_fnChanged;
        }
        if (fn)
            fn();
    }

private:
    mutable std::mutex m_mtx;
    std::function<void()> m_fnChanged;
};

} // namespace velmora::core
