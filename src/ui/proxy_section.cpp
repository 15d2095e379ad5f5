/*
 * Builds the proxy controls at fixed positions and ties their state to the type box. Index 1, the
 * HTTP entry, enables the four fields and the test button. Index 0 disables them and, through
 * ProxyTypeChange, clears them. load fills the controls without triggering the type signal, form
 * collects the texts, and Image5Click passes a test to the owner through testRequested; the owner
 * answers by calling testFinished.
 */
#include "ui/proxy_section.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "ui/password_field.h"
#include "ui/picture_button.h"
#include "ui/ui_context.h"

namespace kelvara::ui {

namespace {

// Places a 48-pixel-wide caption at (x, y) and the edit directly after it. A plain QLineEdit is
// created unless one is passed in, as the password slot does with a PasswordField.
QLineEdit* field(QWidget* parent, const char* name, const QString& label, int x, int y, int w,
                 QLineEdit* edit = nullptr)
{
    auto* caption = new QLabel(label, parent);
    caption->setGeometry(x, y, 48, 22);
    if (!edit) {
        edit = new QLineEdit(parent);
    }
    edit->setObjectName(name);
    edit->setGeometry(x + 48, y, w, 22);
    return edit;
}

} // namespace

ProxySection::ProxySection(QWidget* parent) : QWidget(parent)
{
    setObjectName("ProxySection");
    auto* typeLabel = new QLabel(QStringLiteral("类型："), this);
    typeLabel->setGeometry(20, 0, 48, 22);
    m_type = new QComboBox(this);
    m_type->setObjectName("ProxyType");
    m_type->addItems({QStringLiteral("不使用代理"), QStringLiteral("HTTP代理")});
    m_type->setGeometry(68, 0, 120, 22);

    m_host = field(this, "ProxyIP", QStringLiteral("地址："), 20, 30, 140);
    m_port = field(this, "ProxyPort", QStringLiteral("端口   "), 210, 30, 60);
    m_user = field(this, "ProxyUser", QStringLiteral("用户："), 20, 60, 140);
    m_password =
        field(this, "ProxyPwd", QStringLiteral("密码   "), 210, 60, 60, new PasswordField(this));

    m_test = new PictureButton(QStringLiteral("测 试"), PictureButton::Look::Light, this);
    m_test->setObjectName("Image5");
    m_test->setGeometry(230, 92, 80, 26);

    // The section lies outside the visible window: a click still focuses a control, Tab never.
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_type, m_host, m_port, m_user, m_password, m_test}) {
        control->setFocusPolicy(Qt::ClickFocus);
    }

    connect(m_type, &QComboBox::currentIndexChanged, this, &ProxySection::ProxyTypeChange);
    connect(m_test, &PictureButton::clicked, this, &ProxySection::Image5Click);
    setProxyOn(false);
}

void ProxySection::load(const std::optional<store::ProxySettings>& settings)
{
    if (settings) {
        m_user->setText(qs(settings->user));
        m_password->setText(qs(settings->password));
        m_host->setText(qs(settings->host));
        m_port->setText(qs(settings->port));
        // The blocker keeps setCurrentIndex from calling ProxyTypeChange through the signal, so
        // setProxyOn is called directly instead.
        const QSignalBlocker block(m_type);
        m_type->setCurrentIndex(1);
        setProxyOn(true);
    } else {
        const QSignalBlocker block(m_type);
        m_type->setCurrentIndex(0);
        // Calling it directly also clears the fields when the index was already 0, since no signal
        // is emitted then.
        ProxyTypeChange(0);
    }
}

bool ProxySection::proxyOn() const
{
    // Index 1 is the second item added in the constructor.
    return m_type->currentIndex() == 1;
}

login::ProxyForm ProxySection::form() const
{
    return {m_host->text().toStdString(), m_port->text().toStdString(),
            m_user->text().toStdString(), m_password->text().toStdString()};
}

void ProxySection::ProxyTypeChange(int index)
{
    setProxyOn(index == 1);
    if (index != 1) {
        for (QLineEdit* edit : {m_host, m_port, m_user, m_password}) {
            edit->clear();
        }
    }
}

void ProxySection::Image5Click()
{
    // A disabled button emits no clicks itself, so this only stops direct calls.
    if (!m_test->isEnabled()) {
        return;
    }
    const login::ProxyForm values = form();
    // Missing host or port is answered by the owner without traffic; only a real test
    // keeps the button disabled until it ends.
    if (!values.host.empty() && !values.port.empty()) {
        // The button is re-enabled later only by testFinished.
        m_test->setEnabled(false);
    }
    emit testRequested(values);
}

void ProxySection::testFinished()
{
    // Re-enables the button only while the proxy is still on; if the type was switched off
    // meanwhile, it stays disabled.
    m_test->setEnabled(proxyOn());
}

void ProxySection::setProxyOn(bool on)
{
    // Window colour when on, the scroll-bar gray when off.
    const QColor colour = on ? palette().color(QPalette::Base) : QColor(0xC8, 0xC8, 0xC8);
    for (QLineEdit* edit : {m_host, m_port, m_user, m_password}) {
        // Disabled fields keep their text; only ProxyTypeChange with an index other than 1 clears
        // them.
        edit->setEnabled(on);
        QPalette p = edit->palette();
        p.setColor(QPalette::Base, colour);
        edit->setPalette(p);
    }
    m_test->setEnabled(on);
}

} // namespace kelvara::ui
