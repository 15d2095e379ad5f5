#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include <QObject>

namespace kelvara::ui {

// Long work off the GUI thread, one piece at a time: the work runs on a thread of its own and
// its result comes back on the GUI thread, where `done` receives it. Every member is for the
// GUI thread; only `work` runs on the other one. The destructor waits for a piece that is
// still running, so its owner first makes that piece end (a run is asked to stop); a result
// that arrives after the destructor is dropped.
class BackgroundWork : public QObject {
    Q_OBJECT
public:
    explicit BackgroundWork(QObject* parent = nullptr);
    ~BackgroundWork() override;
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // True from start() until `done` has been called.
    bool busy() const { return m_busy; }

    // Runs `work` on the thread, then `done` with its result on the GUI thread. Returns false,
    // and runs nothing, while an earlier piece is busy. `work` must not throw: it turns its
    // errors into its result.
    template <typename Result>
    bool start(std::function<Result()> work, std::function<void(Result)> done)
    {
        return launch([this, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work());
            deliver([done = std::move(done), result] { done(std::move(*result)); });
        });
    }

private:
    bool launch(std::function<void()> body);
    void deliver(std::function<void()> onGuiThread);

    std::thread m_thread;
    bool m_busy = false;
};

} // namespace kelvara::ui
