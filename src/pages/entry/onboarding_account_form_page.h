#pragma once

#include "models/onboarding_options.h"
#include "services/session_entry_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class AppButton;
class FormTextField;
class OrganizationCard;
class QCheckBox;
class QPushButton;
class QVBoxLayout;

// Creates an account on this device: the owner, the business, its kind of
// organisation and sector, the contact and a password. The account works at
// once: it is saved locally, a local session opens on its own database file
// and the dashboard replaces every route, while the server side
// (pre-registration, verification e-mail) is queued for whenever the server
// answers. Leaving the form saves nothing.
class OnboardingAccountFormPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingAccountFormPage)

public:
    static constexpr int kSnackMs = 4000;
    static constexpr const char* kTermsMessage = "Veuillez accepter les conditions dutilisation.";
    static constexpr const char* kCreatedMessage = "Compte local cree. Verifiez votre e-mail pour securiser vos donnees.";
    static constexpr const char* kFailurePrefix = "Creation impossible : ";
    static constexpr const char* kSource = "mobile_onboarding_lsc_l";

    explicit OnboardingAccountFormPage(SessionEntryService& sessions = SessionEntryService::instance(),
                                       QWidget* parent = nullptr);
    ~OnboardingAccountFormPage() override;

    // The label in lower case, each run of characters other than a-z and 0-9 made one "_".
    static QString sectorCode(const QString& label);

    // Creates the account; run by "Creer mon compte".
    QCoro::Task<> submit();
    // Opens the sector sheet and keeps the label it answers.
    QCoro::Task<> selectSector();

    const QString& organizationType() const { return m_organizationType; }
    const QString& organizationLabel() const { return m_organizationLabel; }
    const std::optional<QString>& selectedSector() const { return m_selectedSector; }
    bool isSaving() const { return m_saving; }
    // The options request has been answered (or has failed).
    bool optionsAnswered() const { return m_optionsDone; }
    const OnboardingOptions& options() const { return m_options; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> loadOptions();
    void applyOptions(const OnboardingOptions& options);
    void selectOrganization(const QString& code, const QString& label);
    void setSaving(bool saving);
    void snack(const QString& message);
    void close();
    void refreshSectorTile();
    void refreshTabOrder();

    QWidget* buildAppBar();
    QWidget* buildForm();
    QWidget* section(const QString& title, const QString& line);
    FormTextField* textField(const QString& label, const QString& objectName);

    SessionEntryService& m_sessions;
    OnboardingOptions m_options;
    bool m_optionsDone = false;
    QString m_organizationType = QStringLiteral("entreprise");
    QString m_organizationLabel = QStringLiteral("Entreprise");
    std::optional<QString> m_selectedSector;
    bool m_acceptedTerms = false;
    bool m_saving = false;

    FormTextField* m_firstName = nullptr;
    FormTextField* m_lastName = nullptr;
    FormTextField* m_businessName = nullptr;
    FormTextField* m_phone = nullptr;
    FormTextField* m_email = nullptr;
    FormTextField* m_password = nullptr;
    FormTextField* m_confirmation = nullptr;
    QVBoxLayout* m_cardColumn = nullptr;
    QList<OrganizationCard*> m_cards;
    QPushButton* m_sectorTile = nullptr;
    QCheckBox* m_terms = nullptr;
    AppButton* m_submit = nullptr;
    QWidget* m_savingLayer = nullptr;
};
