#include "ui/background_work.h"

#include <QMetaObject>

namespace kelvara::ui {

BackgroundWork::BackgroundWork(QObject* parent) : QObject(parent) {}

BackgroundWork::~BackgroundWork()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool BackgroundWork::launch(std::function<void()> body)
{
    if (m_busy) {
        return false;
    }
    if (m_thread.joinable()) {
        m_thread.join(); // the last piece has delivered its result: it is ending
    }
    m_busy = true;
    m_thread = std::thread(std::move(body));
    return true;
}

void BackgroundWork::deliver(std::function<void()> onGuiThread)
{
    // Queued on this object: dropped by Qt when the object is gone before it arrives.
    QMetaObject::invokeMethod(
        this,
        [this, onGuiThread = std::move(onGuiThread)] {
            m_busy = false;
            onGuiThread();
        },
        Qt::QueuedConnection);
}

} // namespace kelvara::ui
