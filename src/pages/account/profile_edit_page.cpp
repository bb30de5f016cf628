/*
 * Edits the user's profile, reading the texts from PreferencesStore and writing them back on save.
 * buildForm() creates the inputs and records for each one a key, a getter and a setter in
 * m_fields, so _load() and _save() are plain loops over that list. A stacked layout shows a
 * spinner until _load() has filled the fields. Both save buttons run _save(), which validates,
 * stores, confirms and then leaves the page.
 */
#include "pages/account/profile_edit_page.h"

#include "core/auth/local_account_keys.h"
#include "core/platform/preferences_store.h"
#include "core/utils/async_task.h"
#include "pages/account/account_page_frame.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/form_section_card.h"
#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/page_app_bar.h"
#include "widgets/responsive_grid.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace Keys = LocalAccountKeys;

const QString ProfileEditPage::kSavedText = QStringLiteral("Profil mis a jour");
const QString ProfileEditPage::kNameRequired = QStringLiteral("Entrez un nom");

namespace {

// Describes one single-line input. The key and label are views of text stored elsewhere, so they
// must point to static strings. The label is read as Latin-1, so UTF-8 accents in it would come
// out wrong.
struct FieldSpec {
    QLatin1StringView key;
    const char* label;
    LineIcon icon;
};

// Shared by the app bar and the foot of the form. Callers add the icon and the action, because
// both depend on the page.
AppButton* saveButton(const QString& name)
{
    auto* button = new AppButton(QStringLiteral("Enregistrer"));
    button->setObjectName(name);
    button->setType(AppButtonType::primary);
    return button;
}

// Gives both cards the same width limit, so they change their number of columns together.
ResponsiveGrid* fieldGrid()
{
    auto* grid = new ResponsiveGrid(2, ProfileEditPage::kTwoPerRowWidth, 12);
    grid->setNarrowSpacing(5);
    return grid;
}

} // namespace

ProfileEditPage::ProfileEditPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("profileEditPage"));
    auto* bar = new PageAppBar(QStringLiteral("Modifier le profil"));
    auto* barSave = saveButton(QStringLiteral("profileBarSave"));
    barSave->setCompact(true);
    barSave->setIcon(lineIcon(LineIcon::check, ThemeColors::onPrimary(this)));
    // The form does not exist yet at this point, but the action runs only on a click, after
    // buildForm() has set m_validate.
    barSave->setAsyncAction([this] { return _save(); });
    bar->addAction(barSave);

    auto* spinner = new QWidget;
    auto* spinnerColumn = new QVBoxLayout(spinner);
    spinnerColumn->addWidget(new CircularProgress(32, 3), 0, Qt::AlignCenter);

    auto* views = new QWidget;
    m_views = new QStackedLayout(views);
    // Index 0, which a QStackedLayout shows by default as its first widget, so the spinner is
    // visible without further code.
    m_views->addWidget(spinner);
    // Must stay the second widget: _load() switches to index 1.
    m_views->addWidget(buildForm());

    auto* page = columnLayout(this, {0, 0, 0, 0}, 0);
    page->addWidget(bar);
    page->addWidget(views, 1);
    QMetaObject::invokeMethod(this, [this] { launchDetached(_load()); }, Qt::QueuedConnection);
}

