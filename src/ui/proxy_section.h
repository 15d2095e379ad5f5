#pragma once

#include <optional>

#include <QWidget>

#include "login/login_service.h"
#include "store/settings_files.h"

class QComboBox;
class QLineEdit;

namespace kelvara::ui {

class PictureButton;

// The login window's proxy section, laid out below its visible client area. It holds the
// proxy values of the remembered user and runs the proxy test through its owner.
class ProxySection : public QWidget {
    Q_OBJECT
public:
    explicit ProxySection(QWidget* parent);

    // The settings file's values switch the proxy on; none switch it off and empty the fields.
    void load(const std::optional<store::ProxySettings>& settings);

    bool proxyOn() const;
    login::ProxyForm form() const;

    void ProxyTypeChange(int index);
    void Image5Click();
    // The test has ended: the button can start another.
    void testFinished();

signals:
    void testRequested(const login::ProxyForm& form);

private:
    void setProxyOn(bool on);

    QComboBox* m_type;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLineEdit* m_user;
    QLineEdit* m_password;
    PictureButton* m_test;
};

} // namespace kelvara::ui
