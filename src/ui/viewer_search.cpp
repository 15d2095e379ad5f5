/*
 * Serves the viewer page's index preparation and searches on one worker thread. The GUI-thread
 * slots only store the newest question under the mutex and wake the thread. The thread takes that
 * question, opens its archive on first use, brings the index up to date while reporting progress,
 * searches when the question has text, and posts the outcome back through queued calls, so the
 * signals come from this object's thread. The destructor sets m_ending, drops any waiting question
 * and joins the thread.
 */
#include "ui/viewer_search.h"

#include <memory>

#include <QMetaObject>
#include <QWebChannel>
#include <QWebEnginePage>

#include "engine/archive_search.h"
#include "store/archive.h"
#include "store/search_index.h"

namespace kelvara::ui {

namespace {

// Enough for a page of results; the page shows them in one list.
constexpr std::size_t kHitLimit = 50;

} // namespace

ViewerSearch::ViewerSearch(UiContext& context, const Session& session, QObject* parent)
    : QObject(parent), m_context(context), m_session(session), m_thread([this] { work(); })
{
    setObjectName(QStringLiteral("kelvaraSearch"));
}

ViewerSearch::~ViewerSearch()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        m_waiting.reset();
    }
    m_wake.notify_one();
    m_thread.join();
}

void ViewerSearch::attach(QWebEnginePage* page)
{
    auto* channel = new QWebChannel(page);
    channel->registerObject(objectName(), this);
    page->setWebChannel(channel);
}

void ViewerSearch::prepare()
{
    // A preparation carries no text and serial 0, so a failure during it reports serial 0.
    ask({m_session.login.userIdReal, std::nullopt, 0});
}

void ViewerSearch::search(const QString& text, int serial)
{
    ask({m_session.login.userIdReal, text.toStdString(), serial});
}

void ViewerSearch::ask(Question question)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the latest question waits: one not started yet is not answered.
        m_waiting = std::move(question);
    }
    m_wake.notify_one();
}

void ViewerSearch::work()
{
    std::unique_ptr<store::Archive> archive;
    while (true) {
        Question question;
        {
            std::unique_lock lock(m_mutex);
            // The predicate covers spurious wakes; ending is checked first, so a waiting question
            // is dropped once the destructor has begun.
            m_wake.wait(lock, [this] { return m_ending || m_waiting; });
            if (m_ending)
                break;
            question = std::move(*m_waiting);
            m_waiting.reset();
        }
        // Starts outside 0–100, so the first report always posts. After that a report posts only
        // when the whole percent changes: 2 and 3 of 200 both give 1 and post once.
        std::size_t shownPercent = 101;
        const auto report = [&](std::size_t done, std::size_t total) {
            const std::size_t percent = total == 0 ? 100 : done * 100 / total;
            if (percent != shownPercent) {
                shownPercent = percent;
                const QString text = QString::fromStdString(store::buildProgressText(done, total));
                QMetaObject::invokeMethod(
                    this, [this, text] { emit progress(text); }, Qt::QueuedConnection);
            }
            // The answer tells the preparation whether to go on; it turns false as soon as
            // m_ending is set.
            std::lock_guard lock(m_mutex);
            return !m_ending;
        };
        try {
            if (!archive)
                archive =
                    std::make_unique<store::Archive>(m_context.home / store::kArchiveFileName);
            // A false result means the preparation was stopped for ending, so nothing is posted.
            if (!engine::prepareSearchIndex(*archive, question.userIdReal, report))
                continue; // ending
            QString answer;
            if (question.text) {
                answer = QString::fromStdString(engine::searchHitsJson(engine::searchArchive(
                    *archive, question.userIdReal, *question.text, kHitLimit)));
            }
            // The lambda holds its own copies, since question and answer are gone by the time the
            // queued call runs.
            QMetaObject::invokeMethod(
                this,
                [this, question, answer] {
                    if (question.text)
                        emit finished(question.serial, answer);
                    else
                        emit ready();
                },
                Qt::QueuedConnection);
        } catch (const std::exception& error) {
            // A failing connection is not reused: the next question opens the archive afresh.
            archive.reset(); // opened afresh for the next question
            const QString message = QString::fromStdString(error.what());
            const int serial = question.serial;
            QMetaObject::invokeMethod(
                this, [this, serial, message] { emit failed(serial, message); },
                Qt::QueuedConnection);
        }
    }
}

} // namespace kelvara::ui