// To be called once only, since it appends to m_fields; a second call would register each key
// twice. Returns the scroll area that holds the form.
QWidget* ProfileEditPage::buildForm()
{
    const QColor ink = ThemeColors::onSurface(this);
    auto* content = new QWidget;
    auto* column = columnLayout(content, {16, 16, 16, 16}, 12);
    column->addWidget(plainLabel(QStringLiteral("Informations personnelles"), 18, QFont::Bold, ink, content));
    auto* intro = plainLabel(QStringLiteral("Gardez vos informations simples et faciles a retrouver pour lequipe."), 13,
                             QFont::Normal, ThemeColors::withOpacity(ink, 0.62), content);
    intro->setWordWrap(true);
    column->addWidget(intro);

    const QList<FieldSpec> identity = {
        {Keys::kProfileName, "Nom affiche", LineIcon::person},
        {Keys::kProfileEmail, "Email", LineIcon::mail},
        {Keys::kProfileNom, "Nom", LineIcon::person},
        {Keys::kProfilePostnom, "Post-nom", LineIcon::person},
        {Keys::kProfilePrenom, "Prenom", LineIcon::person},
        {Keys::kProfileMatricule, "Matricule", LineIcon::tag},
    };
    const QList<FieldSpec> work = {
        {Keys::kProfileDepartement, "Departement", LineIcon::storefront},
        {Keys::kProfileService, "Service", LineIcon::wallet},
        {Keys::kProfilePhone, "Telephone", LineIcon::devices},
    };

    const auto addLineFields = [this](const QList<FieldSpec>& specs, ResponsiveGrid* grid) {
        for (const FieldSpec& spec : specs) {
            auto* field = new FormTextField(QString::fromLatin1(spec.label), QString(), spec.icon);
            // An owned copy of the key, since m_fields keeps it long after the spec lists are
            // gone.
            const QString key(spec.key);
            field->setObjectName(key);
            // Input hints guide an input method such as an on-screen keyboard. They do not check
            // the text, so a malformed address can still be saved.
            if (spec.key == Keys::kProfileEmail)
                field->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
            if (spec.key == Keys::kProfilePhone)
                field->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
            // The display name is the one field with a check. The text is trimmed first, so a name
            // made of spaces is refused like an empty one.
            if (spec.key == Keys::kProfileName) {
                field->setCheck([](const QString& text) -> std::optional<QString> {
                    return text.trimmed().isEmpty() ? std::optional(kNameRequired) : std::nullopt;
                });
                // The only assignment of m_validate. If the name field left the lists above,
                // _save() would call an empty std::function, which throws.
                m_validate = [field] { return field->validate(); };
            }
            // The lambdas hold the bare field pointer, so a field must not be deleted while its
            // entry is in m_fields.
            m_fields.append({key, [field] { return field->text(); }, [field](const QString& text) { field->setText(text); }});
            grid->addWidget(field);
        }
    };

    auto* identityCard = new FormSectionCard(QStringLiteral("Identite"), QStringLiteral("Nom affiche et identite principale."));
    auto* identityGrid = fieldGrid();
    identityGrid->setObjectName(QStringLiteral("profileIdentityGrid"));
    addLineFields(identity, identityGrid);
    identityCard->content()->addWidget(identityGrid);
    column->addWidget(identityCard);

    auto* workCard = new FormSectionCard(QStringLiteral("Travail et contact"),
                                         QStringLiteral("Donnees utiles pour votre centre ou votre entreprise."));
    auto* workGrid = fieldGrid();
    workGrid->setObjectName(QStringLiteral("profileWorkGrid"));
    addLineFields(work, workGrid);
    // Not a FormTextField, so it cannot go through addLineFields(), but its entry in m_fields has
    // the same form and it loads and saves like the others.
    auto* address = new FormTextArea(QStringLiteral("Adresse"));
    address->setObjectName(QString(Keys::kProfileAddress));
    m_fields.append({QString(Keys::kProfileAddress), [address] { return address->text(); },
                     [address](const QString& text) { address->setText(text); }});
    workGrid->addWidget(address);
    workCard->content()->addWidget(workGrid);
    column->addWidget(workCard);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* cancel = new AppButton(QStringLiteral("Annuler"));
    cancel->setObjectName(QStringLiteral("profileCancel"));
    cancel->setType(AppButtonType::secondary);
    // Typed texts exist only in the inputs until _save() runs, so leaving is enough to discard
    // them.
    cancel->setAction([this] { leave(); });
    auto* save = saveButton(QStringLiteral("profileSave"));
    save->setIcon(lineIcon(LineIcon::check, ThemeColors::onPrimary(this)));
    save->setAsyncAction([this] { return _save(); });
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    column->addStretch(1);

    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    // Centred, as wide as the page allows up to the limit.
    content->setMaximumWidth(kMaxWidth);
    // The stretches are 1, 1000 and 1. At a width of 900 the content gets about 898. At 1400 it
    // stops at its maximum of 980, and the remaining 420 are shared as 210 on each side.
    centre->addStretch(1);
    centre->addWidget(content, 1000);
    centre->addStretch(1);
    return framelessScroll(holder);
}

QCoro::Task<> ProfileEditPage::_load()
{
    // A key that was never stored gives an empty field.
    PreferencesStore& prefs = PreferencesStore::instance();
    for (const Field& field : std::as_const(m_fields))
        field.setText(prefs.getString(field.key).value_or(QString()));
    m_loading = false;
    m_views->setCurrentIndex(1);
    // The body awaits nothing, so this statement is what makes the function a coroutine.
    co_return;
}

QCoro::Task<> ProfileEditPage::_save()
{
    // The loading test comes first, so the name is not reported as missing while the fields are
    // still empty.
    if (m_loading || !m_validate())
        co_return;
    PreferencesStore& prefs = PreferencesStore::instance();
    // Writes all fields, changed or not. Outer spaces are removed, so " Comptable " is stored as
    // "Comptable", and a cleared field is stored as an empty text.
    for (const Field& field : std::as_const(m_fields))
        prefs.setString(field.key, field.text().trimmed());
    AppFeedbackService::instance().showSuccess(this, kSavedText);
    // Last on purpose: leaving may end the page, so no member is used afterwards.
    leave();
}

// Does nothing if the page is in no navigation stack or the stack cannot pop; after a save, the
// page then stays open with the message shown.
void ProfileEditPage::leave()
{
    NavigationStack* stack = NavigationStack::of(this);
    if (stack != nullptr && stack->canPop())
        stack->pop();
}
