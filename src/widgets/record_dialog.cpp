/*
 * Runs a creation form as a coroutine: run opens the dialog and suspends, while the save button,
 * Enter in the dialog and Enter in a multi-line box all lead to save. save checks the fields,
 * locks the dialog through setSaving and awaits the subclass's write; it then accepts with the
 * answer true, or unlocks the form and shows the error. m_answer is set just before the dialog
 * finishes, and the finished handler passes it on as run's result.
 */
#include "widgets/record_dialog.h"

#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/route_completion.h"
#include "ui/theme_colors.h"
#include "ui/trc_navigation_guard.h"
#include "widgets/app_button.h"
#include "widgets/form_text_field.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/list_money_format.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

RecordDialog::RecordDialog(const QString& title, QWidget* parent)
    : QDialog(parent != nullptr ? parent->window() : nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setMinimumWidth(460);
    resize(500, 700);
    auto* column = columnLayout(this, {20, 18, 20, 16}, 12);
    column->addWidget(plainLabel(title, 18, QFont::Bold, ThemeColors::onSurface(this), this));

    auto* scroll = framelessScroll(nullptr, QString(), this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll);
    m_fields = columnLayout(form, {0, 0, 4, 0}, 8);
    scroll->setWidget(form);
    column->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Annuler"), this);
    m_cancel->setObjectName(QStringLiteral("dialogCancelButton"));
    m_cancel->setAutoDefault(false);
    // Records false before closing, so that run can tell "Annuler" from Escape, which leaves
    // m_answer empty.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_answer = false;
        QDialog::reject();
    });
    actions->addWidget(m_cancel);
    m_save = new AppButton(QStringLiteral("Enregistrer"), this);
    m_save->setObjectName(QStringLiteral("dialogSaveButton"));
    m_save->setFocusPolicy(Qt::StrongFocus);
    // The saving state already refuses a second save; a refused form is corrected and saved again at once.
    m_save->setCooldown(std::chrono::milliseconds(0));
    m_save->setAction([this] { launchDetached(save()); });
    actions->addWidget(m_save);
    column->addLayout(actions);
}

RecordDialog::~RecordDialog() = default;

QCoro::Task<std::optional<bool>> RecordDialog::run()
{
    // Held by both connections and by this coroutine, because the dialog may be deleted before the
    // result is read.
    auto answer = std::make_shared<RouteCompletion>();
    connect(this, &QDialog::finished, this, [this, answer] {
        // A dismissal travels as an invalid QVariant, which run turns into nullopt; false stays a
        // real answer.
        answer->complete(m_answer.has_value() ? QVariant(*m_answer) : QVariant());
    });
    // Taken down with its window: no answer.
    connect(this, &QObject::destroyed, [answer] { answer->complete(QVariant()); });

    // Nothing of the dialog is touched once answered: it is gone by then.
    const QVariant result =
        co_await TrcNavigationGuard::instance().openDialog(this, parentWidget(), windowTitle(), answer);
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toBool();
}

void RecordDialog::reject()
{
    // QDialog's close event calls reject and ignores the close if the dialog is still visible
    // afterwards, so doing nothing here refuses the close button as well as Escape.
    if (!m_saving)
        QDialog::reject();
}

void RecordDialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // With auto-default off, the focused cancel button can leave Enter to the dialog, where the
    // next branch would save instead of cancelling.
    if (enter && qobject_cast<QPushButton*>(focusWidget()) == m_cancel) {
        m_cancel->click();
        return;
    }
    if (enter) {
        if (!m_saving)
            launchDetached(save());
        // Enter is consumed even while a save runs, so that QDialog does not look for a default
        // button to click.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void RecordDialog::addLabelled(const QString& label, QWidget* field)
{
    // Needs no parent yet: adding the box to m_fields gives it to the form widget, and `field`
    // moves into the box the same way.
    auto* box = new QWidget;
    auto* column = columnLayout(box, {0, 0, 0, 0}, 4);
    column->addWidget(plainLabel(label, 12, QFont::DemiBold, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.75), box));
    column->addWidget(field);
    m_fields->addWidget(box);
}

FormTextField* RecordDialog::amountField(QString* stored, std::function<bool()> signedAmount)
{
    auto* amount = new FormTextField(QStringLiteral("Montant"), QStringLiteral("0.00"), LineIcon::money);
    amount->setObjectName(QStringLiteral("montantField"));
    amount->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The check keeps the `stored` pointer, so its target must live as long as the field can be
    // checked. A failed check leaves the previous value there. `signedAmount` is asked again on
    // each non-empty check, so the sign rule may change while the form is open.
    amount->setCheck([stored, signedAmount = std::move(signedAmount)](const QString& text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QStringLiteral("Montant obligatoire");
        const std::optional<QString> entered = ListMoneyFormat::enteredAmount(text, signedAmount());
        if (!entered)
            return QStringLiteral("Montant invalide");
        *stored = *entered;
        return std::nullopt;
    });
    return amount;
}

void RecordDialog::showEvent(QShowEvent* event)
{
    // The derived class adds its fields after the base constructor has run, so the multi-line
    // boxes are looked up on show. Showing again does not filter a key twice, since Qt keeps one
    // entry per filter object.
    for (QPlainTextEdit* box : findChildren<QPlainTextEdit*>())
        box->installEventFilter(this);
    QDialog::showEvent(event);
}

bool RecordDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && qobject_cast<QPlainTextEdit*>(watched) != nullptr) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // A text box would turn Enter into a line break, so the key is taken before the box sees
        // it; with Shift it goes through.
        if (enter && !key->modifiers().testFlag(Qt::ShiftModifier)) {
            if (!m_saving)
                launchDetached(save());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<> RecordDialog::save()
{
    if (m_saving || !checkFields())
        co_return;
    QPointer<RecordDialog> self(this);
    // Set before the write can suspend, so that a second Enter meanwhile finds m_saving true and
    // starts nothing.
    setSaving(true);
    QString failure;
    try {
        co_await write();
    } catch (...) { // shown in a toast below; the dialog stays open
        failure = failurePrefix() + currentExceptionMessage();
    }
    // The parent window may have been destroyed, and this dialog with it, while the write was
    // suspended; the members used below would then be gone.
    if (!self)
        co_return;
    // An empty text is what marks success, so the prefix and the message of a failed write must
    // not both be empty.
    if (failure.isEmpty()) {
        // Still saving: the buttons stay disabled until the dialog is gone.
        m_answer = true;
        // Emits finished during the call, and that handler reads m_answer, which therefore has to
        // be set first.
        QDialog::accept();
        co_return;
    }
    setSaving(false);
    AppFeedbackService::instance().showToast(parentWidget(), failure, FeedbackType::error);
}

// The flag and the buttons change together: the flag stops Enter and dismissal, the disabled
// buttons stop clicks.
void RecordDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_cancel->setEnabled(!saving);
    m_save->setLoading(saving);
    m_save->setEnabled(!saving);
}
