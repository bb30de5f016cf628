#include "widgets/confirm_dialog.h"

#include "ui/route_completion.h"
#include "ui/trc_navigation_guard.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>

QCoro::Task<bool> ConfirmDialog::ask(QWidget* parent, QString title, QString text, QString cancelLabel,
                                     QString confirmLabel)
{
    const std::optional<bool> answer = co_await choose(parent, std::move(title), std::move(text),
                                                       std::move(cancelLabel), std::move(confirmLabel));
    co_return answer.value_or(false);
}

QCoro::Task<std::optional<bool>> ConfirmDialog::choose(QWidget* parent, QString title, QString text,
                                                       QString cancelLabel, QString confirmLabel)
{
    auto* box = new QMessageBox(parent != nullptr ? parent->window() : nullptr);
    box->setObjectName(QString::fromLatin1(kObjectName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(title);
    box->setText(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()));
    box->setInformativeText(text);
    // The text often names a client or a register: it is shown as typed, never
    // read as markup (the box would otherwise open the links it holds).
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
    }
    QPushButton* cancel = box->addButton(cancelLabel, QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton(confirmLabel, QMessageBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("confirmCancelButton"));
    confirm->setObjectName(QStringLiteral("confirmAcceptButton"));
    box->setDefaultButton(confirm);
    // The box sizes itself from its text: with short texts and the theme's
    // padded buttons it came out narrower than its button row. A spacer as
    // wide as the row (and never under 380) keeps both buttons whole.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const int spacing = std::max(grid->horizontalSpacing(), 8);
        const int row = cancel->sizeHint().width() + confirm->sizeHint().width() + 3 * spacing;
        grid->addItem(new QSpacerItem(std::max(row, 380), 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                      0, 1, grid->columnCount());
    }

    auto answer = std::make_shared<RouteCompletion>();
    QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, confirm, cancel](QAbstractButton* button) {
        if (button == confirm || button == cancel)
            answer->complete(button == confirm);
    });
    // Closed without a choice, or taken down with its window: a null answer.
    QObject::connect(box, &QObject::destroyed, [answer] { answer->complete(QVariant()); });

    const QVariant chosen =
        co_await TrcNavigationGuard::instance().openDialog(box, parent, QStringLiteral("ConfirmDialog"), answer);
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return std::optional<bool>(chosen.toBool());
}
