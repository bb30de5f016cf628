#pragma once

#include "core/settings/theme_mode.h"

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QList>
#include <QWidget>

class AppButton;
struct FacturationSettings;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class SettingsService;
class SettingsThemeTile;

// The settings screen: theme, display currency, the invoice and ticket header,
// and the one-time administrator code. Everything goes through SettingsService;
// the screen does not follow the service's holders, it shows what its own
// actions chose. On opening it refreshes the billing settings from the server
// and refills the fields (overwriting anything typed by then).
class SettingsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPage)

public:
    static constexpr int kMaxContentWidth = 920;
    static constexpr int kThemeWideWidth = 700;
    static constexpr int kFieldsWideWidth = 720;
    static constexpr int kGap = 12;
    static const QStringList kCurrencies;

    explicit SettingsPage(QWidget* parent = nullptr);
    explicit SettingsPage(SettingsService& service, QWidget* parent = nullptr);
    ~SettingsPage() override;

    ThemeMode selectedTheme() const { return m_selectedTheme; }
    const QString& selectedCurrency() const { return m_selectedCurrency; }
    bool isSavingBilling() const { return m_savingBilling; }
    bool isSavingAdminCode() const { return m_savingAdminCode; }

signals:
    // The opening refresh has ended and the fields were refilled.
    void openingRefreshFinished();

private:
    QWidget* titleBar();
    // Back and "Fermer": the page below, or a fresh dashboard when there is
    // none or the theme changed meanwhile.
    void leave();
    QWidget* header();
    QWidget* appearanceCard();
    SettingsThemeTile* themeChoice(ThemeMode mode, const QString& label, const QString& line, const QIcon& icon);
    QWidget* currencyCard();
    QPushButton* currencyChoice(const QString& code);
    QWidget* billingCard();
    QWidget* field(const QString& label, QWidget* editor, const QString& objectName, const QString& hint = {});
    QLineEdit* lineEditor(Qt::InputMethodHints hints = Qt::ImhNone);
    QPlainTextEdit* multiLineEditor();
    QWidget* responsiveFields(const QList<QWidget*>& fields);
    QWidget* adminCodeCard();
    QWidget* comfortCard();
    QWidget* card(const QString& objectName, const QIcon& icon, const QString& title, const QString& explanation,
        QWidget* content);
    QWidget* closeRow();

    QCoro::Task<> openingRefresh();
    QCoro::Task<> applyTheme(ThemeMode mode);
    QCoro::Task<> applyCurrency(QString code);
    QCoro::Task<> saveBillingSettings();
    QCoro::Task<> configureAdminCode();
    void syncBillingControllers(const FacturationSettings& settings);
    // Shows the selections, the busy buttons and the administrator-code card's state.
    void rebuild();
    void close();

    SettingsService& m_service;
    ThemeMode m_selectedTheme;
    ThemeMode m_openedTheme;
    QString m_selectedCurrency;
    bool m_savingBilling = false;
    bool m_savingAdminCode = false;

    QList<SettingsThemeTile*> m_themeTiles;
    QList<QPushButton*> m_currencyChips;
    QLineEdit* m_nomCtrl = nullptr;
    QLineEdit* m_adresseCtrl = nullptr;
    QLineEdit* m_telephoneCtrl = nullptr;
    QLineEdit* m_emailCtrl = nullptr;
    QLineEdit* m_idNatCtrl = nullptr;
    QLineEdit* m_rccmCtrl = nullptr;
    QLineEdit* m_nifCtrl = nullptr;
    QLineEdit* m_tvaCtrl = nullptr;
    QPlainTextEdit* m_piedCtrl = nullptr;
    QPlainTextEdit* m_signatureFactureCtrl = nullptr;
    QPlainTextEdit* m_signatureTicketCtrl = nullptr;
    QLineEdit* m_adminCodeCtrl = nullptr;
    QLineEdit* m_adminCodeConfirmCtrl = nullptr;
    AppButton* m_saveBillingButton = nullptr;
    AppButton* m_adminCodeButton = nullptr;
    QLabel* m_adminCodeExplanation = nullptr;
    QWidget* m_adminCodeForm = nullptr;
    QWidget* m_adminCodeLockedNote = nullptr;
};
