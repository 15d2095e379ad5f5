#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QObject>
#include <QString>

#include "ui/session.h"
#include "ui/ui_context.h"

class QWebEnginePage;

namespace kelvara::ui {

// The viewer page's search, offered to the page through a web channel as the object
// "kelvaraSearch". Searches of the logged-in user's archive run on a thread of this
// object's own, with an archive connection of their own; the answers come back as signals
// on the GUI thread. A question waiting for the thread is replaced by a newer one, so the
// page may ask at every key. GUI thread only, except where said.
class ViewerSearch : public QObject {
    Q_OBJECT
public:
    // Reads the user from `session` at each question; both must outlive this object.
    ViewerSearch(UiContext& context, const Session& session, QObject* parent);
    // Ends a preparation at its next item and joins the thread.
    ~ViewerSearch() override;

    // Offers this object to the pages `page` loads; the page takes qwebchannel.js from
    // Qt's resources.
    void attach(QWebEnginePage* page);

    // Brings the index up to date (an archive from before it is built): progress(), then
    // ready() or failed().
    Q_INVOKABLE void prepare();
    // Searches for `text`; finished() carries `serial`, so that the page keeps the answer
    // to its latest question only.
    Q_INVOKABLE void search(const QString& text, int serial);

signals:
    void progress(const QString& text);
    void ready();
    // A JSON array of hits as engine::searchHitsJson writes it.
    void finished(int serial, const QString& hits);
    void failed(int serial, const QString& message);

private:
    struct Question {
        std::string userIdReal;
        std::optional<std::string> text; // none: prepare only
        int serial = 0;
    };

    void ask(Question question);
    void work(); // the thread

    UiContext& m_context;
    const Session& m_session;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Question> m_waiting;
    bool m_ending = false;
    std::thread m_thread; // last: it starts on a complete object
};

} // namespace kelvara::ui
